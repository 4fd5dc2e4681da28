// The Windows dialogs of the module and what they share: the hook every
// dialog procedure calls first (translation, scaling, right-to-left layout),
// the shell's folder and file browsers, locale formatting, and the side
// picture. Windows-only header.
#pragma once

#include <windows.h>

#include "base/base.h"

// ---- Every dialog procedure starts with this.
// On WM_SETFONT (sent before WM_INITDIALOG) the right-to-left layout; on
// WM_INITDIALOG the catalog's translation and scale for the template `name`.
void DialogPreHook(HWND dialog, UINT message, const char* name);
// Translates the caption and every child's text (kind '$', context `name`)
// and, when the catalog scales the dialog, resizes it and its children.
void LocalizeDialog(HWND dialog, const char* name);
// Adds the right-to-left layout style when the catalog asks for it.
void ApplyDirection(HWND window);

// Runs the dialog template `name` modally, owned by `owner`.
INT_PTR RunDialog(const char* name, HWND owner, DLGPROC procedure, LPARAM parameter);

// ---- Shell dialogs
// The folder browser; `path` (MAX_PATH bytes) receives the folder. False
// when none was chosen.
bool BrowseForFolder(HWND owner, const char* title, char* path);
// The open-file dialog on `name` (kNameSize bytes, the start name and the
// result); `mask` (may be null) is offered before "all files".
bool BrowseForFile(HWND owner, const char* title, char* name, const char* mask);

// ---- Locale formatting
// `value` with the user's digit grouping, no decimals ("-" for negatives);
// `out` holds at least 20 bytes.
void FormatGroupedNumber(int32 value, char* out);
// "<date> <time>" (short date, time without seconds, user locale) of a local
// time; `out` holds at least 64 bytes.
void FormatLocalTime(const SYSTEMTIME& time, char* out, int size);

// ---- Pictures
// The side picture at `width` x `height` pixels; null on failure. The
// caller owns it (DeleteObject).
HBITMAP DrawSidePicture(int width, int height);
// Puts a new side picture of the control's size into the static control
// `id`; returns it (the caller deletes it after the dialog), or null.
HBITMAP ShowSidePicture(HWND dialog, int id);

// Windows' UTF-16 face of an ANSI text for the few wide calls (bounded).
void ToWide(const char* text, wchar_t* out, int units);
