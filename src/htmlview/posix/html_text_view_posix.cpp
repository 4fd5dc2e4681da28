#include "htmlview/html_text_view.h"

// Linux has no dialogs: the console front end prints the texts itself, so
// the view keeps nothing and shows nothing.
HtmlTextView::~HtmlTextView() {}

void HtmlTextView::Create(ModuleHandle instance, WindowHandle, const char*) {
  instance_ = instance;
  loaded_ = false;
}

void HtmlTextView::DestroyWindow() { window_ = nullptr; }
