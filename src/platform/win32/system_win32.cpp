/*
 * Thin wrappers over the ANSI Win32 calls for the command line, module path, environment, current
 * folder, system version, tick count, last error and process exit.
 */
#include <windows.h>

#include "platform/system.h"

const char* ProcessCommandLine() { return GetCommandLineA(); }

bool ModuleFileName(char* buf, size_t size) {
  DWORD n = GetModuleFileNameA(nullptr, buf, static_cast<DWORD>(size));
  // A count equal to the size means the path was cut, so that counts as failure.
  return n > 0 && n < size;
}

bool SetEnvVar(const char* name, const char* value) {
  return SetEnvironmentVariableA(name, value) != 0;
}

void ExpandEnvVars(const char* src, char* dst, size_t size) {
  DWORD n = ExpandEnvironmentStringsA(src, dst, static_cast<DWORD>(size));
  // The returned count includes the terminator, so a count above size means dst was too small.
  if (n == 0 || n > size) {
    // Too long or failed: keep the text unexpanded.
    size_t i = 0;
    for (; i + 1 < size && src[i]; i++) dst[i] = src[i];
    if (size) dst[i] = 0;
  }
}

bool CurrentDirectory(char* buf, size_t size) {
  DWORD n = GetCurrentDirectoryA(static_cast<DWORD>(size), buf);
  return n > 0 && n < size;
}

int NtMajorVersion() {
  static int cached = -1;
  if (cached < 0) {
    OSVERSIONINFOA info;
    info.dwOSVersionInfoSize = sizeof(info);
    // Zero marks both a failed query and a non-NT system, and it also keeps the query from being
    // repeated.
    cached = 0;
    if (GetVersionExA(&info) && info.dwPlatformId == VER_PLATFORM_WIN32_NT) {
      cached = static_cast<int>(info.dwMajorVersion);
    }
  }
  return cached;
}

uint32 TickCount() { return GetTickCount(); }

uint32 LastSystemError() { return GetLastError(); }
void SetLastSystemError(uint32 value) { SetLastError(value); }

void ExitProcessWith(int32 code) { ExitProcess(static_cast<UINT>(code)); }
