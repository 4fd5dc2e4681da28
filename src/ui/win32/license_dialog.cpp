// The licence ("LICENSEDLG"): the script's License text in the text view,
// accepted or declined.
#include <windows.h>

#include "htmlview/html_text_view.h"
#include "run/sfx_state.h"
#include "ui/win32/dialogs.h"
#include "ui/win32/text_view.h"
#include "ui/win32/win32_ui.h"

namespace {

struct LicenseQuestion {
  const char* title;
  const char* text;
  HBITMAP picture;
};

HtmlTextView g_licenseView;

INT_PTR CALLBACK LicenseProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  DialogPreHook(dialog, message, "LICENSEDLG");
  if (message == WM_INITDIALOG) {
    auto* q = reinterpret_cast<LicenseQuestion*>(lParam);
    q->picture = ShowSidePicture(dialog, 102);
    if (q->title[0]) SetWindowTextA(dialog, q->title);
    ShowTextView(g_sfx.licenseView, GetDlgItem(dialog, 101), q->text);
    SetFocus(GetDlgItem(dialog, IDOK));
    return FALSE;
  }
  if (message != WM_COMMAND) return FALSE;
  int id = LOWORD(wParam);
  if (id != IDOK && id != IDCANCEL) return FALSE;
  // The view's window goes with the dialog; its object stays for the run.
  HideTextView(g_sfx.licenseView);
  EndDialog(dialog, id == IDOK ? 1 : 0);
  return TRUE;
}

}  // namespace

bool Win32Ui::AskLicense(const char* title, const char* text) {
  g_sfx.licenseView = &g_licenseView;
  LicenseQuestion q = {title ? title : "", text, nullptr};
  INT_PTR result = RunDialog("LICENSEDLG", static_cast<HWND>(g_sfx.mainWindow), LicenseProc,
                             reinterpret_cast<LPARAM>(&q));
  if (q.picture) DeleteObject(q.picture);
  return result == 1;
}
