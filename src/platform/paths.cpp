#include "platform/paths.h"

namespace {

// Walks one character of an ANSI string (DBCS-aware).
inline const char* Next(const char* p) { return CharNextAnsi(p); }

inline char AsciiUpper(char c) { return (c >= 'a' && c <= 'z') ? char(c - 32) : c; }

}  // namespace

const char* PathNamePart(const char* path) {
  const char* name = path;
  bool sawSeparator = false;
  for (const char* p = path; *p; p = Next(p)) {
    if (IsPathSeparator(uint8(*p))) {
      name = p + 1;
      sawSeparator = true;
    }
  }
  if (!sawSeparator && path[0] && !IsLeadByte(uint8(path[0])) && IsDriveColon(uint8(path[1])))
    return path + 2;
  return name;
}

const char16_t* PathNamePartW(const char16_t* path) {
  const char16_t* name = path;
  bool sawSeparator = false;
  for (const char16_t* p = path; *p; p++) {
    if (IsPathSeparator(*p)) {
      name = p + 1;
      sawSeparator = true;
    }
  }
  if (!sawSeparator && path[0] && IsDriveColon(path[1])) return path + 2;
  return name;
}

const char* PathExtension(const char* path) {
  return StrFindLastAnsi(PathNamePart(path), '.');
}

bool PathHasExtension(const char* path, const char* ext) {
  const char* dot = PathExtension(path);
  return dot != nullptr && CompareNoCase(dot + 1, ext) == 0;
}

bool PathHasWildcards(const char* name, const char16_t* wideName) {
  if (wideName && *wideName) return WStrFindAny(wideName, u"*?") != nullptr;
  return name && StrFindAny(name, "*?") != nullptr;
}

void PathDirectoryPart(const char* path, char* buffer, size_t size) {
  size_t n = size_t(PathNamePart(path) - path);
  if (size == 0) return;
  if (n >= size) n = size - 1;
  memcpy(buffer, path, n);
  buffer[n] = 0;
}

void PathStripName(char* path) {
  char* q = PathNamePart(path);
  if (q - path >= 2 && (path[1] != ':' || q - path >= 4)) q--;
  *q = 0;
}

bool IsDriveLetterPath(const char* path) {
  char c = OemCharUpper(path[0]);
  return c >= 'A' && c <= 'Z' && path[1] == ':';
}

void PathRoot(const char* path, char* buffer, size_t size) {
  if (size == 0) return;
  buffer[0] = 0;
  if (IsDriveLetterPath(path)) {
    FormatText(buffer, size, "%c:\\", path[0]);
    return;
  }
  if (path[0] != '\\' || path[1] != '\\') return;
  const char* server = StrFindAnsi(path + 2, '\\');
  if (!server) return;
  const char* share = StrFindAnsi(server + 1, '\\');
  size_t n = share ? size_t(share + 1 - path) : StrLength(path);
  if (n >= size) n = size - 1;
  memcpy(buffer, path, n);
  buffer[n] = 0;
}

bool IsValidFileName(const char* name) {
  if (!*name) return false;
  if (name[1] && StrFind(name + 2, ':')) return false;  // byte-wise
  for (const char* p = name; *p; p = Next(p)) {
    const char* q = Next(p);
    if (q - p == 1 && StrFind("?*<>|\"", *p)) return false;
  }
  return true;
}

void ReplaceInvalidChars(char* name, bool strict) {
  const char* set = strict ? "?*<>|\"" : "?*";
  for (char* p = name; *p; p = CharNextAnsi(p)) {
    char* q = CharNextAnsi(p);
    if (q - p != 1) continue;
    uint8 c = uint8(*p);
    if (StrFind(set, char(c)) || (strict && c < 32) || (c == ':' && p - name >= 2)) *p = '_';
  }
}

