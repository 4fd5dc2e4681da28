// Console prompts of the Linux front ends: the replace question with the
// answers of the dialog (yes, yes to all, rename, no, no to all, cancel),
// the password without echo, and the next volume.
#include <stdio.h>
#include <termios.h>
#include <unistd.h>

#include "run/sfx_state.h"
#include "ui/prompts.h"

namespace {

// SetPromptsInteractive(false) stops all questions even when a terminal is present.
bool g_interactive = true;

// Asking needs both the switch and stdin being a terminal.
bool CanAsk() { return g_interactive && isatty(0); }

// One line from the terminal without its line end; false at end of input.
bool ReadLine(char* buf, size_t size) {
  if (!fgets(buf, int(size), stdin)) {
    buf[0] = 0;
    return false;
  }
  size_t n = StrLength(buf);
  while (n > 0 && (buf[n - 1] == '\n' || buf[n - 1] == '\r')) buf[--n] = 0;
  return true;
}

}  // namespace

void SetPromptsInteractive(bool interactive) { g_interactive = interactive; }
bool PromptsInteractive() { return g_interactive; }

// Sets *answer to Y, N, R or C. When nothing can be asked, it returns without writing, so the
// caller's value stands. Yes to all and No to all are stored in g_sfx and answer every later call
// without a question.
void AskOverwrite(char* answer, char* name, uint32 newSize, uint32 newDosTime) {
  (void)newDosTime;
  for (;;) {
    if (g_sfx.overwriteAll) {
      *answer = 'Y';
      return;
    }
    if (g_sfx.skipAll) {
      *answer = 'N';
      return;
    }
    if (!CanAsk()) return;
    fprintf(stderr, "下列文件已经存在\n  %s\n你是否确实要将已经存在的文件替换为: %u 字节\n"
                    "是(Y) 全部选是(A) 重命名(R) 否(N) 全部选否(L) 取消(C)? ",
            name, unsigned(newSize));
    fflush(stderr);
    char line[kNameSize];
    // End of input cancels the whole run, not only this file.
    if (!ReadLine(line, sizeof line)) {
      *answer = 'C';
      g_sfx.runState = RunState::CancelRequested;
      return;
    }
    switch (line[0]) {
      case 'y': case 'Y': *answer = 'Y'; return;
      case 'a': case 'A': g_sfx.overwriteAll = true; *answer = 'Y'; return;
      case 'n': case 'N': *answer = 'N'; return;
      case 'l': case 'L': g_sfx.skipAll = true; *answer = 'N'; return;
      case 'c': case 'C':
        *answer = 'C';
        g_sfx.runState = RunState::CancelRequested;
        return;
      case 'r': case 'R': {
        fprintf(stderr, "重命名文件: %s\n为: ", name);
        fflush(stderr);
        char renamed[kNameSize];
        // The dialog takes at most 79 characters.
        if (ReadLine(renamed, sizeof renamed) && renamed[0]) {
          // The new name is cut at 79 characters, matching the dialog's limit.
          renamed[79] = 0;
          StrCopyBounded(name, renamed, kNameSize);
          *answer = 'R';
          return;
        }
        break;  // cancelled rename: ask the replace question again
      }
      default:
        break;
    }
  }
}

bool AskPassword(char* out, const char* fileName) {
  // The password is asked once and kept in g_sfx.password, so later files reuse it without a
  // question.
  if (!g_sfx.password[0]) {
    if (!CanAsk()) {
      out[0] = 0;
      return false;
    }
    fprintf(stderr, "为加密文件输入密码: %s\n> ", fileName);
    fflush(stderr);
    struct termios old;
    bool restore = tcgetattr(0, &old) == 0;
    if (restore) {
      struct termios quiet = old;
      quiet.c_lflag &= tcflag_t(~ECHO);
      tcsetattr(0, TCSAFLUSH, &quiet);
    }
    char line[kNameSize];
    bool ok = ReadLine(line, sizeof line);
    if (restore) tcsetattr(0, TCSAFLUSH, &old);
    fputc('\n', stderr);
    if (!ok) {
      WipeMemory(line, sizeof line);
      out[0] = 0;
      g_sfx.runState = RunState::CancelRequested;
      return false;
    }
    // At most 127 characters are kept. An empty line stores an empty password, so the next call
    // asks again and this one returns false.
    StrCopyBounded(g_sfx.password, line, 128);
    WipeMemory(line, sizeof line);
  }
  StrCopyBounded(out, g_sfx.password, 128);
  return out[0] != 0;
}

bool AskNextVolume(char* name) {
  if (!CanAsk()) return false;
  fprintf(stderr, "你必须有下列压缩分卷才能继续解压:\n  %s\n(回车 = 重试, 其他名字 = 使用它, 输入 c = 取消) ",
          name);
  fflush(stderr);
  char line[kNameSize];
  if (!ReadLine(line, sizeof line)) return false;
  // Only a lone c or C cancels. An empty answer keeps the name and so retries the same volume.
  if ((line[0] == 'c' || line[0] == 'C') && !line[1]) return false;
  if (line[0]) StrCopyBounded(name, line, kNameSize);
  return true;
}
