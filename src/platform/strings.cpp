/*
 * Portable string helpers for 8-bit, UTF-16 and little-endian byte-pair buffers, plus the shared
 * g_dbcs table that tells how many bytes an 8-bit character takes. The plain copy, find and
 * compare routines work one byte or unit at a time. CharNextAnsi and the Dbcs finders step whole
 * characters through g_dbcs, so a trail byte is never matched as the searched character.
 * Utf8ToWide and WideToUtf8 replace malformed input with U+FFFD. When the limit is too small, they
 * return false with the output still terminated. The equality helpers return 0 for equal and -1
 * otherwise, never an ordering.
 */
#include "platform/strings.h"

// Default table read by CharNextAnsi and the Dbcs finders. The POSIX InitDbcsTable rewrites every
// entry and the three trailing fields.
DbcsTable g_dbcs = {
    {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
     1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
     1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
     1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
     1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
     1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
     1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
     1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1},
    false, 0x40, 0xFE};

// ---- 8-bit ----------------------------------------------------------------

size_t StrLength(const char* s) {
  const char* p = s;
  while (*p) p++;
  return static_cast<size_t>(p - s);
}

char* StrCopy(char* dst, const char* src) {
  while ((*dst = *src++) != 0) dst++;
  return dst;
}

void StrCopyN(char* dst, const char* src, size_t n) {
  for (; n > 0; n--) {
    // Stops after copying the terminator, or after n bytes; in the latter case dst is not
    // terminated.
    if ((*dst++ = *src++) == 0) break;
  }
}

char* StrCopyBounded(char* dst, const char* src, size_t size) {
  size_t i = 0;
  // At most size - 1 bytes are copied and the result is always terminated. With size 0, nothing is
  // written.
  for (; i + 1 < size && src[i]; i++) dst[i] = src[i];
  if (size) dst[i] = 0;
  return dst;
}

char* StrAppend(char* dst, const char* src) {
  StrCopy(dst + StrLength(dst), src);
  return dst;
}

char* StrAppendBounded(char* dst, const char* src, size_t size) {
  size_t len = StrLength(dst);
  // If dst already fills size bytes or more, dst is left unchanged.
  if (len < size) StrCopyBounded(dst + len, src, size - len);
  return dst;
}

char* StrFind(const char* s, char c) {
  for (;; s++) {
    // The match is tested before the end test, so searching for 0 returns the terminator's
    // position.
    if (*s == c) return const_cast<char*>(s);
    if (!*s) return nullptr;
  }
}

char* StrFindLast(const char* s, char c) {
  const char* found = nullptr;
  for (;; s++) {
    // Keeps overwriting found, so the last match wins. Searching for 0 returns the terminator.
    if (*s == c) found = s;
    if (!*s) return const_cast<char*>(found);
  }
}

char* StrFindAny(const char* s, const char* set) {
  for (; *s; s++) {
    for (const char* c = set; *c; c++) {
      if (*s == *c) return const_cast<char*>(s);
    }
  }
  return nullptr;
}

int StringsEqual(const char* a, const char* b) {
  for (;; a++, b++) {
    // Returns -1 at the first different byte and 0 when both end together; the result carries no
    // ordering.
    if (*a != *b) return -1;
    if (!*a) return 0;
  }
}

int StringsEqualN(const char* a, const char* b, size_t n) {
  for (; n > 0; n--, a++, b++) {
    if (*a != *b) return -1;
    if (!*a) return 0;
  }
  // The first n bytes match, or both strings ended before n.
  return 0;
}

int MemCompare(const void* a, const void* b, size_t n) {
  return memcmp(a, b, n) == 0 ? 0 : -1;
}

int32 StrToInt(const char* s) {
  uint32 v = 0;  // unsigned: overflow wraps instead of being undefined
  // Reading stops at the first non-digit, and no sign is accepted. For example, "4294967297" wraps
  // to 1.
  for (; IsDigit(*s); s++) v = v * 10 + static_cast<uint32>(*s - '0');
  return static_cast<int32>(v);
}

int FormatText(char* buf, size_t size, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int n = FormatTextV(buf, size, format, args);
  va_end(args);
  return n;
}

// ---- UTF-16 ---------------------------------------------------------------

size_t WStrLength(const char16_t* s) {
  const char16_t* p = s;
  while (*p) p++;
  return static_cast<size_t>(p - s);
}

char16_t* WStrCopy(char16_t* dst, const char16_t* src) {
  // The pointer returned is one past the copied terminator.
  while ((*dst++ = *src++) != 0) {
  }
  return dst;
}

