// Strings, character sets and the small text runtime of the module.
//
// Text is held in fixed buffers of 8-bit characters in the system's ANSI code
// page (UTF-8 on Linux, which stands in for both the ANSI and the OEM code
// page there). UTF-16 text is char16_t everywhere; win32 code casts it to
// wchar_t at the system-call boundary.
//
// ANSI strings are walked with CharNextAnsi where the code page is a
// multi-byte one, so that a trail byte is never taken for a separator.
#pragma once

#include <stdarg.h>

#include "base/base.h"

// Buffer sizes used throughout: names and paths, script lines and formatted
// messages, string-table texts.
constexpr int kNameSize = 1024;
constexpr int kLineSize = 4096;
constexpr int kTextSize = 256;

// ---- 8-bit strings and memory (byte-wise) ---------------------------------

size_t StrLength(const char* s);
// Copies up to and including the terminator; returns the terminator in dst.
char* StrCopy(char* dst, const char* src);
// Copies at most n bytes and stops after a terminator; when src is n bytes or
// longer, no terminator is written.
void StrCopyN(char* dst, const char* src, size_t n);
// Copies and always terminates within size bytes (size > 0). Returns dst.
char* StrCopyBounded(char* dst, const char* src, size_t size);
char* StrAppend(char* dst, const char* src);
// Appends within a buffer of size bytes, always terminating.
char* StrAppendBounded(char* dst, const char* src, size_t size);
char* StrFind(const char* s, char c);
char* StrFindLast(const char* s, char c);
char* StrFindAny(const char* s, const char* set);
// 0 when equal, -1 when different (no ordering).
int StringsEqual(const char* a, const char* b);
int StringsEqualN(const char* a, const char* b, size_t n);
int MemCompare(const void* a, const void* b, size_t n);
inline bool IsDigit(char c) { return c >= '0' && c <= '9'; }
// Decimal digits from the start up to the first non-digit; no sign, no
// spaces, no overflow check. "12x" -> 12, "x12" -> 0.
int32 StrToInt(const char* s);

// printf-style formatting ("%s", "%d", "%u", "%x", "%c", widths) into a
// buffer of size bytes, always terminated and cut to fit. Returns the length
// of the result. No 64-bit or floating-point conversions.
int FormatText(char* buf, size_t size, const char* format, ...);
int FormatTextV(char* buf, size_t size, const char* format, va_list args);

// ---- UTF-16 strings -------------------------------------------------------

size_t WStrLength(const char16_t* s);
// Note: returns the position after the copied terminator.
char16_t* WStrCopy(char16_t* dst, const char16_t* src);
void WStrCopyN(char16_t* dst, const char16_t* src, size_t n);
char16_t* WStrCopyBounded(char16_t* dst, const char16_t* src, size_t size);
char16_t* WStrAppend(char16_t* dst, const char16_t* src);
char16_t* WStrFind(const char16_t* s, char16_t c);
char16_t* WStrFindLast(const char16_t* s, char16_t c);
char16_t* WStrFindAny(const char16_t* s, const char16_t* set);
int WStringsEqual(const char16_t* a, const char16_t* b);
int32 WStrToInt(const char16_t* s);

// A name for a terminal or a message line: every C0 control and DEL becomes
// "\xNN", so that no stored name can move the cursor, recolour or retitle
// the console. Cut at a whole escape when dst is too small.
void EscapeControls(const char* src, char* dst, size_t size);

// ---- Multi-byte walking ---------------------------------------------------

// Filled once at start-up by InitDbcsTable. charLength[b] is the number of
// bytes of a character whose first byte is b: 2 for a lead byte of a
// double-byte code page; 2..4 for UTF-8 lead bytes on Linux; 1 otherwise.
// A byte outside [trailMin, trailMax] is never taken as a trail byte, so a
// lead byte can never hide a separator, a dot or the terminator behind it.
struct DbcsTable {
  uint8 charLength[256];
  bool multiByte;  // the ANSI code page has characters longer than a byte
  uint8 trailMin;
  uint8 trailMax;
};
extern DbcsTable g_dbcs;

void InitDbcsTable();  // platform half
inline bool IsDbcsMode() { return g_dbcs.multiByte; }
inline bool IsLeadByte(uint8 b) { return g_dbcs.charLength[b] > 1; }

// One character forward; never moves past the terminator (a lead byte
// followed by the terminator steps only onto the terminator).
const char* CharNextAnsi(const char* p);
inline char* CharNextAnsi(char* p) {
  return const_cast<char*>(CharNextAnsi(static_cast<const char*>(p)));
}
// Like StrFind/StrFindLast, but the bytes of a multi-byte character are never
// examined. Meant for DBCS mode.
char* StrFindDbcs(const char* s, char c);
char* StrFindLastDbcs(const char* s, char c);
// The DBCS form in DBCS mode, the plain form otherwise.
inline char* StrFindAnsi(const char* s, char c) {
  return IsDbcsMode() ? StrFindDbcs(s, c) : StrFind(s, c);
}
inline char* StrFindLastAnsi(const char* s, char c) {
  return IsDbcsMode() ? StrFindLastDbcs(s, c) : StrFindLast(s, c);
}

// ---- Character sets and case (platform halves) ----------------------------

// <windows.h> defines OemToAnsi as a macro for its own conversion; ours is
// the function below (win32 files include <windows.h> first).
#ifdef OemToAnsi
#undef OemToAnsi
#endif
// OEM -> ANSI of a string into dst (dst may be src; at most kNameSize bytes).
void OemToAnsi(const char* src, char* dst);
// The same into a static buffer that the next call overwrites.
const char* OemToAnsi(const char* src);
// One OEM character, upper-cased through the ANSI code page.
char OemCharUpper(char c);

// ANSI <-> UTF-16 through the system, terminator included. False when the
// system reports failure (for example a destination that is too small).
bool AnsiToWide(const char* src, char16_t* dst, size_t limitUnits);
bool WideToAnsi(const char16_t* src, char* dst, size_t limitBytes);
// UTF-8 <-> UTF-16, our own code (works on every system). Invalid input
// bytes become U+FFFD; false when dst is too small (dst is then terminated
// within the limit).
bool Utf8ToWide(const char* src, char16_t* dst, size_t limitUnits);
bool WideToUtf8(const char16_t* src, char* dst, size_t limitBytes);

// Little-endian byte pairs <-> UTF-16 units, up to and including the first 0
// unit or the limit (in units).
void WideToBytesLE(const char16_t* src, uint8* dst, size_t limit);
void BytesLEToWide(const uint8* src, char16_t* dst, size_t limit);

// Case-insensitive compare: -1, 0, 1. Windows: the user's locale with the
// string-sort flag; Linux: our own case folding over UTF-8 code points.
int CompareNoCase(const char* a, const char* b);
int CompareNoCaseN(const char* a, const char* b, size_t n);
