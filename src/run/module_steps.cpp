// The real subsystems behind a run of the module.
#include "archive/archive_reader.h"
#include "extract/extract_run.h"
#include "run/session.h"
#include "script/destination.h"
#include "script/run_script.h"

namespace {

// Each override forwards to the module's own function for that step and returns its result
// unchanged; the class holds no state.
class Steps : public RunSteps {
 public:
  int32 ReadComment(const char* archive, char** comment) override {
    return ReadArchiveComment(archive, comment);
  }
  void RunScript(WindowHandle window, const char* script, ScriptPass pass) override {
    ::RunScript(window, script, pass);
  }
  bool EnterDestination(const char* destination) override {
    return ::EnterDestination(destination);
  }
  void ExtractArchive(const char* archive) override { ExtractModuleArchive(archive); }
  void RemoveTempFolder() override { ::RemoveTempFolder(); }
};

}  // namespace

RunSteps& ModuleSteps() {
  // A function-local static, so every call returns the same instance, built on the first call.
  static Steps steps;
  return steps;
}
