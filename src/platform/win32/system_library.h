// System libraries that are not imported at load time (shell, COM, common
// controls, rich edit, common dialogs) are loaded on first use from the
// system folder by full path, so a planted copy beside the installer or in
// the current folder is never picked up. Windows-only header.
#pragma once

#include <windows.h>

// Loads "name" (e.g. "shell32.dll") from the system folder; null on failure.
// Each library is loaded once and stays loaded for the process.
HMODULE LoadSystemLibrary(const char* name);

// The address of `proc` in the system library `library`; null when either
// is missing. Cast to the function type at the call site:
//   auto fn = SystemProc<decltype(&ShellExecuteExA)>("shell32.dll", "ShellExecuteExA");
void* SystemProcAddress(const char* library, const char* proc);
template <typename Fn>
Fn SystemProc(const char* library, const char* proc) {
  return reinterpret_cast<Fn>(SystemProcAddress(library, proc));
}
