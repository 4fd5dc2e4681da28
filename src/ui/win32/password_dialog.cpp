// The password question ("GETPASSWORD1"). The field hides what is typed;
// the answer is read straight into the caller's buffer and the field is
// emptied before the dialog goes, so no copy of it stays in the window.
#include <windows.h>

#include "run/sfx_state.h"
#include "ui/win32/dialogs.h"
#include "ui/win32/win32_ui.h"

namespace {

struct PasswordQuestion {
  const char* fileName;
  char* out;  // 128 bytes
};

INT_PTR CALLBACK PasswordProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  DialogPreHook(dialog, message, "GETPASSWORD1");
  if (message == WM_INITDIALOG) {
    SetWindowLongPtrA(dialog, DWLP_USER, lParam);
    SetDlgItemTextA(dialog, 102, reinterpret_cast<PasswordQuestion*>(lParam)->fileName);
    SendDlgItemMessageA(dialog, 101, EM_LIMITTEXT, 127, 0);
    SetFocus(GetDlgItem(dialog, 101));
    return FALSE;  // the focus is set
  }
  if (message != WM_COMMAND) return FALSE;
  int id = LOWORD(wParam);
  if (id != IDOK && id != IDCANCEL) return FALSE;
  if (id == IDOK) {
    auto* q = reinterpret_cast<PasswordQuestion*>(GetWindowLongPtrA(dialog, DWLP_USER));
    GetDlgItemTextA(dialog, 101, q->out, 128);
  }
  SetDlgItemTextA(dialog, 101, "");
  EndDialog(dialog, id == IDOK ? 1 : 0);
  return TRUE;
}

}  // namespace

UserInterface::Asked Win32Ui::AskPassword(const char* fileName, char* out) {
  out[0] = 0;
  PasswordQuestion q = {fileName, out};
  INT_PTR result = RunDialog("GETPASSWORD1", static_cast<HWND>(g_sfx.mainWindow), PasswordProc,
                             reinterpret_cast<LPARAM>(&q));
  // A dialog that cannot be shown counts as cancelled.
  return result == 1 ? Asked::Answered : Asked::Cancelled;
}
