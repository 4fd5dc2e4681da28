// The Windows module's face until its dialogs exist: message boxes for the
// replace, next-volume, licence and yes/no questions, and a small in-memory
// dialog with a hidden edit for the password.
#include "ui/win32/plain_ui.h"

#include "run/sfx_state.h"

namespace {

// "text\nname" as UTF-16 for MessageBoxW; `text` is UTF-8 source text, the
// name is in the ANSI code page.
void Compose(const char* text, const char* name, wchar_t* out, int size) {
  // The UTF-8 text's terminator becomes a newline and the name is converted straight after it. If
  // the first conversion fails, n is forced to 1, so the body is the newline followed only by the
  // name.
  int n = MultiByteToWideChar(CP_UTF8, 0, text, -1, out, size);
  if (n <= 0) n = 1;
  out[n - 1] = L'\n';
  if (!MultiByteToWideChar(CP_ACP, 0, name, -1, out + n, size - n)) out[n] = 0;
}

int Box(const char* text, const char* name, const char* caption, UINT style) {
  wchar_t body[2 * kNameSize + 256];
  Compose(text, name, body, int(VYX_ARRAY_SIZE(body)));
  wchar_t title[64];
  if (!MultiByteToWideChar(CP_UTF8, 0, caption, -1, title, 64)) title[0] = 0;
  // The box is owned by the run's main window and returns the pressed button's id, or 0 when it
  // cannot be shown.
  return MessageBoxW(reinterpret_cast<HWND>(g_sfx.mainWindow), body, title, style);
}

// Password dialog built in memory: a label, a hidden edit (id 101), OK and
// Cancel. Template layout: DLGTEMPLATE, menu, class, title, then one
// DLGITEMTEMPLATE per control, each DWORD aligned.
constexpr int kEditId = 101;
// Set by AskPassword only while the dialog runs; PasswordProc writes the answer here, and it is
// back to null once the dialog ends.
char* g_passwordOut = nullptr;

INT_PTR CALLBACK PasswordProc(HWND dlg, UINT msg, WPARAM wp, LPARAM) {
  if (msg == WM_INITDIALOG) return TRUE;
  if (msg == WM_COMMAND && (LOWORD(wp) == IDOK || LOWORD(wp) == IDCANCEL)) {
    if (LOWORD(wp) == IDOK) {
      wchar_t w[128];
      // The field is read as UTF-16 and converted to the ANSI code page into the caller's 128-byte
      // buffer. The last byte is forced to zero and the wide copy is wiped from the stack.
      GetDlgItemTextW(dlg, kEditId, w, 128);
      if (!WideCharToMultiByte(CP_ACP, 0, w, -1, g_passwordOut, 128, nullptr, nullptr))
        g_passwordOut[0] = 0;
      g_passwordOut[127] = 0;
      SecureZeroMemory(w, sizeof w);
    }
    EndDialog(dlg, LOWORD(wp) == IDOK ? 1 : 0);
    return TRUE;
  }
  return FALSE;
}

// Rounds up to the next 4-byte boundary: 0x1006 becomes 0x1008, and 0x1008 stays as it is.
WORD* Align(WORD* p) { return reinterpret_cast<WORD*>((reinterpret_cast<UINT_PTR>(p) + 3) & ~UINT_PTR(3)); }

// Copies a wide string including its terminator, one WORD per unit, and returns the position just
// after it.
WORD* PutText(WORD* p, const wchar_t* s) {
  do {
    *p++ = WORD(*s);
  } while (*s++);
  return p;
}

WORD* PutItem(WORD* p, DWORD style, short x, short y, short cx, short cy, WORD id, WORD cls,
              const wchar_t* text) {
  // Each DLGITEMTEMPLATE starts DWORD aligned. After it come 0xFFFF and a predefined class atom
  // (0x0080 button, 0x0081 edit, 0x0082 static), then the text, then a zero word meaning no
  // creation data.
  p = Align(p);
  DLGITEMTEMPLATE* item = reinterpret_cast<DLGITEMTEMPLATE*>(p);
  item->style = style | WS_CHILD | WS_VISIBLE;
  item->dwExtendedStyle = 0;
  item->x = x;
  item->y = y;
  item->cx = cx;
  item->cy = cy;
  item->id = id;
  p = reinterpret_cast<WORD*>(item + 1);
  *p++ = 0xFFFF;
  *p++ = cls;
  p = PutText(p, text);
  *p++ = 0;  // no creation data
  return p;
}

}  // namespace

