// Linux stand-in for the system's character sets: UTF-8 is both the ANSI and
// the OEM code page, so OEM<->ANSI is a copy and ANSI<->UTF-16 is UTF-8.
#include <stdio.h>

#include "platform/strings.h"

void InitDbcsTable() {
  for (int b = 0; b < 256; b++) {
    uint8 n = 1;
    if (b >= 0xC2 && b <= 0xDF) n = 2;
    else if (b >= 0xE0 && b <= 0xEF) n = 3;
    else if (b >= 0xF0 && b <= 0xF4) n = 4;
    g_dbcs.charLength[b] = n;
  }
  g_dbcs.multiByte = true;
  g_dbcs.trailMin = 0x80;
  g_dbcs.trailMax = 0xBF;
}

int FormatTextV(char* buf, size_t size, const char* format, va_list args) {
  if (size == 0) return 0;
  int n = vsnprintf(buf, size, format, args);
  if (n < 0) {
    buf[0] = 0;
    return 0;
  }
  if (static_cast<size_t>(n) >= size) n = static_cast<int>(size - 1);
  return n;
}

void OemToAnsi(const char* src, char* dst) {
  if (dst != src) StrCopyBounded(dst, src, kNameSize);
}

const char* OemToAnsi(const char* src) {
  static char buffer[kNameSize];
  OemToAnsi(src, buffer);
  return buffer;
}

char OemCharUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

bool AnsiToWide(const char* src, char16_t* dst, size_t limitUnits) {
  return Utf8ToWide(src, dst, limitUnits);
}

bool WideToAnsi(const char16_t* src, char* dst, size_t limitBytes) {
  return WideToUtf8(src, dst, limitBytes);
}

namespace {

// Next code point of a UTF-8 string (invalid bytes stand for themselves).
uint32 NextCodePoint(const char*& p, const char* end) {
  const uint8* s = reinterpret_cast<const uint8*>(p);
  uint32 c = *s;
  int n = g_dbcs.charLength[c];
  if (n == 1 || end - p < n) {
    p++;
    return c;
  }
  uint32 v = c & (0x7F >> n);
  for (int i = 1; i < n; i++) {
    if ((s[i] & 0xC0) != 0x80) {
      p++;
      return c;
    }
    v = (v << 6) | (s[i] & 0x3F);
  }
  p += n;
  return v;
}

// Simple case folding for the scripts a file name is likely to use: Latin
// (ASCII, Latin-1, Latin Extended-A), Greek and Cyrillic.
uint32 FoldCase(uint32 c) {
  if (c >= 'A' && c <= 'Z') return c + 32;
  if (c < 0xC0) return c;
  if ((c >= 0xC0 && c <= 0xDE && c != 0xD7)) return c + 32;
  if (c >= 0x100 && c <= 0x17F) {
    if (c == 0x178) return 0xFF;
    if (c == 0x130 || c == 0x131 || c == 0x138 || c == 0x149 || c == 0x17F) return c;
    bool evenUpper = (c < 0x139) || (c >= 0x14A && c < 0x179);
    if (evenUpper) return (c & 1) ? c : c + 1;
    return (c & 1) ? c + 1 : c;
  }
  if (c >= 0x391 && c <= 0x3AB && c != 0x3A2) return c + 32;
  if (c >= 0x410 && c <= 0x42F) return c + 32;
  if (c >= 0x400 && c <= 0x40F) return c + 80;
  return c;
}

int Compare(const char* a, const char* aEnd, const char* b, const char* bEnd) {
  while (a < aEnd && b < bEnd) {
    uint32 ca = FoldCase(NextCodePoint(a, aEnd));
    uint32 cb = FoldCase(NextCodePoint(b, bEnd));
    if (ca != cb) return ca < cb ? -1 : 1;
  }
  if (a < aEnd) return 1;
  if (b < bEnd) return -1;
  return 0;
}

}  // namespace

int CompareNoCase(const char* a, const char* b) {
  return Compare(a, a + StrLength(a), b, b + StrLength(b));
}

int CompareNoCaseN(const char* a, const char* b, size_t n) {
  size_t la = 0, lb = 0;
  while (la < n && a[la]) la++;
  while (lb < n && b[lb]) lb++;
  return Compare(a, a + la, b, b + lb);
}
