// The text transformations behind the HTML text view: deciding whether a
// script text is HTML, turning plain text into HTML, and reducing HTML to
// plain text where no browser shows it (the fallback in the dialog, the
// console front end). No platform code.
//
// Texts are ANSI. Every byte these functions look at (< > / & ; space CR LF)
// is below 0x40, which no double-byte code page uses as a trail byte, so the
// texts are walked byte by byte.
#pragma once

#include "base/base.h"

// True when the text holds a closing tag: "<" then "/" with a ">" from the
// second to the nineteenth character after the "<".
bool LooksLikeHtml(const char* text);

// The buffer size PlainToHtml and ComposeHtmlDocument are given for a text
// of `length` bytes: enough for every space to become "&nbsp;". 0 when that
// size cannot be expressed.
size_t HtmlBufferSize(size_t length);

// Rewrites the NUL-terminated plain text in `buffer` (capacity bytes) as
// HTML, in place: a style prefix, a run of n >= 2 CR LF becomes n - 1 "<br>",
// every space after a space becomes "&nbsp;". Output that would not fit is
// cut (HtmlBufferSize of the input length always fits). False, with the
// buffer unchanged, when memory for the working copy is short.
bool PlainToHtml(char* buffer, size_t capacity);

// The text with tags and entities removed: "</p>" ends a paragraph (CR LF
// CR LF), "<br>" a line, a <style> block disappears; in HTML line breaks
// become spaces. Runs of spaces shrink to one. A new string from MemAlloc
// (free with MemFree), or null when memory is short.
char* HtmlToPlain(const char* text);

// What a text view shows when no browser displays the text: plain text goes
// through PlainToHtml first (so blank lines survive as line breaks), then
// HtmlToPlain. MemAlloc'ed; null when memory is short.
char* HtmlTextAsPlain(const char* text);

// The document the browser loads for `text`, written into `buffer`
// (capacity bytes, HtmlBufferSize of the text length suffices): "<html>",
// with `charsetHeader` a head that declares charset utf-8, then the text
// (a text that starts, after spaces, with "<html>" brings its own tags;
// any other gets "</html>" appended). A text that does not look like HTML
// is then passed through PlainToHtml. Returns the document length (0 when
// memory is short); *charsetAt receives the offset of "utf-8" in the
// result, or 0 without the header.
size_t ComposeHtmlDocument(const char* text, bool charsetHeader, char* buffer, size_t capacity,
                           size_t* charsetAt);
