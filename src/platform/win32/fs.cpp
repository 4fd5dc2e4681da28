// Windows half of the file-system layer. The UTF-16 call is used when a
// UTF-16 name is given on the NT family. Reparse points (junctions, symbolic
// links) are treated as plain entries: never taken as real folders, never
// changed through.
#include <windows.h>

#include "platform/fs.h"
#include "platform/paths.h"
#include "platform/system.h"

namespace {

const wchar_t* W(const char16_t* s) { return reinterpret_cast<const wchar_t*>(s); }

// Joins the two 32-bit halves of a FILETIME into one tick count.
uint64 FromFileTime(const FILETIME& ft) {
  return (uint64(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}

FILETIME ToFt(uint64 v) {
  FILETIME ft;
  ft.dwLowDateTime = DWORD(v);
  ft.dwHighDateTime = DWORD(v >> 32);
  return ft;
}

// The UTF-16 name is used only under UseWideName's rule. With no ANSI name the result is
// INVALID_FILE_ATTRIBUTES, so callers see the entry as missing.
DWORD RawAttributes(const char* name, const char16_t* wideName) {
  if (UseWideName(wideName)) return GetFileAttributesW(W(wideName));
  return name ? GetFileAttributesA(name) : INVALID_FILE_ATTRIBUTES;
}

}  // namespace

// Converts a UTC tick count to local broken-down fields, or resets the stamp when either
// conversion fails.
void FileStamp::SetFromFileTime(uint64 utc) {
  FILETIME ft = ToFt(utc), local;
  SYSTEMTIME st;
  if (!FileTimeToLocalFileTime(&ft, &local) || !FileTimeToSystemTime(&local, &st)) {
    Reset();
    return;
  }
  year = st.wYear;
  month = st.wMonth;
  day = st.wDay;
  hour = st.wHour;
  minute = st.wMinute;
  second = st.wSecond;
  weekday = st.wDayOfWeek;
  static const int kDaysBefore[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
  // Zero-based day of the year: 1 March 2024 gives 1 - 1 + 59 + 1 = 59.
  yearday = day - 1 + kDaysBefore[(month - 1) % 12] + ((month > 2 && IsLeapYear(year)) ? 1 : 0);
  st.wMilliseconds = 0;
  FILETIME whole;
  SystemTimeToFileTime(&st, &whole);
  // Ticks below the whole second. The difference is under 10,000,000, so the unsigned subtraction
  // of the low words alone is exact even when they wrap.
  subsecond = local.dwLowDateTime - whole.dwLowDateTime;
}

// Inverse of SetFromFileTime; weekday and yearday are not read. The subsecond ticks are added back
// in local time before the shift to UTC. Returns 0 when either conversion fails.
uint64 FileStamp::ToFileTime() const {
  SYSTEMTIME st = {};
  st.wYear = WORD(year);
  st.wMonth = WORD(month);
  st.wDay = WORD(day);
  st.wHour = WORD(hour);
  st.wMinute = WORD(minute);
  st.wSecond = WORD(second);
  FILETIME local, utc;
  if (!SystemTimeToFileTime(&st, &local)) return 0;
  FILETIME withFraction = ToFt(FromFileTime(local) + subsecond);
  if (!LocalFileTimeToFileTime(&withFraction, &utc)) return 0;
  return FromFileTime(utc);
}

// Attributes are applied only after the folder is made, and their result is not checked. A
// missing-path error is reported apart so callers can create the parents first.
int CreateDir(const char* name, const char16_t* wideName, uint32 attributes) {
  BOOL ok = UseWideName(wideName) ? CreateDirectoryW(W(wideName), nullptr)
                                  : CreateDirectoryA(name, nullptr);
  if (ok) {
    WriteFileAttr(name, wideName, attributes);
    return kCreateDirOk;
  }
  DWORD e = GetLastError();
  return (e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND) ? kCreateDirMissingParent
                                                                  : kCreateDirFailed;
}

bool FileExists(const char* name, const char16_t* wideName) {
  return RawAttributes(name, wideName) != INVALID_FILE_ATTRIBUTES;
}

int32 ReadFileAttr(const char* name, const char16_t* wideName) {
  DWORD a = RawAttributes(name, wideName);
  if (a == INVALID_FILE_ATTRIBUTES) return -1;
  // A junction or directory link loses its directory bit, so it is never taken for a real folder.
  if (a & FILE_ATTRIBUTE_REPARSE_POINT) a &= ~DWORD(FILE_ATTRIBUTE_DIRECTORY);
  return int32(a);
}

bool WriteFileAttr(const char* name, const char16_t* wideName, uint32 attributes) {
  DWORD a = RawAttributes(name, wideName);
  // A reparse point is refused. Attributes that cannot be read do not stop the attempt.
  if (a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_REPARSE_POINT)) return false;
  return UseWideName(wideName) ? SetFileAttributesW(W(wideName), attributes) != 0
                               : SetFileAttributesA(name, attributes) != 0;
}

bool DeleteFileByName(const char* name, const char16_t* wideName) {
  return UseWideName(wideName) ? DeleteFileW(W(wideName)) != 0 : DeleteFileA(name) != 0;
}

bool RenameFileAnsi(const char* from, const char* to) { return MoveFileA(from, to) != 0; }

// Runs only on the NT family and uses the ANSI name only. The read-only bit is cleared for the
// open, because a write open of a read-only file fails, and put back afterwards. Backup semantics
// let folders be opened. The reparse flag keeps a link from being followed. Unset stamps pass null
// and stay unchanged. Every failure is silently dropped.
void SetFileTimesByName(const char* name, const FileStamp* modified, const FileStamp* created,
                        const FileStamp* accessed) {
  if (NtMajorVersion() == 0) return;
  DWORD attr = GetFileAttributesA(name);
  if (attr != INVALID_FILE_ATTRIBUTES && (attr & FILE_ATTRIBUTE_REPARSE_POINT)) return;
  bool cleared = attr != INVALID_FILE_ATTRIBUTES && (attr & FILE_ATTRIBUTE_READONLY);
  if (cleared) SetFileAttributesA(name, 0);
  HANDLE h = CreateFileA(name, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                         nullptr);
  if (h == INVALID_HANDLE_VALUE) return;
  FILETIME t[3];
  const FileStamp* in[3] = {created, accessed, modified};
  const FILETIME* p[3] = {};
  for (int i = 0; i < 3; i++) {
    if (in[i] && in[i]->IsSet()) {
      t[i] = ToFt(in[i]->ToFileTime());
      p[i] = &t[i];
    }
  }
  SetFileTime(h, p[0], p[1], p[2]);
  CloseHandle(h);
  if (cleared) SetFileAttributesA(name, attr);
}

// Checks every prefix of the name that ends at a separator, skipping those shorter than the given
// prefix length. For "C:\a\b\f.txt" with ansiPrefix 3, it checks "C:\a" and then "C:\a\b". A
// missing prefix ends the walk with true, since nothing below it can exist. A reparse point gives
// false.
bool ParentsAreRealFolders(const char* name, const char16_t* wideName, size_t ansiPrefix,
                           size_t widePrefix) {
  if (UseWideName(wideName)) {
    char16_t buf[kNameSize];
    WStrCopyBounded(buf, wideName, kNameSize);
    // UseWideName guarantees a non-empty name, so buf + 1 stays inside the string.
    for (char16_t* p = buf + 1; *p; p++) {
      if (!IsPathSeparator(*p) || size_t(p - buf) < widePrefix) continue;
      char16_t keep = *p;
      *p = 0;
      DWORD a = GetFileAttributesW(W(buf));
      *p = keep;
      if (a == INVALID_FILE_ATTRIBUTES) return true;
      if (a & FILE_ATTRIBUTE_REPARSE_POINT) return false;
    }
    return true;
  }
  char buf[kNameSize];
  StrCopyBounded(buf, name, sizeof buf);
  // CharNextAnsi keeps a trail byte equal to '\\' from being taken as a separator.
  for (char* p = buf; *p; p = CharNextAnsi(p)) {
    if (!IsPathSeparator(uint8(*p)) || p == buf || size_t(p - buf) < ansiPrefix) continue;
    char keep = *p;
    *p = 0;
    DWORD a = GetFileAttributesA(buf);
    *p = keep;
    if (a == INVALID_FILE_ATTRIBUTES) return true;
    if (a & FILE_ATTRIBUTE_REPARSE_POINT) return false;
  }
  return true;
}

bool IsLinkEntry(const char* name, const char16_t* wideName) {
  DWORD a = RawAttributes(name, wideName);
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_REPARSE_POINT);
}

// GetFullPathNameA returns the needed size when the buffer is too small. Then, as on failure, the
// input is copied unchanged; a copy onto itself is skipped.
void FullPathName(const char* path, char* output, size_t size) {
  char full[kNameSize];
  char* part;
  DWORD n = GetFullPathNameA(path, sizeof full, full, &part);
  if (n == 0 || n >= sizeof full) {
    if (output != path) StrCopyBounded(output, path, size);
    return;
  }
  StrCopyBounded(output, full, size);
}

// ---- directory search -------------------------------------------------------

DirScanner::~DirScanner() {
  // -1 means no search is open.
  if (search_ != -1) FindClose(reinterpret_cast<HANDLE>(search_));
}

namespace {

void FillTimes(FoundFile* out, const FILETIME& c, const FILETIME& a, const FILETIME& m) {
  out->created.SetFromFileTime(FromFileTime(c));
  out->accessed.SetFromFileTime(FromFileTime(a));
  out->modified.SetFromFileTime(FromFileTime(m));
  // The DOS time is taken from the modification stamp.
  out->dosTime = out->modified.AsDosTime();
}

// One search step: first (handle -1) or next.
bool SearchStep(const char* mask, const char16_t* wideMask, intptr_t* handle, FoundFile* out) {
  // NT family: a non-empty UTF-16 mask is used as given, otherwise the ANSI mask is converted.
  if (NtMajorVersion() != 0) {
    char16_t search[kNameSize];
    if (wideMask && *wideMask) {
      WStrCopyBounded(search, wideMask, kNameSize);
    } else if (!AnsiToWide(mask, search, kNameSize)) {
      return false;
    }
    WIN32_FIND_DATAW fd;
    if (*handle == -1) {
      HANDLE h = FindFirstFileW(W(search), &fd);
      if (h == INVALID_HANDLE_VALUE) return false;
      *handle = reinterpret_cast<intptr_t>(h);
    } else if (!FindNextFileW(reinterpret_cast<HANDLE>(*handle), &fd)) {
      return false;
    }
    char16_t* part = PathNamePartW(search);
    size_t at = size_t(part - search);
    // The found entry replaces the mask's last component, so out->wideName keeps the mask's
    // folder.
    WStrCopyBounded(part, reinterpret_cast<const char16_t*>(fd.cFileName), kNameSize - at);
    WStrCopyBounded(out->wideName, search, kNameSize);
    // When the name cannot be converted, the ANSI name is left empty.
    if (!WideToAnsi(out->wideName, out->name, sizeof out->name)) out->name[0] = 0;
    char16_t shortW[16];
    // cAlternateFileName holds 14 units.
    WStrCopyBounded(shortW, reinterpret_cast<const char16_t*>(fd.cAlternateFileName), 14);
    if (!WideToAnsi(shortW, out->shortName, sizeof out->shortName)) out->shortName[0] = 0;
    out->size = (uint64(fd.nFileSizeHigh) << 32) | fd.nFileSizeLow;
    out->attributes = fd.dwFileAttributes;
    FillTimes(out, fd.ftCreationTime, fd.ftLastAccessTime, fd.ftLastWriteTime);
    // A plain-ASCII name drops its UTF-16 form, so callers take the ANSI name.
    if (IsPlainAsciiW(out->wideName)) out->wideName[0] = 0;
    return true;
  }
  // Older family: ANSI calls, with the UTF-16 mask converted only when no ANSI mask is given.
  char search[kNameSize];
  if (mask && *mask) {
    StrCopyBounded(search, mask, sizeof search);
  } else if (!WideToAnsi(wideMask, search, sizeof search)) {
    return false;
  }
  WIN32_FIND_DATAA fd;
  if (*handle == -1) {
    HANDLE h = FindFirstFileA(search, &fd);
    if (h == INVALID_HANDLE_VALUE) return false;
    *handle = reinterpret_cast<intptr_t>(h);
  } else if (!FindNextFileA(reinterpret_cast<HANDLE>(*handle), &fd)) {
    return false;
  }
  char* part = PathNamePart(search);
  StrCopyBounded(part, fd.cFileName, sizeof search - size_t(part - search));
  StrCopyBounded(out->name, search, sizeof out->name);
  if (!AnsiToWide(out->name, out->wideName, kNameSize)) out->wideName[0] = 0;
  StrCopyBounded(out->shortName, fd.cAlternateFileName, sizeof out->shortName);
  out->size = (uint64(fd.nFileSizeHigh) << 32) | fd.nFileSizeLow;
  out->attributes = fd.dwFileAttributes;
  FillTimes(out, fd.ftCreationTime, fd.ftLastAccessTime, fd.ftLastWriteTime);
  if (IsPlainAscii(out->name)) out->wideName[0] = 0;
  return true;
}

}  // namespace

// While search_ is -1, SearchStep starts a new search and stores its handle; later calls continue
// it.
bool DirScanner::Step(FoundFile* out) {
  if (!SearchStep(mask_, wideMask_, &search_, out)) return false;
  out->isDirectory = IsDirectoryAttr(int32(out->attributes));
  return true;
}

bool DirScanner::FindSingle(const char* name, FoundFile* out, const char16_t* wideName) {
  // Wildcards are refused so that only the named entry itself can match. The search handle is
  // closed straight after the single step.
  if (PathHasWildcards(name, wideName)) return false;
  intptr_t handle = -1;
  bool found = SearchStep(name, wideName, &handle, out);
  if (handle != -1) FindClose(reinterpret_cast<HANDLE>(handle));
  if (found) out->isDirectory = IsDirectoryAttr(int32(out->attributes));
  return found;
}
