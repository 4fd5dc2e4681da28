// Linux stand-ins for the process services.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include "platform/strings.h"
#include "platform/system.h"

namespace {
// Module paths use "\\" on every system; the file layer turns it back.
void ToModuleSeparators(char* p) {
  for (; *p; p++) {
    if (*p == '/') *p = '\\';
  }
}
}  // namespace

const char* ProcessCommandLine() {
  // /proc/self/cmdline holds the arguments separated by NULs; join them the
  // way a Windows command line reads: the program name quoted (its slashes
  // must not start the tail), other arguments quoted when they hold blanks.
  // A switch with a value ("/log=my logs/x.log", the shell took the quotes
  // the user typed) has only its value quoted, as it would be written on
  // Windows, so that it still reads as the switch.
  static char line[kLineSize];
  static bool done = false;
  if (done) return line;
  done = true;
  char raw[kLineSize];
  ssize_t n = 0;
  int fd = open("/proc/self/cmdline", O_RDONLY);
  if (fd >= 0) {
    n = read(fd, raw, sizeof(raw) - 1);
    close(fd);
  }
  if (n < 0) n = 0;
  raw[n] = 0;
  size_t out = 0;
  for (ssize_t i = 0; i < n;) {
    const char* arg = raw + i;
    size_t len = StrLength(arg);
    const char* blank = StrFind(arg, ' ');
    bool quote = i == 0 || blank != nullptr || len == 0;
    size_t quoteAt = 0;
    if (quote && i > 0 && (arg[0] == '/' || arg[0] == '-')) {
      const char* equals = StrFind(arg, '=');
      if (equals && equals < blank) quoteAt = size_t(equals - arg) + 1;
    }
    if (out && out < sizeof(line) - 1) line[out++] = ' ';
    for (size_t k = 0; k < len && out < sizeof(line) - 1; k++) {
      if (quote && k == quoteAt && out < sizeof(line) - 1) line[out++] = '"';
      if (out < sizeof(line) - 1) line[out++] = arg[k];
    }
    if (quote && len == 0 && out < sizeof(line) - 1) line[out++] = '"';
    if (quote && out < sizeof(line) - 1) line[out++] = '"';
    i += static_cast<ssize_t>(len) + 1;
  }
  line[out] = 0;
  return line;
}

bool ModuleFileName(char* buf, size_t size) {
  ssize_t n = readlink("/proc/self/exe", buf, size);
  if (n <= 0 || static_cast<size_t>(n) >= size) return false;
  buf[n] = 0;
  ToModuleSeparators(buf);
  return true;
}

bool SetEnvVar(const char* name, const char* value) {
  return (value ? setenv(name, value, 1) : unsetenv(name)) == 0;
}

void ExpandEnvVars(const char* src, char* dst, size_t size) {
  size_t out = 0;
  auto put = [&](char c) {
    if (out + 1 < size) dst[out++] = c;
  };
  while (*src) {
    const char* end = *src == '%' ? StrFind(src + 1, '%') : nullptr;
    if (end && end > src + 1) {
      char name[kNameSize];
      size_t len = static_cast<size_t>(end - src - 1);
      if (len < sizeof(name)) {
        memcpy(name, src + 1, len);
        name[len] = 0;
        if (const char* value = getenv(name)) {
          while (*value) put(*value++);
          src = end + 1;
          continue;
        }
      }
    }
    put(*src++);
  }
  if (size) dst[out] = 0;
}

bool CurrentDirectory(char* buf, size_t size) {
  if (!getcwd(buf, size)) return false;
  ToModuleSeparators(buf);
  return true;
}

int NtMajorVersion() { return 10; }

uint32 TickCount() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint32>(static_cast<uint64>(ts.tv_sec) * 1000u +
                             static_cast<uint64>(ts.tv_nsec) / 1000000u);
}

uint32 LastSystemError() { return static_cast<uint32>(errno); }
void SetLastSystemError(uint32 value) { errno = static_cast<int>(value); }

void ExitProcessWith(int32 code) {
  fflush(nullptr);
  _exit(code & 0xFF);
}
