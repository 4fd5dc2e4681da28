// The replace question ("REPLACEFILEDLG": the existing file and the new one,
// with sizes and times as the user's locale writes them) and the new name
// asked for a rename ("RENAMEDLG").
#include <windows.h>
#include <shellapi.h>

#include "platform/paths.h"
#include "platform/strings.h"
#include "platform/win32/system_library.h"
#include "run/sfx_state.h"
#include "ui/prompts.h"
#include "ui/texts.h"
#include "ui/win32/dialogs.h"
#include "ui/win32/win32_ui.h"

namespace {

// Passed to the dialog through lParam. The icon field holds the shell icon loaded for the name;
// ReplaceProc destroys it when the dialog ends, and otherwise AskReplace does.
struct ReplaceQuestion {
  const char* name;
  uint32 newSize;
  uint32 newDosTime;
  HICON icon;
};

void ShowTime(HWND dialog, int id, const FILETIME& time) {
  SYSTEMTIME parts;
  // A time that cannot be converted leaves the control's template text.
  if (!FileTimeToSystemTime(&time, &parts)) return;
  char formatted[64], line[128];
  FormatLocalTime(parts, formatted, sizeof(formatted));
  // The line is string resource 129 followed by the formatted date and time.
  FormatText(line, sizeof(line), "%s %s", LoadText(129), formatted);
  SetDlgItemTextA(dialog, id, line);
}

void ShowSize(HWND dialog, int id, uint32 size) {
  char number[24], line[64];
  // Sizes of 2 GiB and more show as the signed value of their low 32 bits.
  FormatGroupedNumber(static_cast<int32>(size), number);
  // For example, 1234567 bytes becomes "1,234,567" where the user's separator is a comma, followed
  // by string 128.
  FormatText(line, sizeof(line), "%s %s", number, LoadText(128));
  SetDlgItemTextA(dialog, id, line);
}

void InitReplace(HWND dialog, ReplaceQuestion& q) {
  char name[kNameSize];
  // The name gets normalized slashes before the shell and FindFirstFile see it.
  NormalizeSlashes(q.name, name, sizeof(name));
  SetDlgItemTextA(dialog, 101, name);
  // SHGetFileInfoA is taken from the system's shell32 at run time; without it, the dialog goes on
  // without an icon.
  auto fileInfo = SystemProc<decltype(&SHGetFileInfoA)>("shell32.dll", "SHGetFileInfoA");
  SHFILEINFOA info = {};
  if (fileInfo && fileInfo(name, 0, &info, sizeof(info), SHGFI_ICON)) q.icon = info.hIcon;
  // The same icon appears on both sides: on control 102 always, and on 103 only when the existing
  // file is found.
  if (q.icon) SendDlgItemMessageA(dialog, 102, STM_SETICON, reinterpret_cast<WPARAM>(q.icon), 0);

  WIN32_FIND_DATAA found;
  HANDLE search = FindFirstFileA(name, &found);
  if (search == INVALID_HANDLE_VALUE) return;  // gone: only the name and the icon
  FindClose(search);
  bool folder = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  FILETIME local;
  if (FileTimeToLocalFileTime(&found.ftLastWriteTime, &local)) ShowTime(dialog, 106, local);
  // Folders get no size, and only the low 32 bits of a file's size are shown.
  if (!folder) ShowSize(dialog, 104, found.nFileSizeLow);
  if (q.icon) SendDlgItemMessageA(dialog, 103, STM_SETICON, reinterpret_cast<WPARAM>(q.icon), 0);
  // The archive's time is local already: no zone conversion.
  FILETIME newTime;
  // The DOS date is in the high word and the time in the low word; an invalid pair leaves control
  // 107 untouched.
  if (DosDateTimeToFileTime(WORD(q.newDosTime >> 16), WORD(q.newDosTime & 0xFFFF), &newTime)) {
    ShowTime(dialog, 107, newTime);
  }
  // The new size is shown for files, and for a folder only when it is not zero.
  if (!folder || q.newSize != 0) ShowSize(dialog, 105, q.newSize);
}

INT_PTR CALLBACK ReplaceProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  DialogPreHook(dialog, message, "REPLACEFILEDLG");
  // This is null until WM_INITDIALOG stores lParam, which is why earlier messages are ignored
  // below.
  auto* q = reinterpret_cast<ReplaceQuestion*>(GetWindowLongPtrA(dialog, DWLP_USER));
  if (message == WM_INITDIALOG) {
    SetWindowLongPtrA(dialog, DWLP_USER, lParam);
    InitReplace(dialog, *reinterpret_cast<ReplaceQuestion*>(lParam));
    return TRUE;
  }
  if (message != WM_COMMAND || !q) return FALSE;
  ReplaceAnswer answer;
  switch (LOWORD(wParam)) {
    // Button ids 108 to 113 map to answers, and 113 and IDCANCEL both cancel.
    case 108: answer = ReplaceAnswer::Yes; break;
    case 109: answer = ReplaceAnswer::No; break;
    case 110: answer = ReplaceAnswer::Rename; break;
    case 111: answer = ReplaceAnswer::YesToAll; break;
    case 112: answer = ReplaceAnswer::NoToAll; break;
    case 113:
    case IDCANCEL: answer = ReplaceAnswer::Cancel; break;
    default: return FALSE;
  }
  // The icon is destroyed here and nulled so that AskReplace does not destroy it again.
  if (q->icon) {
    DestroyIcon(q->icon);
    q->icon = nullptr;
  }
  EndDialog(dialog, static_cast<INT_PTR>(answer));
  return TRUE;
}

INT_PTR CALLBACK RenameProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  DialogPreHook(dialog, message, "RENAMEDLG");
  if (message == WM_INITDIALOG) {
    SetWindowLongPtrA(dialog, DWLP_USER, lParam);
    const char* name = reinterpret_cast<const char*>(lParam);
    SetDlgItemTextA(dialog, 101, name);
    // The old name fills both the label 101 and the edit 102.
    SetDlgItemTextA(dialog, 102, name);
    return TRUE;
  }
  if (message != WM_COMMAND) return FALSE;
  if (LOWORD(wParam) == IDOK) {
    char* name = reinterpret_cast<char*>(GetWindowLongPtrA(dialog, DWLP_USER));
    // The edit is read into the caller's buffer, which must hold kMaxRenameLength + 1 bytes.
    GetDlgItemTextA(dialog, 102, name, int(kMaxRenameLength + 1));
    EndDialog(dialog, 1);
    return TRUE;
  }
  if (LOWORD(wParam) == IDCANCEL) {
    EndDialog(dialog, 0);
    return TRUE;
  }
  return FALSE;
}

}  // namespace

ReplaceAnswer Win32Ui::AskReplace(const char* name, uint32 newSize, uint32 newDosTime) {
  ReplaceQuestion q = {name, newSize, newDosTime, nullptr};
  INT_PTR result = RunDialog("REPLACEFILEDLG", static_cast<HWND>(g_sfx.mainWindow), ReplaceProc,
                             reinterpret_cast<LPARAM>(&q));
  if (q.icon) DestroyIcon(q.icon);
  // Results outside 1 to 6, such as 0, or -1 when the dialog cannot be created, become NotAsked.
  if (result < 1 || result > 6) return ReplaceAnswer::NotAsked;
  return static_cast<ReplaceAnswer>(result);
}

// True only on OK, in which case `name` holds the edited name.
bool Win32Ui::AskRename(char* name) {
  return RunDialog("RENAMEDLG", static_cast<HWND>(g_sfx.mainWindow), RenameProc,
                   reinterpret_cast<LPARAM>(name)) == 1;
}
