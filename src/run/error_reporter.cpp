/*
 * Keeps the run's exit code and turns failures into message-area lines and process exits. SetCode
 * merges codes by priority. FatalExit records the code, writes the log, closes files, lets the
 * front end finish the run, wipes the password and key cache, and then ends the process. The Fail
 * helpers show a message and then call FatalExit, while the Report helpers only show a line.
 * Message output goes to CurrentUi and leaves the system's last error as it was.
 */
#include "run/error_reporter.h"

#include "crypt/password_key.h"

#include "platform/disk_file.h"
#include "platform/strings.h"
#include "platform/system.h"
#include "ui/user_interface.h"
#include "run/sfx_state.h"
#include "ui/run_log.h"
#include "ui/texts.h"

int32 ErrorReporter::code = 0;
// Off until Reset, so before then FatalExit(255) returns without recording anything.
bool ErrorReporter::exitOnCancel = false;
void (*ErrorReporter::fatalCleanup)() = nullptr;

void ErrorReporter::Reset() {
  code = 0;
  exitOnCancel = true;
}

void ErrorReporter::SetCode(int32 value) {
  // Example: 1 and then 2 gives 2; a later 1 keeps 2; 3 replaces it; a following 2 keeps 3,
  // because 2 only wins over 0 and 1.
  switch (value) {
    case ExitCode::NonFatal:
    case ExitCode::Cancelled:
      if (code == 0) code = value;
      break;
    case ExitCode::Fatal:
      if (code == 0 || code == ExitCode::NonFatal) code = value;
      break;
    default:  // damaged data, I/O and memory failures: the last one wins
      code = value;
      break;
  }
}

void ErrorReporter::FatalExit(int32 value) {
  if (value == ExitCode::Cancelled && !exitOnCancel) return;
  SetCode(value);
  // The log ends the same way as after a run that was not stopped.
  RunLog::Line("stopped: fatal");
  RunLog::Line("exit code: %d", value);
  DiskFile::CloseAll();
  FinishAfterFatal();
  WipeMemory(g_sfx.password, sizeof(g_sfx.password));
  KeyCacheWipe();
  // The argument, not the merged code: a fatal 2 after a recorded 3 ends
  // the process with 2.
  ExitProcessWith(value);
}

void ErrorReporter::FinishAfterFatal() {
  g_sfx.finished = true;
  g_sfx.extracting = false;
  g_sfx.fatalStop = true;
  if (g_sfx.mainWindow) CurrentUi().ShowAfterFatal();
  if (g_sfx.tempMode && fatalCleanup) fatalCleanup();
}

void ErrorReporter::NoMemory() {
  // Showing the line or the window may itself need memory; a second
  // failure on the way goes straight to the exit.
  static bool reporting = false;
  // On a second entry the message and FatalExit are skipped; only the files are closed before the
  // exit with 8.
  if (reporting) {
    ErrorReporter::SetCode(ExitCode::OutOfMemory);
    DiskFile::CloseAll();
    ExitProcessWith(ExitCode::OutOfMemory);
  }
  reporting = true;
  ShowError(nullptr, LoadText(kMsgNoMemory));
  FatalExit(ExitCode::OutOfMemory);
  ExitProcessWith(ExitCode::OutOfMemory);
}

void ErrorReporter::FailClose(const char*) {
  ShowError(nullptr, LoadText(kMsgCloseError));
  FatalExit(ExitCode::Fatal);
  ExitProcessWith(ExitCode::Fatal);
}

void ErrorReporter::FailRead(const char* name) {
  ShowError(nullptr, LoadText(kMsgReadError), name);
  FatalExit(ExitCode::Fatal);
  ExitProcessWith(ExitCode::Fatal);
}

void ErrorReporter::FailWrite(const char* name) {
  ShowError(nullptr, LoadText(kMsgWriteError), name);
  FatalExit(ExitCode::WriteFailed);
  ExitProcessWith(ExitCode::WriteFailed);
}

void ErrorReporter::FailSeek(const char* name) {
  ShowError(nullptr, LoadText(kMsgSeekError), name);
  FatalExit(ExitCode::Fatal);
  ExitProcessWith(ExitCode::Fatal);
}

void ErrorReporter::ReportOpenFailure(const char* name) {
  ShowError(nullptr, LoadText(kMsgCannotOpen), name);
}

void ErrorReporter::ReportCreateFailure(const char* name) {
  ShowError(nullptr, LoadText(kMsgCannotCreate), name);
}

bool ErrorReporter::AskRetryWrite(const char* name) {
  // The box can change the last error, so the write failure's error is put back for whoever reads
  // it after the answer.
  uint32 lastError = LastSystemError();
  char text[kLineSize];
  FormatText(text, sizeof(text), LoadText(kMsgWriteError), name);
  bool retry = ShowBox(g_sfx.ownerWindow, text, LoadText(kMsgErrorCaption),
                       kBoxRetryCancel | kBoxIconWarning) == kAnswerRetry;
  SetLastSystemError(lastError);
  return retry;
}

bool ErrorReporter::AskRetryRead(const char*) { return false; }

void ShowErrorV(const char*, const char* format, va_list args) {
  if (g_sfx.runState != RunState::Active || !format || !*format) return;
  // Saved before formatting and the front end call, and put back only when it was nonzero.
  uint32 lastError = LastSystemError();
  char message[kLineSize];
  FormatTextV(message, sizeof(message), format, args);
  char line[kNameSize];
  // The kLineSize text is copied through "%s" into a kNameSize line, which cuts a longer message
  // to that size.
  FormatText(line, sizeof(line), "%s", message);
  CurrentUi().AppendMessageLine(true, line);
  g_sfx.messageAreaUsed = true;
  g_sfx.errorMessageCount++;
  if (lastError) SetLastSystemError(lastError);
}

void ShowError(const char* archiveName, const char* format, ...) {
  va_list args;
  va_start(args, format);
  ShowErrorV(archiveName, format, args);
  va_end(args);
}

void ShowMessage(const char* format, ...) {
  char line[kNameSize];
  va_list args;
  va_start(args, format);
  FormatTextV(line, sizeof(line), format, args);
  va_end(args);
  CurrentUi().AppendMessageLine(false, line);
  g_sfx.messageAreaUsed = true;
}

// Through "%s": a text that holds a percent sign must not be read as a format.
void ShowMessageText(const char* text) { ShowMessage("%s", text); }

bool ShowEntryName(const char* name, bool skipping) {
  // Text 102 for a skipped entry and 101 otherwise; the pump lets a cancel from the window change
  // runState before it is checked.
  ShowMessage(LoadText(skipping ? 102 : 101), name);
  PumpOneMessage();
  return g_sfx.runState == RunState::Active;
}
