// Linux half of the file-system layer. Module paths use "\"; it becomes "/"
// here. A UTF-16 name, when given, is the one used (as UTF-8), as on NT.
// Links are never followed: a symbolic link in the destination is reported
// as a plain entry, so that extraction replaces the link instead of writing
// through it.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <stdio.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "platform/fs.h"
#include "platform/paths.h"

namespace {

constexpr uint64 kUnixEpochAsFileTime = 116444736000000000ull;  // 1970 in 1601 units
// Three bytes per UTF-16 unit bound the UTF-8 result: a BMP unit needs at most 3 bytes, and a
// surrogate pair needs 4 bytes for 2 units.
constexpr int kNativeSize = kNameSize * 3;  // UTF-8 of 1024 UTF-16 units

// The name the system call gets: the UTF-16 name (as UTF-8) when present,
// else the ANSI name; separators become "/".
bool NativeName(const char* name, const char16_t* wideName, char* out) {
  out[0] = 0;
  if (wideName && *wideName) {
    // A name too long for the buffer fails here. It is never cut short, so a truncated path is
    // never used.
    if (!WideToUtf8(wideName, out, kNativeSize)) return false;
  } else if (name) {
    StrCopyBounded(out, name, kNativeSize);
  }
  for (char* p = out; *p; p++) {
    if (*p == '\\') *p = '/';
  }
  // An empty result counts as failure. A null or empty name therefore makes every caller fail
  // before any system call.
  return out[0] != 0;
}

void StampFromTimespec(const struct timespec& ts, FileStamp* stamp) {
  // The result is in 100 ns units. For example, tv_sec 1 and tv_nsec 500 give 10000000 + 5 plus
  // the epoch offset; the nanosecond remainder below 100 is dropped.
  uint64 ft = uint64(int64(ts.tv_sec)) * 10000000ull + uint64(ts.tv_nsec / 100) +
              kUnixEpochAsFileTime;
  stamp->SetFromFileTime(ft);
}

uint32 AttributesOf(const struct stat& st) {
  // A link is reported as a plain archive entry, never as a folder, even when it points at one.
  // Its permission bits are not looked at.
  if (S_ISLNK(st.st_mode)) return kFileAttrArchive;
  uint32 a = S_ISDIR(st.st_mode) ? kFileAttrDirectory : kFileAttrArchive;
  // Only the owner's write bit decides read-only; group and other bits are ignored.
  if (!(st.st_mode & S_IWUSR)) a |= kFileAttrReadOnly;
  return a;
}

}  // namespace

