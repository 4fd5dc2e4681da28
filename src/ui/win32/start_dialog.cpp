// The start dialog: the module's main window. Its initialisation and its
// buttons hand over to the run's session; this file only shows: the message
// area (a rich edit laid over the placeholder 103), the progress bar, the
// destination box and the text view.
#include <windows.h>
#include <commctrl.h>
#include <richedit.h>

#include "htmlview/html_text_view.h"
#include "platform/strings.h"
#include "platform/system.h"
#include "platform/win32/system_library.h"
#include "run/sfx_state.h"
#include "ui/texts.h"
#include "ui/win32/dialogs.h"
#include "ui/win32/text_view.h"
#include "ui/win32/win32_ui.h"

namespace {

constexpr char kName[] = "STARTDLG";
constexpr int kIdInstall = 1;
constexpr int kIdCancel = 2;
constexpr int kIdDestination = 101;
constexpr int kIdBrowse = 102;
constexpr int kIdMessages = 103;
constexpr int kIdProgress = 104;
constexpr int kIdPicture = 105;
constexpr int kMessageLimit = 4194304;
constexpr int kDestinationChars = 1024;

StartPageEvents* g_events = nullptr;
HtmlTextView g_textView;
bool g_ended = false;  // EndDialog was called: the dialog must not appear

void EndStart(HWND dialog, INT_PTR result) {
  g_ended = true;
  EndDialog(dialog, result);
}
HWND Dialog() { return static_cast<HWND>(g_sfx.mainWindow); }
HWND Messages() { return GetDlgItem(Dialog(), kIdMessages); }

// The rich edit takes the placeholder's place, id and font; without the
// library the placeholder itself is the message area.
void CreateMessageArea(HWND dialog) {
  HWND placeholder = GetDlgItem(dialog, kIdMessages);
  if (!placeholder) return;
  RECT r;
  GetWindowRect(placeholder, &r);
  MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&r), 2);
  SetWindowLongPtrA(placeholder, GWLP_ID, 0);
  HWND area = CreateWindowExA(0, "RichEdit", "",
                              WS_CHILD | WS_VISIBLE | WS_VSCROLL | WS_BORDER | WS_TABSTOP |
                                  ES_READONLY | ES_AUTOVSCROLL | ES_MULTILINE,
                              r.left, r.top, r.right - r.left + 1, r.bottom - r.top + 1, dialog,
                              reinterpret_cast<HMENU>(kIdMessages),
                              static_cast<HINSTANCE>(g_sfx.moduleInstance), nullptr);
  if (!area) {
    SetWindowLongPtrA(placeholder, GWLP_ID, kIdMessages);
    return;
  }
  SetWindowPos(area, placeholder, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  DestroyWindow(placeholder);
  SendMessageA(area, WM_SETFONT, SendMessageA(dialog, WM_GETFONT, 0, 0), FALSE);
  SendMessageA(area, EM_EXLIMITTEXT, 0, kMessageLimit);
}

void Initialise(HWND dialog) {
  g_sfx.mainWindow = g_sfx.ownerWindow = dialog;
  g_sfx.textView = &g_textView;
  if (g_sfx.appIcon) SendMessageA(dialog, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(g_sfx.appIcon));
  if (!g_sfx.sidePicture) g_sfx.sidePicture = ShowSidePicture(dialog, kIdPicture);
  else SendDlgItemMessageA(dialog, kIdPicture, STM_SETIMAGE, IMAGE_BITMAP,
                           reinterpret_cast<LPARAM>(g_sfx.sidePicture));
  CreateMessageArea(dialog);
  // The box's text (the current folder, or what the script proposes) comes
  // with ShowStartPage, once Prepare has settled it.
  EnablePathAutoComplete(GetDlgItem(dialog, kIdDestination));

  switch (g_events->Prepare(dialog)) {
    case StartAction::End:
      EndStart(dialog, 1);
      break;
    case StartAction::InstallNow:
      SendMessageA(dialog, WM_COMMAND, kIdInstall, 0);
      break;
    case StartAction::InstallWhenShown:
      PostMessageA(dialog, WM_COMMAND, kIdInstall, 0);
      break;
    case StartAction::Show:
      break;
  }
}

void OnInstall(HWND dialog) {
  switch (g_events->Install(dialog)) {
    case Installed::Done:
      EndStart(dialog, 1);
      break;
    case Installed::NotEntered:
      EndStart(dialog, 0);
      break;
    case Installed::KeepOpen:
      break;
  }
}

