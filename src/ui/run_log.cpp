#include "ui/run_log.h"

#include <stdarg.h>

#include "platform/disk_file.h"
#include "platform/paths.h"
#include "platform/strings.h"

namespace {

DiskFile* g_log = nullptr;

bool IsHex(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }

// Paths as the system writes them, as the console shows them: the run's
// "\" separators become the system's, apart from the \xNN a name's control
// characters were already shown as.
void ToSystemSeparators(char* s) {
  for (; *s; s = CharNextAnsi(s)) {
    bool escape = s[1] == 'x' && IsHex(s[2]) && IsHex(s[3]);
    if (*s == '\\' && !escape) *s = kSystemSeparator;
  }
}

// The line in UTF-8 (the module's texts are in the ANSI code page), with
// control characters written as \xNN.
void WriteLine(char* ansi) {
  ToSystemSeparators(ansi);
  char16_t wide[kLineSize];
  if (!AnsiToWide(ansi, wide, VYX_ARRAY_SIZE(wide))) wide[0] = 0;
  char utf8[kLineSize * 3];
  if (!WideToUtf8(wide, utf8, sizeof(utf8))) utf8[0] = 0;
  char line[kLineSize * 3 + 8];
  size_t n = 0;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(utf8);
       *p && n + 5 < sizeof(line) - 2; p++) {
    if (*p < 0x20 || *p == 0x7F) {
      n += size_t(FormatText(line + n, sizeof(line) - n, "\\x%02x", *p));
    } else {
      line[n++] = char(*p);
    }
  }
  line[n++] = '\n';
  g_log->Write(line, n);
}

}  // namespace

namespace RunLog {

bool Open(const char* fileName) {
  static DiskFile file;
  file.reportErrors = false;  // a log that fails never stops the run
  if (!file.Create(fileName)) return false;
  file.isCreated = false;     // kept when the run ends early
  g_log = &file;
  return true;
}

bool IsOpen() { return g_log != nullptr; }

void Line(const char* format, ...) {
  if (!g_log) return;
  char text[kLineSize];
  va_list args;
  va_start(args, format);
  FormatTextV(text, sizeof(text), format, args);
  va_end(args);
  WriteLine(text);
}

void Close() {
  if (!g_log) return;
  g_log->Close();
  g_log = nullptr;
}

}  // namespace RunLog
