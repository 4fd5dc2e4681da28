// What every dialog shares: the pre-hook (catalog translation, scaling and
// right-to-left layout), running a template, the side picture, and the wide
// form of a text.
#include "platform/strings.h"
#include "run/sfx_state.h"
#include "ui/texts.h"
#include "ui/win32/dialogs.h"

namespace {
// Caps the child walk in LocalizeDialog at 512 windows, even when the sibling chain cycles without
// coming back to the first child.
constexpr int kMaxChildren = 512;
}

void ToWide(const char* text, wchar_t* out, int units) {
  // When conversion fails, for example because the text needs more than `units` wide characters,
  // the output is emptied; the next line then ends the last unit, so `units` must be at least 1.
  if (!MultiByteToWideChar(CP_ACP, 0, text, -1, out, units)) out[0] = 0;
  out[units - 1] = 0;
}

void ApplyDirection(HWND window) {
  if (!MessageCatalog::rightToLeft) return;
  SetWindowLongA(window, GWL_EXSTYLE, GetWindowLongA(window, GWL_EXSTYLE) | WS_EX_LAYOUTRTL);
}

void LocalizeDialog(HWND dialog, const char* name) {
  int xPercent, yPercent;
  bool scaled = MessageCatalog::GetDialogScale(name, &xPercent, &yPercent);
  RECT w, k;
  GetWindowRect(dialog, &w);
  GetClientRect(dialog, &k);
  // Frame size is window size minus client size: a window 316 wide (right - left 315) with a
  // client 300 wide gives frameWidth 16. The frame is added back unscaled, so only the client
  // grows: at 120% the client becomes 360 and the window 376.
  int frameWidth = (w.right - w.left + 1) - k.right;
  int frameHeight = (w.bottom - w.top + 1) - k.bottom;
  if (scaled) {
    SetWindowPos(dialog, nullptr, 0, 0, k.right * xPercent / 100 + frameWidth,
                 k.bottom * yPercent / 100 + frameHeight, SWP_NOMOVE | SWP_NOZORDER);
  }
  // Translate() copies an untranslated text whole, so the buffer holds as
  // much as was read.
  char text[kNameSize];
  GetWindowTextA(dialog, text, sizeof(text));
  MessageCatalog::Translate(text, text, name, '$');
  SetWindowTextA(dialog, text);

  // With the dialog border taken off, frameHeight approximates the caption height, which is used
  // below to turn a child's screen position into client coordinates.
  frameHeight -= GetSystemMetrics(SM_CYDLGFRAME);
  HWND first = GetWindow(dialog, GW_CHILD);
  HWND child = first;
  for (int i = 0; child && i < kMaxChildren; i++) {
    if (GetWindowTextA(child, text, sizeof(text)) > 0) {
      MessageCatalog::Translate(text, text, name, '$');
      SetWindowTextA(child, text);
    }
    if (scaled) {
      RECT r;
      GetWindowRect(child, &r);
      // Client position is the offset from the window's corner minus half the side frame (or minus
      // the caption), then scaled: left 150, window left 100 and frameWidth 16 give 42, which is
      // 50 at 120%.
      SetWindowPos(child, nullptr, (r.left - w.left - frameWidth / 2) * xPercent / 100,
                   (r.top - w.top - frameHeight) * yPercent / 100,
                   (r.right - r.left + 1) * xPercent / 100, (r.bottom - r.top + 1) * yPercent / 100,
                   SWP_NOZORDER);
    }
    child = GetWindow(child, GW_HWNDNEXT);
    if (child == first) break;
  }
}

void DialogPreHook(HWND dialog, UINT message, const char* name) {
  if (message == WM_SETFONT) ApplyDirection(dialog);
  if (message == WM_INITDIALOG) LocalizeDialog(dialog, name);
}

INT_PTR RunDialog(const char* name, HWND owner, DLGPROC procedure, LPARAM parameter) {
  HINSTANCE instance = static_cast<HINSTANCE>(g_sfx.moduleInstance);
  // Templates come from the module instance the run recorded, or from the executable when none was
  // recorded.
  if (!instance) instance = GetModuleHandleA(nullptr);
  return DialogBoxParamA(instance, name, owner, procedure, parameter);
}

HBITMAP ShowSidePicture(HWND dialog, int id) {
  HWND control = GetDlgItem(dialog, id);
  RECT r;
  // With no control or no client size, nothing is drawn and null is returned, so the caller has
  // nothing to delete.
  if (!control || !GetClientRect(control, &r)) return nullptr;
  HBITMAP picture = DrawSidePicture(r.right, r.bottom);
  if (picture) SendMessageA(control, STM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(picture));
  return picture;
}