char* NormalizeSlashes(const char* source, char* dest, size_t destSize) {
  char* target = const_cast<char*>(source);
  if (dest) {
    if (dest != source) {
      if (StrLength(source) >= destSize) {
        if (destSize) dest[0] = 0;
        return dest;
      }
      StrCopy(dest, source);
    }
    target = dest;
  }
  for (char* p = target; *p; p = CharNextAnsi(p)) {
    if (*p == '/') *p = '\\';
  }
  return target;
}

// Byte-wise on purpose: the steps only ever move the start forward, so a
// trail byte taken for a separator can shorten a name but never let it out.
template <typename Ch>
static const Ch* SafeRelativeStart(const Ch* name) {
  const Ch* start = name;
  // Everything up to the last '\..\' (any mix of separators) goes.
  for (const Ch* p = name; *p; p++) {
    if (IsPathSeparator(p[0]) && p[1] == '.' && p[2] == '.' && IsPathSeparator(p[3]))
      start = p + 4;
  }
  while (*start) {
    const Ch* p = start;
    if (p[1] == ':') p += 2;  // drive prefix ('C:'); p[0] is not 0 here
    if (p[0] == '\\' && p[1] == '\\') {  // '\\server\share\'
      const Ch* server = p + 2;
      while (*server && *server != '\\') server++;
      if (*server) {
        const Ch* share = server + 1;
        while (*share && *share != '\\') share++;
        if (*share) p = share + 1;
      }
    }
    const Ch* s = p;
    for (const Ch* t = p; *t && (IsPathSeparator(*t) || *t == '.'); t++) {
      if (IsPathSeparator(*t)) s = t + 1;
    }
    if (s == start) break;
    start = s;
  }
  return start;
}

const char* SafeRelativePath(const char* name, char* dest) {
  const char* start = SafeRelativeStart(name);
  if (dest) StrCopyBounded(dest, start, kNameSize);
  return start;
}

const char16_t* SafeRelativePathW(const char16_t* name, char16_t* dest) {
  const char16_t* start = SafeRelativeStart(name);
  if (dest) WStrCopyBounded(dest, start, kNameSize);
  return start;
}

