// The text views of the start and licence dialogs (the script's Text, the
// default help text, the licence): the HTML view laid over a placeholder
// control, or the placeholder itself showing the text as plain text.
// Windows-only header.
#pragma once

#include <windows.h>

class HtmlTextView;

// Shows `text` (HTML or plain) over `placeholder`; `view` may be null.
void ShowTextView(HtmlTextView* view, HWND placeholder, const char* text);
// Removes the view's window (the placeholder's text stays for the caller).
void HideTextView(HtmlTextView* view);
// The view's window goes before the libraries it needs are unloaded.
void DestroyTextView(HtmlTextView* view);
