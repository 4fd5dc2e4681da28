/*
 * Converts text between plain form and the small HTML the view shows. Plain text gets a style
 * prefix, "&nbsp;" for doubled spaces and "<br>" for blank lines; HTML goes back to plain text by
 * dropping tags, style blocks and entities. Fixed buffers are filled through BoundedWriter, which
 * cuts output rather than overrun, so callers size them with HtmlBufferSize. LooksLikeHtml picks
 * the direction: text without a closing tag is converted to HTML first.
 */
#include "htmlview/html_text.h"

#include "platform/memory.h"
#include "platform/strings.h"

namespace {

// Tags are ASCII; the locale's case rules are not wanted here.
bool StartsWithNoCase(const char* text, const char* tag) {
  // The tag must be lowercase. A shorter text stops the loop at its NUL, which never equals a tag
  // character.
  for (; *tag; text++, tag++) {
    char c = *text;
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
    if (c != *tag) return false;
  }
  return true;
}

const char* FindNoCase(const char* text, const char* tag) {
  for (; *text; text++) {
    if (StartsWithNoCase(text, tag)) return text;
  }
  return nullptr;
}

// Appends into a fixed buffer, cutting what does not fit (one byte stays
// for the terminator).
struct BoundedWriter {
  char* out;
  size_t capacity;
  size_t length;

  // Each character is kept only while a byte stays free for Finish's terminator; capacity 0 writes
  // nothing at all.
  void Put(char c) {
    if (length + 1 < capacity) out[length++] = c;
  }
  void Put(const char* s) {
    while (*s) Put(*s++);
  }
  void Finish() {
    if (capacity) out[length] = 0;
  }
};

const char kStyle[] = "<style>body{font-family:\"Arial\";font-size:12;}</style>";
const char kCharsetHead[] =
    "<head><meta http-equiv=\"content-type\" content=\"text/html; charset=";
const char kCharsetTail[] = "utf-8\"></head>";

}  // namespace

// True for "</" followed by '>' at most 19 characters after the '<': "</p>" matches, "< /p>" does
// not.
bool LooksLikeHtml(const char* text) {
  for (const char* p = text; *p; p++) {
    if (p[0] != '<' || p[1] != '/') continue;
    for (int i = 2; i <= 19 && p[i]; i++) {
      if (p[i] == '>') return true;
    }
  }
  return false;
}

// Each input byte can become "&nbsp;" (6 bytes), plus room for kStyle; 0 means the size would
// overflow, and callers treat 0 as failure.
size_t HtmlBufferSize(size_t length) {
  if (length > (SIZE_MAX - 256) / 6) return 0;
  return 6 * length + 256;
}

bool PlainToHtml(char* buffer, size_t capacity) {
  size_t n = StrLength(buffer);
  // The output overwrites the buffer it reads, so the input is copied first.
  char* src = static_cast<char*>(MemAlloc(n + 1));
  if (!src) return false;
  memcpy(src, buffer, n + 1);
  BoundedWriter w = {buffer, capacity, 0};
  w.Put(kStyle);
  for (size_t i = 0; i < n;) {
    // src is terminated, so the look-ahead stops at the NUL.
    if (src[i] == '\r' && src[i + 1] == '\n' && src[i + 2] == '\r' && src[i + 3] == '\n') {
      // A blank line: the first break is dropped, each further one is a <br>.
      i += 2;
      while (src[i] == '\r' && src[i + 1] == '\n') {
        w.Put("<br>");
        i += 2;
      }
      continue;
    }
    // Only the second and later spaces of a run become "&nbsp;": "a   b" turns into "a
    // &nbsp;&nbsp;b". A lone "\r\n" is copied as it is.
    if (src[i] == ' ' && i > 0 && src[i - 1] == ' ') {
      w.Put("&nbsp;");
    } else {
      w.Put(src[i]);
    }
    i++;
  }
  w.Finish();
  MemFree(src);
  return true;
}

char* HtmlToPlain(const char* text) {
  size_t n = StrLength(text);
  // Every rule emits at most as many bytes as it consumes.
  char* out = static_cast<char*>(MemAlloc(n + 1));
  if (!out) return nullptr;
  bool html = LooksLikeHtml(text);
  size_t o = 0;
  const char* p = text;
  while (*p) {
    char c = *p;
    // "</p>" gives two breaks and "<br>" one, then the whole tag is skipped; an unclosed tag or
    // style block runs to the end of the text.
    if (c == '<') {
      if (StartsWithNoCase(p, "</p>")) {
        memcpy(out + o, "\r\n\r\n", 4);
        o += 4;
      } else if (StartsWithNoCase(p, "<br>")) {
        memcpy(out + o, "\r\n", 2);
        o += 2;
      }
      const char* end;
      if (StartsWithNoCase(p, "<style>")) {
        end = FindNoCase(p + 7, "</style>");
        p = end ? end + 8 : p + StrLength(p);
      } else {
        end = StrFind(p, '>');
        p = end ? end + 1 : p + StrLength(p);
      }
      continue;
    }
    p++;
    bool endsWithSpace = o > 0 && out[o - 1] == ' ';
    // In HTML, line breaks are spaces and never add a second space in a row.
    if (html && (c == '\r' || c == '\n')) {
      if (!endsWithSpace) out[o++] = ' ';
      continue;
    }
    // An entity ending in ';' within 19 characters is dropped: "a &nbsp;&nbsp;b" becomes "a b".
    // Without a ';' the '&' is kept.
    if (html && c == '&') {
      const char* semicolon = nullptr;
      for (int i = 0; i < 19 && p[i]; i++) {
        if (p[i] == ';') {
          semicolon = p + i;
          break;
        }
      }
      if (semicolon) {
        p = semicolon + 1;
        continue;
      }
    }
    // Runs of spaces shrink to one, in plain text too.
    if (c == ' ' && endsWithSpace) continue;
    out[o++] = c;
  }
  out[o] = 0;
  return out;
}

char* HtmlTextAsPlain(const char* text) {
  size_t n = StrLength(text);
  size_t size = HtmlBufferSize(n);
  // The copy gets HtmlBufferSize room because PlainToHtml grows the text in place; the result
  // comes from MemAlloc or is null.
  char* buffer = size ? static_cast<char*>(MemAlloc(size)) : nullptr;
  if (!buffer) return nullptr;
  memcpy(buffer, text, n + 1);
  char* plain = nullptr;
  if (LooksLikeHtml(buffer) || PlainToHtml(buffer, size)) plain = HtmlToPlain(buffer);
  MemFree(buffer);
  return plain;
}

size_t ComposeHtmlDocument(const char* text, bool charsetHeader, char* buffer, size_t capacity,
                           size_t* charsetAt) {
  BoundedWriter w = {buffer, capacity, 0};
  *charsetAt = 0;
  w.Put("<html>");
  if (charsetHeader) {
    w.Put(kCharsetHead);
    *charsetAt = w.length;
    w.Put(kCharsetTail);
  }
  const char* body = text;
  while (*body == ' ') body++;
  if (StartsWithNoCase(body, "<html>")) {
    w.Put(body + 6);
  } else {
    w.Put(text);
    w.Put("</html>");
  }
  w.Finish();
  // The original text is tested, because the "</html>" just added would make every buffer look
  // like HTML.
  if (LooksLikeHtml(text)) return w.length;
  if (!PlainToHtml(buffer, capacity)) return 0;
  // The style prefix moved the header along.
  if (charsetHeader) *charsetAt += sizeof(kStyle) - 1;
  return StrLength(buffer);
}