void WStrCopyN(char16_t* dst, const char16_t* src, size_t n) {
  for (; n > 0; n--) {
    if ((*dst++ = *src++) == 0) break;
  }
}

char16_t* WStrCopyBounded(char16_t* dst, const char16_t* src, size_t size) {
  size_t i = 0;
  for (; i + 1 < size && src[i]; i++) dst[i] = src[i];
  if (size) dst[i] = 0;
  return dst;
}

char16_t* WStrAppend(char16_t* dst, const char16_t* src) {
  WStrCopy(dst + WStrLength(dst), src);
  return dst;
}

char16_t* WStrFind(const char16_t* s, char16_t c) {
  for (;; s++) {
    if (*s == c) return const_cast<char16_t*>(s);
    if (!*s) return nullptr;
  }
}

char16_t* WStrFindLast(const char16_t* s, char16_t c) {
  const char16_t* found = nullptr;
  for (;; s++) {
    if (*s == c) found = s;
    if (!*s) return const_cast<char16_t*>(found);
  }
}

char16_t* WStrFindAny(const char16_t* s, const char16_t* set) {
  for (; *s; s++) {
    for (const char16_t* c = set; *c; c++) {
      if (*s == *c) return const_cast<char16_t*>(s);
    }
  }
  return nullptr;
}

int WStringsEqual(const char16_t* a, const char16_t* b) {
  for (;; a++, b++) {
    if (*a != *b) return -1;
    if (!*a) return 0;
  }
}

int32 WStrToInt(const char16_t* s) {
  uint32 v = 0;
  // Same rule as StrToInt: digits only, no sign, and overflow wraps.
  for (; *s >= u'0' && *s <= u'9'; s++) v = v * 10 + static_cast<uint32>(*s - u'0');
  return static_cast<int32>(v);
}

// ---- Multi-byte walking ---------------------------------------------------

const char* CharNextAnsi(const char* p) {
  // At the terminator the pointer does not move, so callers looping on it must test for 0
  // themselves.
  if (!*p) return p;
  // The lead byte's table entry gives the character's total length in bytes, itself included.
  int n = g_dbcs.charLength[static_cast<uint8>(*p)];
  p++;
  // A character cut short by the terminator or by a byte that cannot be a
  // trail byte ends there; that byte starts the next character.
  while (--n > 0) {
    uint8 b = static_cast<uint8>(*p);
    if (b < g_dbcs.trailMin || b > g_dbcs.trailMax) break;
    p++;
  }
  return p;
}

char* StrFindDbcs(const char* s, char c) {
  for (;; s = CharNextAnsi(s)) {
    if (*s == c) return const_cast<char*>(s);
    if (!*s) return nullptr;
  }
}

char* StrFindLastDbcs(const char* s, char c) {
  const char* found = nullptr;
  for (;; s = CharNextAnsi(s)) {
    if (*s == c) found = s;
    if (!*s) return const_cast<char*>(found);
  }
}

// ---- UTF-8 ----------------------------------------------------------------

bool Utf8ToWide(const char* src, char16_t* dst, size_t limitUnits) {
  // A zero limit leaves no room even for the terminator, so nothing is written.
  if (limitUnits == 0) return false;
  const uint8* s = reinterpret_cast<const uint8*>(src);
  size_t out = 0;
  for (;;) {
    uint32 c = *s++;
    if (c == 0) break;
    if (c >= 0x80) {
      int extra;
      uint32 min;
      // C0 and C1 are left out, because they could only start overlong two-byte forms. For
      // example, C3 A9 gives (0x03 << 6) | 0x29 = 0xE9.
      if (c >= 0xC2 && c <= 0xDF) {
        extra = 1, min = 0x80, c &= 0x1F;
      } else if (c >= 0xE0 && c <= 0xEF) {
        extra = 2, min = 0x800, c &= 0x0F;
      } else if (c >= 0xF0 && c <= 0xF4) {
        extra = 3, min = 0x10000, c &= 0x07;
      } else {
        extra = 0, min = 0, c = 0xFFFD;
      }
      for (int i = 0; i < extra; i++) {
        if ((*s & 0xC0) != 0x80) {
          // The bad byte is not consumed, so it starts the next character. For example, E2 41
          // gives U+FFFD followed by 'A'.
          c = 0xFFFD;  // truncated sequence; the byte is looked at again
          extra = 0;
          break;
        }
        c = (c << 6) | (*s++ & 0x3F);
      }
      // Overlong forms, values past U+10FFFF and encoded surrogates become U+FFFD. For example, E0
      // 80 80 decodes to 0, below min 0x800.
      if (extra && (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))) c = 0xFFFD;
    }
    if (c >= 0x10000) {
      // A pair needs two units plus room for the terminator; a shortfall ends the output there.
      if (limitUnits - out < 3) {
        dst[out] = 0;
        return false;
      }
      c -= 0x10000;
      dst[out++] = static_cast<char16_t>(0xD800 + (c >> 10));
      dst[out++] = static_cast<char16_t>(0xDC00 + (c & 0x3FF));
    } else {
      // One unit plus the terminator must fit.
      if (limitUnits - out < 2) {
        dst[out] = 0;
        return false;
      }
      dst[out++] = static_cast<char16_t>(c);
    }
  }
  dst[out] = 0;
  return true;
}

