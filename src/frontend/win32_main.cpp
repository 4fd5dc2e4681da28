// Entry of the Windows module.
#include <windows.h>

#include "crypt/cpu_features.h"
#include "run/session.h"
#include "run/sfx_state.h"
#include "ui/texts.h"
#include "ui/win32/win32_ui.h"

namespace {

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
  static Win32Ui ui;
  SetUserInterface(&ui);
  static SetupSession session(ModuleSteps());
  session.StartUp(nullptr);
  session.UseInterface(ui);
  g_sfx.moduleInstance = instance;
  g_sfx.appIcon = LoadIconA(instance, MAKEINTRESOURCEA(100));
  // The side picture is drawn when the start dialog knows its size.
  RichEditLoader::Load();
  RunStartDialog(session);
  session.Finish();
}
