// HtmlTextView: shows the script's Text or a licence inside a dialog. On
// Windows it lays a child window of class "VyxHtmlClassName" over a
// placeholder control and hosts the system's web browser control in it, fed
// with a document composed in memory; the browser shows only that document
// (no navigation, scripts, downloads or ActiveX controls). When the browser
// cannot be used the placeholder itself shows the text reduced to plain text.
// On Linux there are no windows and the view does nothing (the console
// prints texts through HtmlTextAsPlain, htmlview/html_text.h).
#pragma once

#include "base/base.h"
#include "run/sfx_state.h"  // WindowHandle, ModuleHandle

class BrowserSite;
struct IWebBrowser2;

class HtmlTextView {
 public:
  HtmlTextView() = default;
  // Destroys the view window if it still exists and ends the OLE session
  // this view started.
  ~HtmlTextView();

  HtmlTextView(const HtmlTextView&) = delete;
  HtmlTextView& operator=(const HtmlTextView&) = delete;

  // Shows `text` over `placeholder` (a control of a dialog), replacing the
  // view window of an earlier call. The placeholder is hidden while the
  // browser shows the text; otherwise it stays visible and its window text
  // becomes the plain form of the text. `text` is read during the call only
  // (the caller may free it afterwards).
  void Create(ModuleHandle instance, WindowHandle placeholder, const char* text);
  // Destroys the view window (browser included), if any. The placeholder
  // stays hidden when the browser had been showing the text.
  void DestroyWindow();

  // Plain-text mode: never use the browser, always the placeholder.
  void SetPlainTextMode(bool on) { plainTextMode_ = on; }
  bool PlainTextMode() const { return plainTextMode_; }
  // True when the browser shows the text of the last Create.
  bool Loaded() const { return loaded_; }
  // The view window, or null (never created, destroyed, or fallback).
  WindowHandle Window() const { return window_; }

 private:
  friend struct HtmlTextViewHost;  // the window procedure (Windows half)

  ModuleHandle instance_ = nullptr;
  WindowHandle window_ = nullptr;
  BrowserSite* site_ = nullptr;        // one reference while the window lives
  IWebBrowser2* browser_ = nullptr;    // one reference while the window lives
  const char* text_ = nullptr;         // the caller's, during Create only
  bool oleInitialised_ = false;
  bool loaded_ = false;
  bool plainTextMode_ = false;
};
