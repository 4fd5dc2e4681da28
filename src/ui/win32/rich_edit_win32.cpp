#include <windows.h>
#include <commctrl.h>
#include <objbase.h>
#include <shlobj.h>

#include "platform/strings.h"
#include "ui/texts.h"

namespace {

HMODULE g_richEdit1 = nullptr;
HMODULE g_richEdit2 = nullptr;
IMalloc* g_shellAllocator = nullptr;

// Libraries loaded by name come from the system folder only: a planted copy
// beside the installer (a downloads folder) must never be picked up.
HMODULE LoadSystemLibrary(const char* name) {
  char path[MAX_PATH + 32];
  UINT n = GetSystemDirectoryA(path, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return nullptr;
  StrAppendBounded(path, "\\", sizeof(path));
  StrAppendBounded(path, name, sizeof(path));
  return LoadLibraryA(path);
}

}  // namespace

void RichEditLoader::Load() {
  g_richEdit1 = LoadSystemLibrary("riched32.dll");
  g_richEdit2 = LoadSystemLibrary("riched20.dll");
  InitCommonControls();
  typedef BOOL(WINAPI * InitEx)(const INITCOMMONCONTROLSEX*);
  HMODULE comctl = GetModuleHandleA("COMCTL32.DLL");
  InitEx initEx =
      comctl ? reinterpret_cast<InitEx>(
                   reinterpret_cast<void*>(GetProcAddress(comctl, "InitCommonControlsEx")))
             : nullptr;
  if (initEx) {
    INITCOMMONCONTROLSEX icc;
    icc.dwSize = 8;
    icc.dwICC = 0x7FF;
    initEx(&icc);
  }
  if (SHGetMalloc(&g_shellAllocator) != S_OK) g_shellAllocator = nullptr;
}

void RichEditLoader::Release() {
  if (g_richEdit1) FreeLibrary(g_richEdit1);
  if (g_richEdit2) FreeLibrary(g_richEdit2);
  g_richEdit1 = g_richEdit2 = nullptr;
  if (g_shellAllocator) g_shellAllocator->Release();
  g_shellAllocator = nullptr;
}
