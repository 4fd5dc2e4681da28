// File-system operations by name (folders, attributes, deletion, times,
// directory search) and FileStamp, the time value that carries archive times
// and file times through the system.
//
// Names travel as pairs: an ANSI name and an optional UTF-16 name; the UTF-16
// system call is used when the UTF-16 name is non-empty (on the NT family),
// the ANSI call otherwise. Inside the module paths use "\"; the Linux half
// turns it into "/" at the system call. None of these report to the user.
#pragma once

#include "base/base.h"
#include "platform/strings.h"

// One point in time, local time, 100 ns resolution. year 0 = unset.
struct FileStamp {
  int32 year = 0;
  int32 month = 0;
  int32 day = 0;
  int32 hour = 0;
  int32 minute = 0;
  int32 second = 0;
  uint32 subsecond = 0;  // 100 ns units, below one second
  int32 weekday = 0;     // 0 = Sunday; only from a system file time
  int32 yearday = 0;     // from 0; only from a system file time

  void Reset() { year = 0; }
  bool IsSet() const { return year != 0; }

  // DOS date-time: bits 0-4 seconds/2, 5-10 minutes, 11-15 hours,
  // 16-20 day, 21-24 month, 25-31 year-1980.
  void SetFromDos(uint32 dos);
  uint32 AsDosTime() const;

  // A "file time" is the system-neutral UTC count of 100 ns intervals since
  // 1601-01-01 (the Windows FILETIME value; the Linux half converts).
  void SetFromFileTime(uint64 utcFileTime);
  uint64 ToFileTime() const;
  int64 ToFileTimeValue() const;  // 0 for an unset stamp

  bool Equals(const FileStamp& other) const;
  bool IsLater(const FileStamp& other) const;
  bool IsLaterOrEqual(const FileStamp& other) const;
};

bool IsLeapYear(int32 year);

// Attribute word (DOS/Windows bits; the Linux half maps read-only to the
// write bits and reports 0x10 for real directories, never for links).
constexpr uint32 kFileAttrReadOnly = 0x01;
constexpr uint32 kFileAttrDirectory = 0x10;
constexpr uint32 kFileAttrArchive = 0x20;

// CreateDir results.
constexpr int kCreateDirOk = 0;
constexpr int kCreateDirFailed = 1;          // e.g. it exists already
constexpr int kCreateDirMissingParent = 2;

int CreateDir(const char* name, const char16_t* wideName, uint32 attributes);
// Creates every folder along the path ("\" separated); without parentsOnly
// also the whole name, whose CreateDir result is returned.
int CreateFolderChain(const char* name, const char16_t* wideName, bool parentsOnly);
bool FileExists(const char* name, const char16_t* wideName);
int32 ReadFileAttr(const char* name, const char16_t* wideName);  // -1 on failure
bool WriteFileAttr(const char* name, const char16_t* wideName, uint32 attributes);
inline bool ClearFileAttr(const char* name, const char16_t* wideName) {
  return WriteFileAttr(name, wideName, 0);
}
inline bool IsDirectoryAttr(int32 attributes) {
  return attributes != -1 && (attributes & kFileAttrDirectory) != 0;
}
bool DeleteFileByName(const char* name, const char16_t* wideName);
bool RenameFileAnsi(const char* from, const char* to);
// Sets the given (present) stamps of a file or folder by name; works through
// a read-only attribute. Does nothing on the older Windows family.
void SetFileTimesByName(const char* name, const FileStamp* modified,
                        const FileStamp* created, const FileStamp* accessed);

// Every character is between 32 and 127 inclusive.
bool IsPlainAscii(const char* s);
bool IsPlainAsciiW(const char16_t* s);

// Containment guard for output names relative to the current directory:
// false when an existing folder along the path (every component but the
// last) is a symbolic link, junction or other reparse point, which could lead
// outside the destination. Missing components are fine (they will be real).
// Folders within the first ansiPrefix bytes (widePrefix units) of the name,
// the destination the user chose, are trusted as they are.
bool ParentsAreRealFolders(const char* name, const char16_t* wideName, size_t ansiPrefix = 0,
                           size_t widePrefix = 0);
// True when the name itself is a symbolic link or reparse point.
bool IsLinkEntry(const char* name, const char16_t* wideName);

struct FoundFile {
  char name[kNameSize];          // directory part of the mask + found name
  char16_t wideName[kNameSize];  // empty when the name is plain ASCII
  uint64 size = 0;
  uint32 attributes = 0;
  uint32 dosTime = 0;
  bool isDirectory = false;
  FileStamp modified;
  FileStamp created;
  FileStamp accessed;
  char shortName[16];  // 8.3 alias (empty on Linux)
};

class DirScanner {
 public:
  DirScanner();
  ~DirScanner();
  DirScanner(const DirScanner&) = delete;
  DirScanner& operator=(const DirScanner&) = delete;

  void SetMask(const char* mask);
  // Next entry matching the mask; "." and ".." are skipped.
  bool Next(FoundFile* out);
  // Describes one existing file or folder; false for wildcard names or when
  // nothing is found.
  static bool FindSingle(const char* name, FoundFile* out, const char16_t* wideName);

 private:
  bool Step(FoundFile* out);
  char mask_[kNameSize];
  char16_t wideMask_[kNameSize];
  bool first_ = true;
  intptr_t search_ = -1;  // system search handle / DIR*
  char pattern_[kNameSize];  // name component of the mask (Linux matching)
};