void PlainWin32Ui::PumpOneMessage() {
  MSG msg;
  // Peeking first keeps the call from blocking; GetMessage then takes the message known to be
  // waiting, and a WM_QUIT (return 0) is not dispatched.
  if (PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE)) {
    if (GetMessageA(&msg, nullptr, 0, 0) > 0) {
      TranslateMessage(&msg);
      DispatchMessageA(&msg);
    }
  }
}

int PlainWin32Ui::ShowBox(WindowHandle owner, const char* text, const char* caption, uint32 style) {
  return MessageBoxA(static_cast<HWND>(owner), text, caption, style);
}

void PlainWin32Ui::ReleaseImages() {
  if (g_sfx.appIcon) DestroyIcon(static_cast<HICON>(g_sfx.appIcon));
  if (g_sfx.sidePicture) DeleteObject(static_cast<HBITMAP>(g_sfx.sidePicture));
  // Both handles are nulled, so a second call frees nothing twice.
  g_sfx.appIcon = g_sfx.sidePicture = nullptr;
}

ReplaceAnswer PlainWin32Ui::AskReplace(const char* name, uint32, uint32) {
  // The new size and time are ignored; the box shows only the text and the name.
  int r = Box("下列文件已经存在\n你是否确实要将已经存在的文件替换?", name, "确认文件替换",
              MB_YESNOCANCEL | MB_ICONQUESTION);
  if (r == IDYES) return ReplaceAnswer::Yes;
  if (r == IDNO) return ReplaceAnswer::No;
  if (r == IDCANCEL) return ReplaceAnswer::Cancel;
  // Any other result, such as 0 from a box that could not be shown, counts as not asked.
  return ReplaceAnswer::NotAsked;
}

UserInterface::Asked PlainWin32Ui::AskPassword(const char* fileName, char* out) {
  // The whole template is built in this 1 KB stack buffer. It is 4-byte aligned because
  // DLGTEMPLATE must start on a DWORD boundary, and zero-filled so unwritten fields stay zero.
  alignas(4) WORD buf[512] = {};
  DLGTEMPLATE* t = reinterpret_cast<DLGTEMPLATE*>(buf);
  t->style = DS_MODALFRAME | DS_CENTER | WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_SETFONT;
  // The count must match the four PutItem calls below.
  t->cdit = 4;
  t->cx = 183;
  t->cy = 67;
  WORD* p = reinterpret_cast<WORD*>(t + 1);
  *p++ = 0;  // menu
  *p++ = 0;  // class
  p = PutText(p, L"\u8f93\u5165\u5bc6\u7801");  // 输入密码
  *p++ = 9;
  p = PutText(p, L"\u5b8b\u4f53");  // 宋体
  wchar_t label[kNameSize];
  if (!MultiByteToWideChar(CP_ACP, 0, fileName, -1, label, kNameSize)) label[0] = 0;
  p = PutItem(p, SS_LEFT | SS_PATHELLIPSIS, 6, 8, 170, 16, 102, 0x0082, label);
  p = PutItem(p, ES_PASSWORD | ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP, 6, 26, 170, 12, kEditId,
              0x0081, L"");
  p = PutItem(p, BS_DEFPUSHBUTTON | WS_TABSTOP, 36, 48, 50, 14, IDOK, 0x0080,
              L"\u786e\u5b9a");  // 确定
  PutItem(p, BS_PUSHBUTTON | WS_TABSTOP, 96, 48, 50, 14, IDCANCEL, 0x0080,
          L"\u53d6\u6d88");  // 取消
  // The output is published before the dialog runs and emptied, so a cancel leaves an empty
  // string.
  g_passwordOut = out;
  out[0] = 0;
  INT_PTR r = DialogBoxIndirectParamW(GetModuleHandleW(nullptr), t,
                                      reinterpret_cast<HWND>(g_sfx.mainWindow), PasswordProc, 0);
  g_passwordOut = nullptr;
  // Only IDOK ends with 1; Cancel, closing the dialog and a dialog that fails to appear (-1) all
  // count as cancelled.
  return r == 1 ? Asked::Answered : Asked::Cancelled;
}

bool PlainWin32Ui::AskNextVolume(char* name) {
  return Box("你必须有下列压缩分卷才能继续解压:", name, "需要下一压缩卷",
             MB_OKCANCEL | MB_ICONWARNING) == IDOK;
}

bool PlainWin32Ui::AskLicense(const char* title, const char* text) {
  // The licence goes into an ANSI message box, and OK accepts it.
  return MessageBoxA(static_cast<HWND>(g_sfx.mainWindow), text, title, MB_OKCANCEL) == IDOK;
}

bool PlainWin32Ui::AskYesNo(const char* question, const char* caption) {
  return MessageBoxA(static_cast<HWND>(g_sfx.mainWindow), question, caption,
                     MB_YESNO | MB_ICONQUESTION) == IDYES;
}
