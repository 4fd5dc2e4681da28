// Character sets through the ANSI and OEM code pages of the system.
#include <windows.h>
#include <stdio.h>

#include "platform/strings.h"

void InitDbcsTable() {
  for (int b = 0; b < 256; b++) {
    g_dbcs.charLength[b] = IsDBCSLeadByte(static_cast<BYTE>(b)) ? 2 : 1;
  }
  CPINFO info;
  g_dbcs.multiByte = GetCPInfo(CP_ACP, &info) && info.MaxCharSize > 1;
  // Trail bytes of the double-byte code pages start at 0x40: '/', '.' and
  // ':' never are one ('\' is, and the system reads it as part of the pair).
  g_dbcs.trailMin = 0x40;
  g_dbcs.trailMax = 0xFE;
}

int FormatTextV(char* buf, size_t size, const char* format, va_list args) {
  if (size == 0) return 0;
  // msvcrt's formatter: the C library's own one would pull in a second
  // printf implementation.
  int n = _vsnprintf(buf, size - 1, format, args);
  if (n < 0 || static_cast<size_t>(n) >= size - 1) n = static_cast<int>(size - 1);
  buf[n] = 0;
  return n;
}

void OemToAnsi(const char* src, char* dst) {
  // OemToCharBuffA stops at the count, so bound it to the name size.
  size_t len = StrLength(src);
  if (len >= static_cast<size_t>(kNameSize)) len = kNameSize - 1;
  OemToCharBuffA(src, dst, static_cast<DWORD>(len));
  dst[len] = 0;
}

const char* OemToAnsi(const char* src) {
  static char buffer[kNameSize];
  OemToAnsi(src, buffer);
  return buffer;
}

char OemCharUpper(char c) {
  char s[2] = {c, 0};
  OemToCharBuffA(s, s, 1);
  CharUpperA(s);
  CharToOemBuffA(s, s, 1);
  return s[0];
}

bool AnsiToWide(const char* src, char16_t* dst, size_t limitUnits) {
  return MultiByteToWideChar(CP_ACP, 0, src, -1, reinterpret_cast<wchar_t*>(dst),
                             static_cast<int>(limitUnits)) != 0;
}

bool WideToAnsi(const char16_t* src, char* dst, size_t limitBytes) {
  return WideCharToMultiByte(CP_ACP, 0, reinterpret_cast<const wchar_t*>(src), -1, dst,
                             static_cast<int>(limitBytes), nullptr, nullptr) != 0;
}

static int CompareResult(int r) {
  // CSTR_LESS_THAN 1, CSTR_EQUAL 2, CSTR_GREATER_THAN 3 (0: failure, treat
  // as different).
  return r == CSTR_EQUAL ? 0 : (r == CSTR_GREATER_THAN ? 1 : -1);
}

int CompareNoCase(const char* a, const char* b) {
  return CompareResult(
      CompareStringA(LOCALE_USER_DEFAULT, NORM_IGNORECASE | SORT_STRINGSORT, a, -1, b, -1));
}

int CompareNoCaseN(const char* a, const char* b, size_t n) {
  // The count must not run past a terminator.
  size_t la = 0, lb = 0;
  while (la < n && a[la]) la++;
  while (lb < n && b[lb]) lb++;
  return CompareResult(CompareStringA(LOCALE_USER_DEFAULT, NORM_IGNORECASE | SORT_STRINGSORT, a,
                                      static_cast<int>(la), b, static_cast<int>(lb)));
}
