// Entry of the Windows module.
#include <windows.h>

#include "crypt/cpu_features.h"
#include "platform/system.h"
#include "run/front_end.h"
#include "run/lifecycle.h"
#include "run/sfx_state.h"
#include "ui/texts.h"

namespace {

// Until the start dialog exists the module runs without windows: message
// lines have nowhere to go, boxes are real message boxes.
class PlainWindowsFrontEnd : public FrontEnd {
 public:
  void PumpOneMessage() override {
    MSG msg;
    if (PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE)) {
      if (GetMessageA(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
      }
    }
  }
  int ShowBox(WindowHandle owner, const char* text, const char* caption, uint32 style) override {
    return MessageBoxA(static_cast<HWND>(owner), text, caption, style);
  }
  void ReleaseImages() override {
    if (g_sfx.appIcon) DestroyIcon(static_cast<HICON>(g_sfx.appIcon));
    if (g_sfx.sidePicture) DeleteObject(static_cast<HBITMAP>(g_sfx.sidePicture));
    g_sfx.appIcon = g_sfx.sidePicture = nullptr;
  }
};

// Libraries loaded at run time come from the system folder only.
void RestrictLibrarySearch() {
  typedef BOOL(WINAPI * SetDirs)(DWORD);
  HMODULE kernel = GetModuleHandleA("kernel32.dll");
  SetDirs setDirs = reinterpret_cast<SetDirs>(
      reinterpret_cast<void*>(GetProcAddress(kernel, "SetDefaultDllDirectories")));
  if (setDirs) setDirs(0x00000800);  // LOAD_LIBRARY_SEARCH_SYSTEM32
}

// The fast CRC, AES and SHA-1 paths use SSE registers, which only a system
// that saves them across task switches may touch.
void CheckSseSupport() {
  if (!IsProcessorFeaturePresent(PF_XMMI64_INSTRUCTIONS_AVAILABLE)) CpuReselectFastFeatures(0);
}

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
  RestrictLibrarySearch();
  CheckSseSupport();
  static PlainWindowsFrontEnd frontEnd;
  SetFrontEnd(&frontEnd);
  StartUp(nullptr);
  g_sfx.moduleInstance = instance;
  g_sfx.appIcon = LoadIconA(instance, MAKEINTRESOURCEA(100));
  g_sfx.sidePicture = LoadBitmapA(instance, MAKEINTRESOURCEA(101));
  WireRunHooks();
  RichEditLoader::Load();
  RunWithoutWindows();
}