namespace {

// Reserved device names, matched against the part of a component before its
// first dot (and before trailing blanks), without regard to ASCII case.
template <typename Ch>
bool IsDeviceName(const Ch* c, size_t n) {
  size_t base = 0;
  while (base < n && c[base] != '.') base++;
  while (base > 0 && c[base - 1] == ' ') base--;
  static const char* const kPlain[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$", "CLOCK$"};
  for (const char* d : kPlain) {
    size_t len = StrLength(d);
    if (len != base) continue;
    size_t i = 0;
    while (i < len && c[i] < 128 && AsciiUpper(char(c[i])) == d[i]) i++;
    if (i == len) return true;
  }
  // COM1-9 and LPT1-9, with the superscript digits 1-3 too (the system
  // reserves those as well): U+00B9, U+00B2, U+00B3 as one UTF-16 unit, as
  // one byte of the Western code page, or as their two UTF-8 bytes.
  auto superscript = [](uint32 u) { return u == 0xB9 || u == 0xB2 || u == 0xB3; };
  uint32 d3 = base > 3 ? uint32(sizeof(Ch) == 1 ? uint8(c[3]) : uint16(c[3])) : 0;
  bool numbered = base == 4 && ((d3 >= '0' && d3 <= '9') || superscript(d3));
  if (sizeof(Ch) == 1 && base == 5 && d3 == 0xC2) numbered = superscript(uint8(c[4]));
  if (numbered) {
    static const char* const kNumbered[] = {"COM", "LPT"};
    for (const char* d : kNumbered) {
      size_t i = 0;
      while (i < 3 && c[i] < 128 && AsciiUpper(char(c[i])) == d[i]) i++;
      if (i == 3) return true;
    }
  }
  return false;
}

inline bool IsForbiddenWindowsChar(uint32 c) {
  return c < 32 || c == ':' || c == '?' || c == '*' || c == '<' || c == '>' || c == '|' ||
         c == '"';
}

// Character steps: DBCS-aware for ANSI, one unit for UTF-16.
inline size_t CharSize(const char* p) { return size_t(CharNextAnsi(p) - p); }
inline size_t CharSize(const char16_t*) { return 1; }

// Last guard, byte-wise: whatever the character set made of the bytes
// before, no component split at either separator may be "." or ".." (with
// Windows rules: dots and blanks alone, which the system trims to that), so
// ".." can never survive as a component.
template <typename Ch>
void NoDotComponents(Ch* s, bool windowsRules) {
  Ch* start = s;
  for (Ch* p = s;; p++) {
    if (*p && !IsPathSeparator(*p)) continue;
    bool dots = false, other = false;
    for (Ch* q = start; q < p; q++) {
      if (*q == '.') dots = true;
      else if (*q != ' ' || !windowsRules) other = true;
    }
    if (dots && !other && (windowsRules || p - start <= 2)) {
      for (Ch* q = start; q < p; q++) {
        if (*q == '.') *q = '_';
      }
    }
    if (!*p) return;
    start = p + 1;
  }
}

template <typename Ch>
bool MakeSafe(Ch* name, bool windowsRules) {
  Ch out[kNameSize];
  size_t o = 0;
  const Ch* p = name;
  while (*p) {
    // One component: [p, e).
    const Ch* e = p;
    while (*e && !IsPathSeparator(*e)) e += CharSize(e);
    size_t n = size_t(e - p);
    if (windowsRules) {
      // '.' and ' ' are never trail bytes, so trimming byte-wise is safe.
      while (n > 0 && (p[n - 1] == '.' || p[n - 1] == ' ')) n--;
    }
    bool dots = (n == 1 && p[0] == '.') || (n == 2 && p[0] == '.' && p[1] == '.');
    if (n > 0 && !dots) {
      bool device = windowsRules && IsDeviceName(p, n);
      size_t need = n + (o ? 1 : 0) + (device ? 1 : 0);
      if (o + need >= kNameSize) break;  // cut at a component boundary
      if (o) out[o++] = '\\';
      if (device) out[o++] = '_';
      for (size_t i = 0; i < n;) {
        size_t step = CharSize(p + i);
        if (step > n - i) step = n - i;
        uint32 c = sizeof(Ch) == 1 ? uint8(p[i]) : uint16(p[i]);
        if (step == 1 && windowsRules && IsForbiddenWindowsChar(c)) {
          out[o++] = '_';
        } else {
          for (size_t k = 0; k < step; k++) out[o++] = p[i + k];
        }
        i += step;
      }
    }
    p = e;
    while (*p && IsPathSeparator(*p)) p++;
  }
  out[o] = 0;
  NoDotComponents(out, windowsRules);
  memcpy(name, out, (o + 1) * sizeof(Ch));
  return o > 0;
}

}  // namespace

bool MakeEntryNameSafe(char* name, bool windowsRules) { return MakeSafe(name, windowsRules); }
bool MakeEntryNameSafeW(char16_t* name, bool windowsRules) { return MakeSafe(name, windowsRules); }

char* FindVolumeNumber(char* name) {
  size_t len = StrLength(name);
  if (len == 0) return name;
  char* e = name + len - 1;
  while (e > name && !IsDigit(*e)) e--;
  char* b = e;
  while (b > name && IsDigit(*b)) b--;
  while (b > name && *b != '.') {
    if (IsDigit(*b)) {
      char* dot = StrFindAnsi(PathNamePart(name), '.');
      return (dot != nullptr && b > dot) ? b : e;
    }
    b--;
  }
  return e;
}

int32 SplitVersionSuffix(char* name, char16_t* wideName, bool cut) {
  int32 version = 0;
  char* semi = StrFindLastAnsi(name, ';');
  if (semi) {
    version = StrToInt(semi + 1);
    if (cut) *semi = 0;
  }
  if (wideName) {
    char16_t* wsemi = WStrFindLast(wideName, u';');
    if (wsemi) {
      if (version == 0) version = WStrToInt(wsemi + 1);
      if (cut) *wsemi = 0;
    }
  }
  return version;
}
