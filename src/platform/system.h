// Process-level services: module name, command line, environment, version,
// ticks and the end of the process.
#pragma once

#include "base/base.h"

// The process's command line as one ANSI string (Linux: the arguments joined
// with blanks, each quoted when it holds a blank).
const char* ProcessCommandLine();
// Full file name of the running module; false when it does not fit. Inside
// the module paths use "\\" on every system (the Linux half converts).
bool ModuleFileName(char* buf, size_t size);
bool SetEnvVar(const char* name, const char* value);
// Expands %NAME% references from the environment into dst (size bytes).
void ExpandEnvVars(const char* src, char* dst, size_t size);
// The process's current directory; false when it does not fit.
bool CurrentDirectory(char* buf, size_t size);

// Major version of an NT-family system, 0 on the older family. Queried once.
// Linux reports 10 so that UTF-16 names take the same paths as on NT.
int NtMajorVersion();

// Milliseconds since some fixed moment; wraps around.
uint32 TickCount();

// The thread's last system error (errno on Linux).
uint32 LastSystemError();
void SetLastSystemError(uint32 value);

VYX_NORETURN void ExitProcessWith(int32 code);

// The UTF-16 form of a system call is used on the NT family when a non-empty
// UTF-16 name is at hand; otherwise the ANSI form with the ANSI name.
inline bool UseWideName(const char16_t* wideName) {
  return wideName && *wideName && NtMajorVersion() != 0;
}

