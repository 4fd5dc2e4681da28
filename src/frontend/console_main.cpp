// The console front end (Linux): the module's run in a terminal. Message
// lines go to stdout (errors to stderr), questions are asked on the terminal,
// "-s" runs without questions and prints only errors. Interrupting (Ctrl-C)
// is the Cancel button.
#include <signal.h>
#include <stdio.h>
#include <unistd.h>

#include "platform/strings.h"
#include "platform/system.h"
#include "run/error_reporter.h"
#include "run/front_end.h"
#include "run/lifecycle.h"
#include "run/sfx_state.h"
#include "ui/prompts.h"
#include "ui/texts.h"

namespace {

bool Interactive() { return g_sfx.silentMode == 0 && isatty(STDIN_FILENO); }

// Reads one line from the terminal without its line feed; false at the end
// of input.
bool ReadAnswer(char* buf, size_t size) {
  if (!fgets(buf, static_cast<int>(size), stdin)) return false;
  if (char* lf = StrFind(buf, '\n')) *lf = 0;
  return true;
}

// The text area's HTML as plain lines: tags go, line-breaking tags and list
// items start new lines, style sheets are dropped.
void PrintHtmlAsText(const char* html) {
  bool lineStarted = false;
  for (const char* p = html; *p;) {
    if (*p == '<') {
      const char* end = StrFind(p, '>');
      if (!end) break;
      char tag[16];
      size_t n = static_cast<size_t>(end - p - 1);
      StrCopyBounded(tag, p + 1, n + 1 < sizeof(tag) ? n + 1 : sizeof(tag));
      for (char* t = tag; *t; t++) *t = OemCharUpper(*t);
      if (StringsEqualN(tag, "STYLE", 5) == 0) {
        const char* close = StrFind(end, '<');
        while (close && CompareNoCaseN(close, "</style>", 8) != 0) close = StrFind(close + 1, '<');
        p = close ? close + 8 : end + 1;
        continue;
      }
      bool breaks = StringsEqualN(tag, "BR", 2) == 0 || StringsEqualN(tag, "LI", 2) == 0 ||
                    StringsEqualN(tag, "/LI", 3) == 0 || StringsEqualN(tag, "P", 1) == 0 ||
                    StringsEqualN(tag, "/UL", 3) == 0;
      if (breaks && lineStarted) {
        fputc('\n', stdout);
        lineStarted = false;
      }
      p = end + 1;
      continue;
    }
    if (!lineStarted && (*p == ' ' || *p == '\r' || *p == '\n')) {
      p++;
      continue;
    }
    fputc(*p == '\r' ? ' ' : *p, stdout);
    lineStarted = *p != '\n';
    p++;
  }
  if (lineStarted) fputc('\n', stdout);
}

class ConsoleFrontEnd : public FrontEnd {
 public:
  void AppendMessageLine(bool isError, const char* text) override {
    if (isError) {
      fprintf(stderr, "%s\n", text);
    } else if (!g_sfx.silentSwitch) {
      printf("%s\n", text);
    }
  }

  int ShowBox(WindowHandle, const char* text, const char* caption, uint32 style) override {
    fflush(stdout);
    fprintf(stderr, "%s: %s\n", caption, text);
    uint32 buttons = style & 0xF;
    if (buttons == kBoxOk) return kAnswerOk;
    // Without a terminal: Retry/Cancel and OK/Cancel cancel, Yes/No says yes.
    int fallback = buttons == kBoxYesNo ? kAnswerYes : kAnswerCancel;
    if (!Interactive()) return fallback;
    const char* choices = buttons == kBoxYesNo ? "[y/n]" : buttons == kBoxRetryCancel ? "[r/c]"
                                                                                      : "[o/c]";
    fprintf(stderr, "%s ", choices);
    char answer[64];
    if (!ReadAnswer(answer, sizeof(answer))) return fallback;
    switch (answer[0]) {
      case 'y': case 'Y': return kAnswerYes;
      case 'n': case 'N': return kAnswerNo;
      case 'r': case 'R': return kAnswerRetry;
      case 'o': case 'O': return kAnswerOk;
      default: return buttons == kBoxYesNo ? kAnswerNo : kAnswerCancel;
    }
  }

  void ShowText(const char* html) override {
    if (!g_sfx.silentSwitch) PrintHtmlAsText(html);
  }

  bool ChooseDestination(char* destination) override {
    if (!Interactive()) return true;
    printf("%s [%s]: ", LoadText(100), destination);
    fflush(stdout);
    char answer[kNameSize];
    if (!ReadAnswer(answer, sizeof(answer))) return false;
    if (answer[0]) StrCopyBounded(destination, answer, kNameSize);
    return true;
  }
};

void OnInterrupt(int) {
  // Cancel: the extraction stops at its next check; before Install there is
  // nothing to stop, so the run ends here with the cancel code.
  g_sfx.runState = RunState::CancelRequested;
  if (!g_sfx.extracting) _exit(ExitCode::Cancelled);
}

}  // namespace

int main() {
  static ConsoleFrontEnd console;
  SetFrontEnd(&console);
  StartUp(nullptr);
  SetPromptsInteractive(Interactive());
  signal(SIGINT, OnInterrupt);
  WireRunHooks();
  RichEditLoader::Load();
  RunWithoutWindows();
}