bool WideToUtf8(const char16_t* src, char* dst, size_t limitBytes) {
  if (limitBytes == 0) return false;
  size_t out = 0;
  for (;;) {
    uint32 c = *src++;
    if (c == 0) break;
    // A high surrogate counts as paired only when the very next unit is a low one. In every other
    // case, a lone surrogate becomes U+FFFD.
    if (c >= 0xD800 && c <= 0xDBFF && *src >= 0xDC00 && *src <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (*src++ - 0xDC00);
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;  // unpaired surrogate
    }
    uint8 bytes[4];
    int n;
    if (c < 0x80) {
      bytes[0] = static_cast<uint8>(c), n = 1;
    } else if (c < 0x800) {
      bytes[0] = static_cast<uint8>(0xC0 | (c >> 6));
      bytes[1] = static_cast<uint8>(0x80 | (c & 0x3F));
      n = 2;
    } else if (c < 0x10000) {
      bytes[0] = static_cast<uint8>(0xE0 | (c >> 12));
      bytes[1] = static_cast<uint8>(0x80 | ((c >> 6) & 0x3F));
      bytes[2] = static_cast<uint8>(0x80 | (c & 0x3F));
      n = 3;
    } else {
      bytes[0] = static_cast<uint8>(0xF0 | (c >> 18));
      bytes[1] = static_cast<uint8>(0x80 | ((c >> 12) & 0x3F));
      bytes[2] = static_cast<uint8>(0x80 | ((c >> 6) & 0x3F));
      bytes[3] = static_cast<uint8>(0x80 | (c & 0x3F));
      n = 4;
    }
    // The test uses <= so the terminator always fits after the n bytes. For example, U+20AC
    // becomes E2 82 AC and needs 4 free bytes.
    if (limitBytes - out <= static_cast<size_t>(n)) {
      dst[out] = 0;
      return false;
    }
    for (int i = 0; i < n; i++) dst[out++] = static_cast<char>(bytes[i]);
  }
  dst[out] = 0;
  return true;
}

// ---- Byte pairs -----------------------------------------------------------

void WideToBytesLE(const char16_t* src, uint8* dst, size_t limit) {
  // limit counts units, not bytes; dst needs 2 × limit bytes. The terminator's pair is written
  // too, and the copy stops after it.
  for (size_t i = 0; i < limit; i++) {
    char16_t c = src[i];
    dst[2 * i] = static_cast<uint8>(c);
    dst[2 * i + 1] = static_cast<uint8>(c >> 8);
    if (c == 0) break;
  }
}

void BytesLEToWide(const uint8* src, char16_t* dst, size_t limit) {
  for (size_t i = 0; i < limit; i++) {
    // The low byte comes first. For example, bytes 41 00 give u'A'.
    char16_t c = static_cast<char16_t>(src[2 * i] | (src[2 * i + 1] << 8));
    dst[i] = c;
    if (c == 0) break;
  }
}

void EscapeControls(const char* src, char* dst, size_t size) {
  if (size == 0) return;
  static const char kHex[] = "0123456789ABCDEF";
  size_t o = 0;
  for (const uint8* p = reinterpret_cast<const uint8*>(src); *p; p++) {
    if (*p < 0x20 || *p == 0x7F) {
      // An escape takes 4 bytes and must leave room for the terminator. An escape that does not
      // fit ends the output rather than being split.
      if (o + 4 >= size) break;
      dst[o++] = '\\';
      dst[o++] = 'x';
      dst[o++] = kHex[*p >> 4];
      dst[o++] = kHex[*p & 15];
    } else {
      if (o + 1 >= size) break;
      dst[o++] = char(*p);
    }
  }
  // Output that is cut short still ends in a terminator, because each step kept one byte free.
  dst[o] = 0;
}
