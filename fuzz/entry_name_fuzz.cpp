// Stored names through the cleanup every entry name gets before anything is
// created (SafeRelativePath, then MakeEntryNameSafe), in the 8-bit and the
// UTF-16 form. Property: whatever the bytes, the result is a relative path
// of plain components below the destination. It never starts with a
// separator, never holds an empty, "." or ".." component, and under the
// Windows rules has no ':' and no component that the system would trim to
// one of those (trailing dots and blanks).
//
// Input: byte 0 picks the form (bit 0: UTF-16, bit 1: Windows rules, bit 2:
// a double-byte code page for the 8-bit form); the rest is the name (UTF-16
// little-endian for the wide form), cut at the first zero unit.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "platform/paths.h"
#include "platform/strings.h"

namespace {

template <typename Ch>
bool IsSeparatorUnit(Ch c) {
  return c == Ch('\\') || c == Ch('/');
}

// Checks one component [c, c + n).
template <typename Ch>
void CheckComponent(const Ch* c, size_t n, bool windowsRules) {
  if (n == 0) abort();  // empty: a leading, doubled or trailing separator
  size_t kept = n;
  if (windowsRules) {
    while (kept > 0 && (c[kept - 1] == Ch('.') || c[kept - 1] == Ch(' '))) kept--;
    if (kept == 0) abort();  // the system would trim it to nothing, "." or ".."
  }
  bool dots = true;
  for (size_t i = 0; i < kept; i++) dots = dots && c[i] == Ch('.');
  if (dots && kept <= 2) abort();
}

// Components as the system splits them: the 8-bit form character by
// character in a double-byte code page (a trail byte is never a separator),
// otherwise unit by unit.
template <typename Ch>
void CheckPath(const Ch* name, bool windowsRules) {
  size_t length = 0;
  while (name[length]) length++;
  if (length == 0) return;  // nothing left: the entry is skipped
  if (length >= size_t(kNameSize)) abort();
  const Ch* start = name;
  const Ch* p = name;
  while (true) {
    if (*p == 0 || IsSeparatorUnit(*p)) {
      CheckComponent(start, size_t(p - start), windowsRules);
      if (*p == 0) break;
      start = p + 1;
    }
    if (windowsRules && *p == Ch(':')) abort();
    if (sizeof(Ch) == 1 && IsDbcsMode() && *p) {
      p = reinterpret_cast<const Ch*>(CharNextAnsi(reinterpret_cast<const char*>(p)));
    } else {
      p++;
    }
  }
}

// The code page for one input; the caller's table is put back afterwards
// (the replay test runs every target in one process).
void SetDoubleByte(bool on) {
  for (int b = 0; b < 256; b++) g_dbcs.charLength[b] = on && b >= 0x81 && b <= 0xFE ? 2 : 1;
  g_dbcs.multiByte = on;
  g_dbcs.trailMin = 0x40;
  g_dbcs.trailMax = 0xFE;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const bool wide = data[0] & 1;
  const bool windowsRules = (data[0] & 2) != 0;
  const DbcsTable saved = g_dbcs;
  SetDoubleByte(!wide && (data[0] & 4));
  data++;
  size--;
  if (wide) {
    char16_t name[kNameSize];
    size_t n = 0;
    for (; n + 1 < size_t(kNameSize) && 2 * n + 1 < size; n++) {
      name[n] = char16_t(data[2 * n] | data[2 * n + 1] << 8);
      if (!name[n]) break;
    }
    name[n] = 0;
    char16_t safe[kNameSize];
    SafeRelativePathW(name, safe);
    if (MakeEntryNameSafeW(safe, windowsRules)) CheckPath(safe, windowsRules);
  } else {
    char name[kNameSize];
    size_t n = size < size_t(kNameSize) - 1 ? size : size_t(kNameSize) - 1;
    memcpy(name, data, n);
    name[n] = 0;
    char safe[kNameSize];
    SafeRelativePath(name, safe);
    if (MakeEntryNameSafe(safe, windowsRules)) CheckPath(safe, windowsRules);
  }
  g_dbcs = saved;
  return 0;
}
