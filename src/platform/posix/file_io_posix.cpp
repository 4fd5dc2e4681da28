// Linux stand-in for the file calls: descriptors instead of handles, no share
// modes, UTF-16 names converted to UTF-8.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/file_io.h"
#include "platform/strings.h"

namespace file_io {
namespace {

// The name to hand to the system: the UTF-8 form of the UTF-16 name, or the
// ANSI (UTF-8) name itself, with the module's "\\" turned into "/".
const char* SystemName(const char* name, const char16_t* wide, char* buf, size_t size) {
  if (wide) {
    if (!WideToUtf8(wide, buf, size)) return "";
  } else {
    StrCopyBounded(buf, name ? name : "", size);
  }
  for (char* p = buf; *p; p++) {
    if (*p == '\\') *p = '/';
  }
  return buf;
}

}  // namespace

FileHandle OpenExisting(const char* name, const char16_t* wide, bool forUpdate, bool) {
  char buf[kNameSize * 3];
  const char* path = SystemName(name, wide, buf, sizeof(buf));
  int fd = open(path, (forUpdate ? O_RDWR : O_RDONLY) | O_CLOEXEC);
  if (fd < 0) return kInvalidFileHandle;
  // Directories open fine on Linux; Windows refuses them without the backup
  // flag, and callers rely on that.
  struct stat st;
  if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    close(fd);
    errno = EISDIR;
    return kInvalidFileHandle;
  }
  posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  return fd;
}

FileHandle CreateAlways(const char* name, const char16_t* wide) {
  char buf[kNameSize * 3];
  const char* path = SystemName(name, wide, buf, sizeof(buf));
  int fd = open(path, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  return fd < 0 ? kInvalidFileHandle : fd;
}

bool Close(FileHandle h) { return close(static_cast<int>(h)) == 0; }

bool Read(FileHandle h, void* buffer, size_t size, size_t* done) {
  ssize_t n;
  do {
    n = read(static_cast<int>(h), buffer, size);
  } while (n < 0 && errno == EINTR);
  *done = n > 0 ? static_cast<size_t>(n) : 0;
  return n >= 0;
}

bool Write(FileHandle h, const void* buffer, size_t size, size_t* done) {
  // Windows writes a whole buffer to a disk file in one call; write() may
  // stop early, so keep going until all of it is out or a call fails.
  const uint8* p = static_cast<const uint8*>(buffer);
  size_t total = 0;
  while (total < size) {
    ssize_t n = write(static_cast<int>(h), p + total, size - total);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      *done = total;
      return false;
    }
    total += static_cast<size_t>(n);
  }
  *done = total;
  return true;
}

bool Seek(FileHandle h, int64 offset, int origin, int64* position) {
  static const int whence[3] = {SEEK_SET, SEEK_CUR, SEEK_END};
  if (origin < 0 || origin > 2) {
    errno = EINVAL;
    return false;
  }
  off_t r = lseek(static_cast<int>(h), static_cast<off_t>(offset), whence[origin]);
  if (r < 0) return false;
  *position = r;
  return true;
}

bool TruncateHere(FileHandle h) {
  off_t here = lseek(static_cast<int>(h), 0, SEEK_CUR);
  return here >= 0 && ftruncate(static_cast<int>(h), here) == 0;
}

bool IsStreamDevice(FileHandle h) {
  struct stat st;
  if (fstat(static_cast<int>(h), &st) != 0) return false;
  return S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode);
}

bool SetTimes(FileHandle h, const uint64*, const uint64* accessed, const uint64* modified) {
  // No creation time on Linux.
  const uint64 kUnixEpoch = 116444736000000000ull;  // 1970 in 1601-based units
  struct timespec t[2];
  const uint64* in[2] = {accessed, modified};
  for (int i = 0; i < 2; i++) {
    if (!in[i]) {
      t[i].tv_sec = 0;
      t[i].tv_nsec = UTIME_OMIT;
      continue;
    }
    int64 rel = static_cast<int64>(*in[i] - kUnixEpoch);
    int64 sec = rel / 10000000, frac = rel % 10000000;
    if (frac < 0) frac += 10000000, sec--;
    t[i].tv_sec = static_cast<time_t>(sec);
    t[i].tv_nsec = static_cast<long>(frac * 100);
  }
  return futimens(static_cast<int>(h), t) == 0;
}

}  // namespace file_io
