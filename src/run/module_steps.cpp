// The real subsystems behind a run of the module.
#include "archive/archive_reader.h"
#include "extract/extract_run.h"
#include "run/session.h"

namespace {

class Steps : public RunSteps {
 public:
  int32 ReadComment(const char* archive, char** comment) override {
    return ReadArchiveComment(archive, comment);
  }
  // The script engine joins here.
  void RunScript(WindowHandle, const char*, RunPass) override {}
  bool EnterDestination(const char*) override { return true; }
  void ExtractArchive(const char* archive) override { ExtractModuleArchive(archive); }
  void RemoveTempFolder() override {}
};

}  // namespace

RunSteps& ModuleSteps() {
  static Steps steps;
  return steps;
}
