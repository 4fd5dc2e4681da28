/*
 * Loads libraries from the system folder by full path and remembers each handle, so later lookups
 * of the same name, compared without case, return it without another load. Once all twelve slots
 * are used, a newly loaded library is still returned but not remembered, and later calls load it
 * again.
 */
#include "platform/win32/system_library.h"

#include "platform/strings.h"

namespace {
// A handful of libraries per run: a small table, searched by name.
struct Loaded {
  const char* name;  // a literal of the caller
  HMODULE module;
};
Loaded g_loaded[12];
int g_count = 0;
}  // namespace

HMODULE LoadSystemLibrary(const char* name) {
  for (int i = 0; i < g_count; i++) {
    if (CompareNoCase(g_loaded[i].name, name) == 0) return g_loaded[i].module;
  }
  char path[MAX_PATH + 32];
  UINT n = GetSystemDirectoryA(path, MAX_PATH);
  // A length of MAX_PATH or more means the folder name did not fit the buffer, so no path is built
  // from a cut name.
  if (n == 0 || n >= MAX_PATH) return nullptr;
  StrAppendBounded(path, "\\", sizeof(path));
  StrAppendBounded(path, name, sizeof(path));
  HMODULE module = LoadLibraryA(path);
  if (module && g_count < int(VYX_ARRAY_SIZE(g_loaded))) g_loaded[g_count++] = {name, module};
  return module;
}

void* SystemProcAddress(const char* library, const char* proc) {
  HMODULE module = LoadSystemLibrary(library);
  return module ? reinterpret_cast<void*>(GetProcAddress(module, proc)) : nullptr;
}
