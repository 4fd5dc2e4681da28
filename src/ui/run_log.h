// The run's log (/log=FILE): one UTF-8 line for every step of a run, the
// messages shown, the questions asked with their answers, the programs
// started and the exit code. Passwords never reach it: callers log that a
// password was asked, never what was typed.
#pragma once

#include "base/base.h"

namespace RunLog {

// Creates (or replaces) the log file; false when it cannot be created.
bool Open(const char* fileName);
bool IsOpen();
// One line from a printf-style format whose text is in the system's ANSI
// code page; line ends and control characters in it are shown escaped, so
// one call is always one line. Nothing happens when no log is open.
void Line(const char* format, ...);
void Close();

}  // namespace RunLog