void FileStamp::SetFromFileTime(uint64 ft) {
  int64 rel = int64(ft) - int64(kUnixEpochAsFileTime);
  int64 secs = rel / 10000000;
  int64 frac = rel % 10000000;
  // Floor division for times before 1970. For rel = -1, C++ gives secs 0 and frac -1; this turns
  // that into secs -1 and frac 9999999.
  if (frac < 0) {
    frac += 10000000;
    secs--;
  }
  time_t t = time_t(secs);
  struct tm tm;
  // A time that localtime_r cannot represent leaves the stamp reset rather than half filled.
  if (!localtime_r(&t, &tm)) {
    Reset();
    return;
  }
  year = tm.tm_year + 1900;
  month = tm.tm_mon + 1;
  day = tm.tm_mday;
  hour = tm.tm_hour;
  minute = tm.tm_min;
  second = tm.tm_sec;
  weekday = tm.tm_wday;
  static const int kDaysBefore[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
  // yearday is zero-based. For example, 1 March of a leap year gives 0 + 59 + 1 = 60.
  yearday = day - 1 + kDaysBefore[(month - 1) % 12] + ((month > 2 && IsLeapYear(year)) ? 1 : 0);
  subsecond = uint32(frac);
}

uint64 FileStamp::ToFileTime() const {
  struct tm tm = {};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  // With -1, mktime decides daylight saving itself. The fields are read as local time, the inverse
  // of localtime_r in SetFromFileTime.
  tm.tm_isdst = -1;
  time_t t = mktime(&tm);
  int64 ft = int64(t) * 10000000 + int64(kUnixEpochAsFileTime) + int64(subsecond);
  // A result before 1601 comes out negative and is clamped to 0.
  return ft < 0 ? 0 : uint64(ft);
}

int CreateDir(const char* name, const char16_t* wideName, uint32 attributes) {
  char path[kNativeSize];
  if (!NativeName(name, wideName, path)) return kCreateDirFailed;
  // The mode 0777 is narrowed by the process umask. The requested attributes are applied only
  // after the folder exists.
  if (mkdir(path, 0777) == 0) {
    WriteFileAttr(name, wideName, attributes);
    return kCreateDirOk;
  }
  // A missing or non-folder parent is reported apart from other failures. Every other errno gives
  // kCreateDirFailed.
  return (errno == ENOENT || errno == ENOTDIR) ? kCreateDirMissingParent : kCreateDirFailed;
}

bool FileExists(const char* name, const char16_t* wideName) {
  // Because ReadFileAttr uses lstat, a dangling symbolic link counts as existing.
  return ReadFileAttr(name, wideName) != -1;
}

int32 ReadFileAttr(const char* name, const char16_t* wideName) {
  char path[kNativeSize];
  struct stat st;
  if (!NativeName(name, wideName, path) || lstat(path, &st) != 0) return -1;
  return int32(AttributesOf(st));
}

bool WriteFileAttr(const char* name, const char16_t* wideName, uint32 attributes) {
  char path[kNativeSize];
  struct stat st;
  if (!NativeName(name, wideName, path) || lstat(path, &st) != 0) return false;
  if (S_ISLNK(st.st_mode)) return false;  // never change what a link points at
  // Only the permission bits are kept. Read-only clears all three write bits, while clearing
  // read-only adds back only the owner's bit.
  mode_t mode = st.st_mode & 07777;
  if (attributes & kFileAttrReadOnly) {
    mode &= mode_t(~(S_IWUSR | S_IWGRP | S_IWOTH));
  } else {
    mode |= S_IWUSR;
  }
  // chmod is skipped when nothing changes, so an unchanged mode succeeds even on a file the caller
  // may not chmod.
  return mode == (st.st_mode & 07777) || chmod(path, mode) == 0;
}

bool DeleteFileByName(const char* name, const char16_t* wideName) {
  char path[kNativeSize];
  // unlink removes a link itself, never its target.
  return NativeName(name, wideName, path) && unlink(path) == 0;
}

bool RenameFileAnsi(const char* from, const char* to) {
  char a[kNativeSize], b[kNativeSize];
  return NativeName(from, nullptr, a) && NativeName(to, nullptr, b) && rename(a, b) == 0;
}

void SetFileTimesByName(const char* name, const FileStamp* modified, const FileStamp* created,
                        const FileStamp* accessed) {
  (void)created;  // Linux keeps no settable creation time
  char path[kNativeSize];
  struct stat st;
  // Links are skipped entirely, so their targets' times are never touched.
  if (!NativeName(name, nullptr, path) || lstat(path, &st) != 0 || S_ISLNK(st.st_mode)) return;
  struct timespec ts[2];
  // The order access, then modification, is the order utimensat expects in its two-element array.
  const FileStamp* stamps[2] = {accessed, modified};
  for (int i = 0; i < 2; i++) {
    if (stamps[i] && stamps[i]->IsSet()) {
      int64 rel = int64(stamps[i]->ToFileTime()) - int64(kUnixEpochAsFileTime);
      // This is floor division for pre-1970 times. For rel = -1, tv_sec = (-1 - 9999999) /
      // 10000000 = -1, and tv_nsec becomes (−1 + 10000000) × 100 = 999999900.
      ts[i].tv_sec = time_t(rel >= 0 ? rel / 10000000 : (rel - 9999999) / 10000000);
      ts[i].tv_nsec = long((rel - int64(ts[i].tv_sec) * 10000000) * 100);
    } else {
      ts[i].tv_sec = 0;
      // UTIME_OMIT leaves that time as it is, for a null or unset stamp.
      ts[i].tv_nsec = UTIME_OMIT;
    }
  }
  // Failure is ignored. AT_SYMLINK_NOFOLLOW is needed because the lstat check above and this call
  // are separate steps.
  utimensat(AT_FDCWD, path, ts, AT_SYMLINK_NOFOLLOW);
}

// Checks every folder on the path beyond the trusted prefix with lstat. It returns false as soon
// as one of them is a symbolic link. A name that is empty or cannot be converted returns true.
bool ParentsAreRealFolders(const char* name, const char16_t* wideName, size_t ansiPrefix,
                           size_t widePrefix) {
  char path[kNativeSize];
  if (!NativeName(name, wideName, path)) return true;
  size_t trusted = ansiPrefix;
  if (wideName && *wideName) {
    // The prefix in UTF-8 bytes: convert that many units.
    char16_t head[kNameSize];
    char headUtf8[kNativeSize];
    // The count is clamped to kNameSize - 1 so the terminator written below stays inside head.
    size_t n = widePrefix < size_t(kNameSize) ? widePrefix : size_t(kNameSize) - 1;
    memcpy(head, wideName, n * sizeof(char16_t));
    head[n] = 0;
    // The wide prefix becomes its UTF-8 byte length, so it lines up with path. If conversion
    // fails, trusted is 0 and every component is checked.
    trusted = WideToUtf8(head, headUtf8, sizeof headUtf8) ? StrLength(headUtf8) : 0;
  }
  // Starting at path + 1 keeps the leading "/" of an absolute path from being cut to an empty
  // name.
  for (char* p = path + 1; *p; p++) {
    // Separators inside the trusted prefix are skipped. With trusted 5 and "dest/a/b", the "/" at
    // 4 is passed over and "dest/a" is the first path checked.
    if (*p != '/' || size_t(p - path) < trusted) continue;
    *p = 0;
    struct stat st;
    int r = lstat(path, &st);
    *p = '/';
    if (r != 0) return true;  // the rest does not exist yet
    if (S_ISLNK(st.st_mode)) return false;
  }
  return true;
}

bool IsLinkEntry(const char* name, const char16_t* wideName) {
  char path[kNativeSize];
  struct stat st;
  return NativeName(name, wideName, path) && lstat(path, &st) == 0 && S_ISLNK(st.st_mode);
}

// An absolute path is copied as it is. A relative one is joined to getcwd with "/". If getcwd
// fails, output receives the path unchanged.
void FullPathName(const char* path, char* output, size_t size) {
  char full[kNameSize];
  if (IsPathSeparator(uint8(path[0]))) {
    StrCopyBounded(full, path, sizeof full);
  } else if (!getcwd(full, sizeof full)) {
    if (output != path) StrCopyBounded(output, path, size);
    return;
  } else {
    StrAppendBounded(full, "/", sizeof full);
    StrAppendBounded(full, path, sizeof full);
  }
  StrCopyBounded(output, full, size);
}

// ---- directory search -------------------------------------------------------

DirScanner::~DirScanner() {
  // A value of -1 means no directory was opened yet.
  if (search_ != -1) closedir(reinterpret_cast<DIR*>(search_));
}

namespace {

// Uses lstat, so a link is listed as itself with its own times. The size is filled only for
// regular files.
bool FillFound(const char* path, const char* displayName, FoundFile* out) {
  char native[kNativeSize];
  struct stat st;
  if (!NativeName(path, nullptr, native) || lstat(native, &st) != 0) return false;
  StrCopyBounded(out->name, displayName, sizeof out->name);
  // wideName is left empty for plain-ASCII names or when conversion fails.
  if (IsPlainAscii(out->name) || !AnsiToWide(out->name, out->wideName, kNameSize))
    out->wideName[0] = 0;
  out->size = S_ISREG(st.st_mode) ? uint64(st.st_size) : 0;
  out->attributes = AttributesOf(st);
  out->isDirectory = IsDirectoryAttr(int32(out->attributes));
  StampFromTimespec(st.st_mtim, &out->modified);
  // st_ctim is the status-change time, stored here as the creation time.
  StampFromTimespec(st.st_ctim, &out->created);
  StampFromTimespec(st.st_atim, &out->accessed);
  out->dosTime = out->modified.AsDosTime();
  out->shortName[0] = 0;
  return true;
}

}  // namespace

// The first call opens the directory part of mask_ and saves the name pattern. Later calls
// continue the same readdir stream. Entries whose lstat fails are skipped, and false means no more
// matches.
bool DirScanner::Step(FoundFile* out) {
  char dir[kNameSize];
  PathDirectoryPart(mask_, dir, sizeof dir);
  if (search_ == -1) {
    StrCopyBounded(pattern_, PathNamePart(mask_), sizeof pattern_);
    char native[kNativeSize];
    // An empty directory part searches ".".
    if (!NativeName(dir[0] ? dir : ".", nullptr, native)) return false;
    DIR* d = opendir(native);
    if (!d) return false;
    search_ = reinterpret_cast<intptr_t>(d);
  }
  DIR* d = reinterpret_cast<DIR*>(search_);
  while (dirent* e = readdir(d)) {
    // Without FNM_PERIOD, a leading dot is not special: "*" also matches hidden names, "." and
    // "..".
    if (fnmatch(pattern_, e->d_name, 0) != 0) continue;
    char full[kNameSize];
    StrCopyBounded(full, dir, sizeof full);
    StrAppendBounded(full, e->d_name, sizeof full);
    if (FillFound(full, full, out)) return true;
  }
  return false;
}

bool DirScanner::FindSingle(const char* name, FoundFile* out, const char16_t* wideName) {
  // A name with wildcards is refused here; only exact names are looked up.
  if (PathHasWildcards(name, wideName)) return false;
  char ansi[kNameSize];
  if (wideName && *wideName) {
    if (!WideToAnsi(wideName, ansi, sizeof ansi)) return false;
  } else {
    StrCopyBounded(ansi, name, sizeof ansi);
  }
  return FillFound(ansi, ansi, out);
}