void OnBrowse(HWND dialog) {
  char folder[MAX_PATH];
  if (BrowseForFolder(dialog, LoadText(100), folder)) SetDlgItemTextA(dialog, kIdDestination, folder);
}

INT_PTR CALLBACK StartDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  DialogPreHook(dialog, message, kName);
  if (message == WM_INITDIALOG) {
    Initialise(dialog);
    return TRUE;
  }
  if (message == WM_WINDOWPOSCHANGING && g_ended) {
    // Ended inside its initialisation (silent or unattended install, licence
    // declined): the system would still show it once before it goes.
    reinterpret_cast<WINDOWPOS*>(lParam)->flags &= ~UINT(SWP_SHOWWINDOW);
    return FALSE;
  }
  if (message != WM_COMMAND) return FALSE;
  switch (LOWORD(wParam)) {
    case kIdInstall:
      OnInstall(dialog);
      return TRUE;
    case kIdCancel:
      if (g_events->Cancel()) EndStart(dialog, 0);
      return TRUE;
    case kIdBrowse:
      OnBrowse(dialog);
      return TRUE;
  }
  return FALSE;
}

// Applies a character format to the selection: bold (and dark red) for an
// error line, the default format otherwise.
void SetLineFormat(HWND area, bool error) {
  CHARFORMATA format;
  format.cbSize = sizeof(format);  // 60 bytes: understood by every version
  SendMessageA(area, EM_GETCHARFORMAT, 0, reinterpret_cast<LPARAM>(&format));
  format.bPitchAndFamily = 0;
  format.dwMask = CFM_BOLD;
  if (error) {
    format.dwEffects = (format.dwEffects | CFE_BOLD) & ~DWORD(CFE_AUTOCOLOR);
    format.crTextColor = RGB(160, 0, 0);
    format.dwMask |= CFM_COLOR;
  }
  SendMessageA(area, EM_SETCHARFORMAT, SCF_SELECTION, reinterpret_cast<LPARAM>(&format));
}

void CaretToEnd(HWND area) { SendMessageA(area, EM_SETSEL, 100000000, 100000000); }

}  // namespace

void RunStartDialog(StartPageEvents& events) {
  g_events = &events;
  g_ended = false;
  RunDialog(kName, nullptr, StartDialogProc, 0);
  g_events = nullptr;
}

void EnablePathAutoComplete(HWND control) {
  if (NtMajorVersion() < 5) return;
  typedef HRESULT(WINAPI * AutoComplete)(HWND, DWORD);
  static AutoComplete autoComplete = nullptr;
  static bool looked = false;
  if (!looked) {
    looked = true;
    // Only a shlwapi that is already in the process: the module does not
    // load it for this.
    if (HMODULE shlwapi = GetModuleHandleA("shlwapi.dll")) {
      autoComplete = reinterpret_cast<AutoComplete>(
          reinterpret_cast<void*>(GetProcAddress(shlwapi, "SHAutoComplete")));
    }
  }
  if (!autoComplete || !control) return;
  char cls[16];
  HWND edit = control;
  if (!GetClassNameA(control, cls, sizeof(cls)) || lstrcmpiA(cls, "EDIT") != 0) {
    edit = FindWindowExA(control, nullptr, "EDIT", nullptr);
  }
  if (edit) autoComplete(edit, 0x10);  // file-system entries only
}

void Win32Ui::AppendMessageLine(bool isError, const char* text) {
  HWND area = Messages();
  if (!area) return;
  if (!g_sfx.messageAreaUsed) {
    if (g_sfx.textView) HideTextView(g_sfx.textView);
    ShowWindow(area, SW_SHOW);
    SendMessageA(area, EM_SETSEL, 0, -1);
    SendMessageA(area, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(""));
    g_sfx.messageAreaUsed = true;
  }
  CaretToEnd(area);
  SetLineFormat(area, isError);
  SendMessageA(area, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(text));
  CaretToEnd(area);
  if (isError) {
    CHARFORMATA format = {};
    format.cbSize = sizeof(format);
    format.dwMask = CFM_BOLD | CFM_COLOR;
    format.dwEffects = CFE_AUTOCOLOR;
    SendMessageA(area, EM_SETCHARFORMAT, SCF_SELECTION, reinterpret_cast<LPARAM>(&format));
  }
  SendMessageA(area, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>("\r\n"));
}

