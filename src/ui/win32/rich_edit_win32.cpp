#include <windows.h>
#include <commctrl.h>
#include <objbase.h>
#include <shlobj.h>

#include "platform/win32/system_library.h"
#include "ui/texts.h"

namespace {
// The module imports none of these libraries: each comes from the system
// folder by full path, so a planted copy beside the installer is never used.
HMODULE g_richEdit1 = nullptr;
HMODULE g_richEdit2 = nullptr;
IMalloc* g_shellAllocator = nullptr;
}  // namespace

void RichEditLoader::Load() {
  g_richEdit1 = LoadSystemLibrary("riched32.dll");
  g_richEdit2 = LoadSystemLibrary("riched20.dll");
  if (auto init = SystemProc<decltype(&InitCommonControls)>("comctl32.dll", "InitCommonControls")) {
    init();
  }
  if (auto initEx =
          SystemProc<decltype(&InitCommonControlsEx)>("comctl32.dll", "InitCommonControlsEx")) {
    INITCOMMONCONTROLSEX icc;
    icc.dwSize = 8;
    icc.dwICC = 0x7FF;
    initEx(&icc);
  }
  auto getMalloc = SystemProc<decltype(&SHGetMalloc)>("shell32.dll", "SHGetMalloc");
  if (!getMalloc || getMalloc(&g_shellAllocator) != S_OK) g_shellAllocator = nullptr;
}

void RichEditLoader::Release() {
  // LoadSystemLibrary keeps one reference per library for the process; the
  // rich edit libraries go only after the text views' windows are gone.
  g_richEdit1 = g_richEdit2 = nullptr;
  if (g_shellAllocator) g_shellAllocator->Release();
  g_shellAllocator = nullptr;
}
