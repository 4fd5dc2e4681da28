// The run's answer to file failures in the platform layer: messages through
// the reporter, and the fatal exits with their codes.
#include "platform/file_errors.h"
#include "run/error_reporter.h"
#include "ui/user_interface.h"
#include "run/sfx_state.h"

namespace {

// The platform layer's file-failure callbacks, passed on to ErrorReporter; read, write, seek and
// close failures end the process through FatalExit.
class RunFileErrors : public FileErrorHandler {
 public:
  void OpenFailed(const char* name) override { ErrorReporter::ReportOpenFailure(name); }
  void CreateFailed(const char* name) override {
    // Code 9 is recorded before the line is shown, and the call returns, so the caller carries on
    // after a failed create.
    ErrorReporter::SetCode(ExitCode::CreateFailed);
    ErrorReporter::ReportCreateFailure(name);
  }
  void ReadFailed(const char* name) override {
    ErrorReporter::AskRetryRead(name);  // never retried
    ErrorReporter::FailRead(name);
  }
  bool RetryWrite(const char* name) override { return ErrorReporter::AskRetryWrite(name); }
  void WriteFailed(const char* name) override { ErrorReporter::FailWrite(name); }
  void SeekFailed(const char* name) override { ErrorReporter::FailSeek(name); }
  void CloseFailed(const char* name) override { ErrorReporter::FailClose(name); }
  void Poll() override {
    // A run that is no longer Active ends with 255; while exitOnCancel is still off, FatalExit
    // returns and the message is pumped as usual.
    if (g_sfx.runState != RunState::Active) {
      ErrorReporter::SetCode(ExitCode::Cancelled);
      ErrorReporter::FatalExit(ExitCode::Cancelled);
    }
    PumpOneMessage();
  }
};

RunFileErrors g_runFileErrors;

}  // namespace

void InstallFileErrorHandler() { SetFileErrorHandler(&g_runFileErrors); }
