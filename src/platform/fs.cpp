// The system-neutral part of the file-system layer: DOS time conversions,
// stamp comparisons and the ASCII tests. The system calls live in the
// win32/ and posix/ halves.
#include "platform/fs.h"
#include "platform/paths.h"

bool IsLeapYear(int32 year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

void FileStamp::SetFromDos(uint32 d) {
  second = int32(d & 0x1F) * 2;
  minute = int32(d >> 5) & 0x3F;
  hour = int32(d >> 11) & 0x1F;
  day = int32(d >> 16) & 0x1F;
  month = int32(d >> 21) & 0xF;
  year = int32(d >> 25) + 1980;
  subsecond = 0;
}

uint32 FileStamp::AsDosTime() const {
  return uint32(second / 2) | uint32(minute) << 5 | uint32(hour) << 11 | uint32(day) << 16 |
         uint32(month) << 21 | uint32(year - 1980) << 25;
}

int64 FileStamp::ToFileTimeValue() const { return IsSet() ? int64(ToFileTime()) : 0; }

bool FileStamp::Equals(const FileStamp& o) const {
  return year == o.year && month == o.month && day == o.day && hour == o.hour &&
         minute == o.minute && second == o.second && subsecond == o.subsecond;
}

bool FileStamp::IsLater(const FileStamp& o) const {
  return ToFileTimeValue() > o.ToFileTimeValue();
}

bool FileStamp::IsLaterOrEqual(const FileStamp& o) const { return IsLater(o) || Equals(o); }

bool IsPlainAscii(const char* s) {
  for (; *s; s++) {
    uint8 c = uint8(*s);
    if (c < 32 || c > 127) return false;
  }
  return true;
}

bool IsPlainAsciiW(const char16_t* s) {
  for (; *s; s++) {
    if (*s < 32 || *s > 127) return false;
  }
  return true;
}

// Walks the working name (UTF-16 when given, else ANSI) and creates the
// folder named by every prefix before a "\" (or "/"), ignoring failures, so
// existing folders and prefixes such as 'C:' do no harm. In UTF-16 mode the
// ANSI name is walked in step while it lasts, so that both names of each
// prefix go to CreateDir.
int CreateFolderChain(const char* name, const char16_t* wideName, bool parentsOnly) {
  char ansi[kNameSize];
  StrCopyBounded(ansi, name ? name : "", sizeof ansi);
  if (wideName && *wideName) {
    char16_t wide[kNameSize];
    WStrCopyBounded(wide, wideName, kNameSize);
    char* a = ansi;
    for (int i = 0; wide[i] && i < kNameSize; i++) {
      if (IsPathSeparator(wide[i]) && i > 0) {
        char16_t keep = wide[i];
        wide[i] = 0;
        char prefix[kNameSize];
        if (*a) {
          size_t n = size_t(a - ansi);
          memcpy(prefix, ansi, n);
          prefix[n] = 0;
        } else if (!WideToAnsi(wide, prefix, sizeof prefix)) {
          prefix[0] = 0;
        }
        CreateDir(prefix, wide, 0);
        wide[i] = keep;
      }
      if (*a) a = CharNextAnsi(a);
    }
  } else {
    for (char* p = ansi; *p; p = CharNextAnsi(p)) {
      if (IsPathSeparator(uint8(*p)) && p > ansi) {
        char keep = *p;
        *p = 0;
        CreateDir(ansi, nullptr, 0);
        *p = keep;
      }
    }
  }
  if (parentsOnly) return kCreateDirOk;
  return CreateDir(name, wideName, 0);
}

// ---- directory search (the system steps are in the platform halves) ---------

DirScanner::DirScanner() {
  mask_[0] = 0;
  wideMask_[0] = 0;
  pattern_[0] = 0;
}

void DirScanner::SetMask(const char* mask) {
  StrCopyBounded(mask_, mask, sizeof mask_);
  if (!AnsiToWide(mask_, wideMask_, kNameSize)) wideMask_[0] = 0;
  first_ = true;
}

bool DirScanner::Next(FoundFile* out) {
  if (!mask_[0]) return false;
  for (;;) {
    if (!Step(out)) return false;
    first_ = false;
    const char* part = PathNamePart(out->name);
    if (StringsEqual(part, ".") != 0 && StringsEqual(part, "..") != 0) return true;
  }
}