void Win32Ui::SetProgress(int percent) {
  if (Dialog()) SendDlgItemMessageA(Dialog(), kIdProgress, PBM_SETPOS, WPARAM(percent), 0);
}

void Win32Ui::PumpOneMessage() {
  MSG msg;
  if (!PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) return;
  // The start dialog's keys (Escape cancels) work while its handler runs.
  HWND dialog = Dialog();
  if (dialog && IsDialogMessageA(dialog, &msg)) return;
  TranslateMessage(&msg);
  DispatchMessageA(&msg);
}

int Win32Ui::ShowBox(WindowHandle owner, const char* text, const char* caption, uint32 style) {
  return MessageBoxA(static_cast<HWND>(owner), text, caption, style);
}

bool Win32Ui::AskYesNo(const char* question, const char* caption) {
  return MessageBoxA(Dialog(), question, caption, MB_YESNO | MB_ICONQUESTION) == IDYES;
}

void Win32Ui::ShowText(const char* html) {
  HWND area = Messages();
  if (area) ShowTextView(g_sfx.textView, area, html);
}

void Win32Ui::ShowStartPage() {
  HWND dialog = Dialog();
  if (!dialog) return;
  if (g_sfx.hasTitle) SetWindowTextA(dialog, g_sfx.title);
  HWND box = GetDlgItem(dialog, kIdDestination);
  for (int i = 0; i < g_sfx.proposalCount; i++) {
    SendMessageA(box, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(g_sfx.proposals[i]));
  }
  SetWindowTextA(box, g_sfx.destination);
  if (g_sfx.silentMode == 2) EnableWindow(box, FALSE);
  if (g_sfx.tempMode) {
    EnableWindow(GetDlgItem(dialog, kIdBrowse), FALSE);
    EnableWindow(box, FALSE);
  }
}

void Win32Ui::ReadDestination(char* destination) {
  destination[0] = 0;
  if (Dialog()) GetDlgItemTextA(Dialog(), kIdDestination, destination, kDestinationChars);
}

void Win32Ui::SetInstalling(bool installing) {
  HWND dialog = Dialog();
  if (!dialog) return;
  if (installing) {
    HWND area = Messages();
    if (g_sfx.errorMessageCount == 0 && area) {
      SendMessageA(area, EM_SETSEL, 0, -1);
      SendMessageA(area, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(""));
    }
    if (area) SetFocus(area);
    EnableWindow(GetDlgItem(dialog, kIdBrowse), FALSE);
    EnableWindow(GetDlgItem(dialog, kIdDestination), FALSE);
  }
  EnableWindow(GetDlgItem(dialog, kIdInstall), installing ? FALSE : TRUE);
}

void Win32Ui::ShowFinished() {
  if (Dialog()) SetDlgItemTextA(Dialog(), kIdInstall, LoadText(125));
}

void Win32Ui::ShowAfterFatal() {
  HWND dialog = Dialog();
  if (!dialog) return;
  SetDlgItemTextA(dialog, kIdInstall, LoadText(125));
  EnableWindow(GetDlgItem(dialog, kIdInstall), TRUE);
  // Cancelled: the dialog is already ending, nothing more to show.
  if (g_sfx.runState == RunState::Closing) return;
  ShowWindow(dialog, SW_SHOWNORMAL);
  // Nothing to read: the dialog closes itself.
  if (g_sfx.scriptLength == 0 && !g_sfx.messageAreaUsed) {
    SendMessageA(dialog, WM_COMMAND, kIdInstall, 0);
  }
  // Until the user closes with "close" or Cancel; waits for messages
  // instead of spinning.
  while (g_sfx.runState != RunState::Closing) {
    MSG msg;
    if (GetMessageA(&msg, nullptr, 0, 0) <= 0) break;
    if (IsWindow(dialog) && IsDialogMessageA(dialog, &msg)) continue;
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
}

void Win32Ui::DestroyViews() {
  if (g_sfx.textView) DestroyTextView(g_sfx.textView);
  if (g_sfx.licenseView) DestroyTextView(g_sfx.licenseView);
}

void Win32Ui::ReleaseImages() {
  if (g_sfx.appIcon) DestroyIcon(static_cast<HICON>(g_sfx.appIcon));
  if (g_sfx.sidePicture) DeleteObject(static_cast<HBITMAP>(g_sfx.sidePicture));
  g_sfx.appIcon = g_sfx.sidePicture = nullptr;
}
