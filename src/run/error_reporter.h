// The exit code of the run, error messages and the fatal exit.
//
// Every subsystem reports through here; nothing else ends the process. Codes
// are merged by priority (SetCode), messages go to the front end's message
// area, and FatalExit closes every open file (deleting unfinished outputs)
// before the process ends.
#pragma once

#include <stdarg.h>

#include "base/base.h"

// Process exit codes. Values 4 and 7 are not used.
namespace ExitCode {
enum : int32 {
  Ok = 0,
  NonFatal = 1,
  Fatal = 2,
  BadChecksum = 3,
  WriteFailed = 5,
  OpenFailed = 6,
  OutOfMemory = 8,
  CreateFailed = 9,
  Cancelled = 255,
};
}

// String-table ids of the reporter's own messages.
enum : uint32 {
  kMsgNoMemory = 107,
  kMsgCannotOpen = 109,
  kMsgCannotCreate = 110,
  kMsgWriteError = 116,
  kMsgReadError = 117,
  kMsgCloseError = 118,
  kMsgClose = 125,
  kMsgErrorCaption = 126,
  kMsgSeekError = 516,  // not in the table: a seek error shows no line
};

class ErrorReporter {
 public:
  static int32 code;          // exit code recorded so far
  static bool exitOnCancel;   // FatalExit(255) ends the process only when set
  // The run's own cleanup at the end of a fatal path (the temporary
  // folder); installed by the session, which sits above this layer.
  static void (*fatalCleanup)();

  // code = 0, exitOnCancel = true. Called when comment reading starts and
  // again when extraction starts.
  static void Reset();
  // Merge rule: 1 only over 0; 2 over 0 and 1; 255 only over 0; every other
  // value (3, 5, 6, 8, 9, ...) always replaces the code.
  static void SetCode(int32 value);
  // Records the value, closes every file (deleting unfinished outputs),
  // finishes the run early and ends the process with `value` itself (not the
  // merged code). FatalExit(255) while exitOnCancel is off returns.
  static void FatalExit(int32 value);

  // Message 107, exit 8. Installed as the no-memory handler at start-up.
  VYX_NORETURN static void NoMemory();
  // Message 118 (name not shown), exit 2.
  VYX_NORETURN static void FailClose(const char* name);
  // Message 117 with the name, exit 2.
  VYX_NORETURN static void FailRead(const char* name);
  // Message 116 with the name, exit 5.
  VYX_NORETURN static void FailWrite(const char* name);
  // Id 516 (no line), exit 2.
  VYX_NORETURN static void FailSeek(const char* name);
  // Message 109 / 110 with the name; the code is left to the caller.
  static void ReportOpenFailure(const char* name);
  static void ReportCreateFailure(const char* name);
  // Retry/Cancel box with message 116; true for Retry. Keeps the last error.
  static bool AskRetryWrite(const char* name);
  // Reads are never retried.
  static bool AskRetryRead(const char* name);

  // The end of a run that stops early (also used by the fatal exit): marks the
  // run finished, lets the front end show its window until the user closes it,
  // and removes a temporary folder.
  static void FinishAfterFatal();
};

// Makes the platform layer's file failures reach the reporter (messages,
// codes, the fatal exits) and its periodic check see a cancelled run.
void InstallFileErrorHandler();

// Message-area output.
// An error line, counted in errorMessageCount. Nothing happens when runState
// is not Active or the format is empty; the archive name is not shown. The
// system's last error is the same after the call.
void ShowError(const char* archiveName, const char* format, ...);
void ShowErrorV(const char* archiveName, const char* format, va_list args);
// A plain line (at most 1023 characters), not counted.
void ShowMessage(const char* format, ...);
void ShowMessageText(const char* text);
// "Extracting %s" / "Skipping %s" line, then one message pumped; true while
// runState is Active.
bool ShowEntryName(const char* name, bool skipping);
