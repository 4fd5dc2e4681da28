/*
 * Shows text either as an HTML view created over a placeholder control or, with no view, as the
 * placeholder's own markup-free window text; hiding and destroying only remove the view's window.
 */
#include "ui/win32/text_view.h"

#include "htmlview/html_text.h"
#include "htmlview/html_text_view.h"
#include "platform/memory.h"
#include "run/sfx_state.h"

void ShowTextView(HtmlTextView* view, HWND placeholder, const char* text) {
  if (view) {
    view->Create(g_sfx.moduleInstance, placeholder, text);
    return;
  }
  // No view object: the placeholder shows the text without its markup.
  if (char* plain = HtmlTextAsPlain(text)) {
    SetWindowTextA(placeholder, plain);
    // The plain copy is freed right after SetWindowTextA hands it to the control; a null result
    // from HtmlTextAsPlain leaves the placeholder's text unchanged.
    MemFree(plain);
  }
}

void HideTextView(HtmlTextView* view) {
  if (view) view->DestroyWindow();
}

void DestroyTextView(HtmlTextView* view) { HideTextView(view); }
