// The next-volume question ("ASKNEXTVOL"): the expected name, which the user
// may edit or pick with the open-file dialog.
#include <windows.h>

#include "platform/paths.h"
#include "platform/strings.h"
#include "run/sfx_state.h"
#include "ui/texts.h"
#include "ui/win32/dialogs.h"
#include "ui/win32/win32_ui.h"

namespace {

INT_PTR CALLBACK NextVolumeProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  DialogPreHook(dialog, message, "ASKNEXTVOL");
  char* name = reinterpret_cast<char*>(GetWindowLongPtrA(dialog, DWLP_USER));
  if (message == WM_INITDIALOG) {
    SetWindowLongPtrA(dialog, DWLP_USER, lParam);
    SetDlgItemTextA(dialog, 101, reinterpret_cast<const char*>(lParam));
    return TRUE;
  }
  if (message != WM_COMMAND || !name) return FALSE;
  switch (LOWORD(wParam)) {
    case IDOK:
      GetDlgItemTextA(dialog, 101, name, kNameSize);
      EndDialog(dialog, 1);
      return TRUE;
    case IDCANCEL:
      EndDialog(dialog, 0);
      return TRUE;
    case 102: {
      // The filter is the expected name itself, so the volume stands out.
      char mask[kNameSize];
      StrCopyBounded(mask, PathNamePart(name), sizeof(mask));
      if (BrowseForFile(dialog, LoadText(123), name, mask)) SetDlgItemTextA(dialog, 101, name);
      return TRUE;
    }
  }
  return FALSE;
}

}  // namespace

bool Win32Ui::AskNextVolume(char* name) {
  return RunDialog("ASKNEXTVOL", static_cast<HWND>(g_sfx.mainWindow), NextVolumeProc,
                   reinterpret_cast<LPARAM>(name)) == 1;
}
