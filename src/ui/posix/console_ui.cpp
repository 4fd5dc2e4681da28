/*
 * Console user interface for Linux. Progress, window and page hooks do nothing; message lines go
 * to stdout, while errors and every question go to stderr. Answers are read one line at a time
 * from stdin. All text bound for the terminal passes through PrintShown, which turns backslashes
 * into slashes and shows control characters as \xNN. Each question first checks canAsk_ and
 * returns its fallback without reading; otherwise the first letter of the answer, upper-cased,
 * picks the reply. WaitForInstall lets the user change g_sfx.destination, which ReadDestination
 * then copies out.
 */
#include "ui/console_ui.h"

#include <stdio.h>
#include <termios.h>
#include <unistd.h>

#include "platform/fs.h"
#include "platform/strings.h"
#include "run/sfx_state.h"
#include "ui/texts.h"

namespace {

// One line from the terminal without its line end; false at end of input.
bool ReadLine(char* buf, size_t size) {
  // fgets keeps the line end and stops after size-1 characters, so a longer line leaves its rest
  // for the next read.
  if (!fgets(buf, int(size), stdin)) {
    buf[0] = 0;
    return false;
  }
  size_t n = StrLength(buf);
  while (n > 0 && (buf[n - 1] == '\n' || buf[n - 1] == '\r')) buf[--n] = 0;
  return true;
}

// Only the first character counts. An empty answer yields the terminator, which matches no case in
// the callers' switches.
char FirstUpper(const char* answer) { return OemCharUpper(answer[0]); }

// What reaches the terminal: paths with "/" (the run writes "\" on every
// system), and control characters from names shown as \xNN, so that a name
// cannot move the cursor, recolour the terminal or fake a line. Line feeds
// of the run's own texts are kept where `keepLineFeeds` says so.
bool IsHex(unsigned char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }
// Matches a backslash, then x, then two upper-case hex digits, as in \x1B. Lower-case digits do
// not count as an escape. The checks short-circuit, so nothing past the terminator is read.
bool IsEscape(const unsigned char* p) { return p[1] == 'x' && IsHex(p[2]) && IsHex(p[3]); }

void PrintShown(FILE* out, const char* text, bool keepLineFeeds) {
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; p++) {
    // An escape the run already wrote keeps its backslash instead of becoming a slash. The x and
    // the digits then pass through the last branch unchanged.
    if (*p == '\\' && IsEscape(p)) {
      fputc(*p, out);  // a control character the run already escaped
    } else if (*p == '\\') {
      fputc('/', out);
    } else if ((*p < 0x20 && !(keepLineFeeds && *p == '\n')) || *p == 0x7F) {
      fprintf(out, "\\x%02X", *p);
    } else {
      fputc(*p, out);
    }
  }
}

// Questions go to stderr, so that stdout holds only the run's lines.
void Ask(const char* text) {
  // Flushing stdout first makes buffered message lines appear before the question when both
  // streams share a terminal.
  fflush(stdout);
  PrintShown(stderr, text, true);
  fflush(stderr);
}

}  // namespace

// Walks the text once. Each tag is matched by its first letters, upper-cased into a 16-byte copy,
// so <p class=x> and <PRE> both count as P. Blanks and line ends at the start of an output line
// are dropped, and CR becomes a space. A line break is written only when the current line has
// text, so a run of <br> tags gives no blank lines.
void PrintHtmlAsText(const char* html, void* stream) {
  FILE* out = static_cast<FILE*>(stream);
  bool lineStarted = false;
  for (const char* p = html; *p;) {
    if (*p == '<') {
      const char* end = StrFind(p, '>');
      // An unclosed "<" ends the output; the text after it is dropped.
      if (!end) break;
      char tag[16];
      size_t n = static_cast<size_t>(end - p - 1);
      // Copying n+1 bytes takes the n characters between the angle brackets. Longer tags are cut
      // to 15 characters, which is enough for the prefix tests.
      StrCopyBounded(tag, p + 1, n + 1 < sizeof(tag) ? n + 1 : sizeof(tag));
      for (char* t = tag; *t; t++) *t = OemCharUpper(*t);
      // A style element is skipped up to its closing tag, which is found without regard to case.
      // If no closing tag exists, only the opening tag is skipped.
      if (StringsEqualN(tag, "STYLE", 5) == 0) {
        const char* close = StrFind(end, '<');
        while (close && CompareNoCaseN(close, "</style>", 8) != 0) close = StrFind(close + 1, '<');
        p = close ? close + 8 : end + 1;
        continue;
      }
      bool breaks = StringsEqualN(tag, "BR", 2) == 0 || StringsEqualN(tag, "LI", 2) == 0 ||
                    StringsEqualN(tag, "/LI", 3) == 0 || StringsEqualN(tag, "P", 1) == 0 ||
                    StringsEqualN(tag, "/P", 2) == 0 || StringsEqualN(tag, "/UL", 3) == 0 ||
                    StringsEqualN(tag, "/H", 2) == 0;
      if (breaks && lineStarted) {
        fputc('\n', out);
        lineStarted = false;
      }
      p = end + 1;
      continue;
    }
    // This also drops the source's own indentation and line ends after each break.
    if (!lineStarted && (*p == ' ' || *p == '\r' || *p == '\n')) {
      p++;
      continue;
    }
    fputc(*p == '\r' ? ' ' : *p, out);
    // A line feed copied from the source ends the line, so a break tag right after it adds no
    // second one.
    lineStarted = *p != '\n';
    p++;
  }
  if (lineStarted) fputc('\n', out);
}

void ConsoleUi::AppendMessageLine(bool isError, const char* text) {
  // Set even when quiet_ suppresses the line.
  g_sfx.messageAreaUsed = true;
  if (isError) {
    fflush(stdout);
    PrintShown(stderr, text, false);
    fputc('\n', stderr);
  } else if (!quiet_) {
    PrintShown(stdout, text, false);
    fputc('\n', stdout);
  }
}

int ConsoleUi::ShowBox(WindowHandle, const char* text, const char* caption, uint32 style) {
  fflush(stdout);
  fprintf(stderr, "%s: ", caption);
  PrintShown(stderr, text, true);
  fputc('\n', stderr);
  // The low four bits select the button set. An OK-only box returns at once without reading
  // anything.
  uint32 buttons = style & 0xF;
  if (buttons == kBoxOk) return kAnswerOk;
  // Without a terminal: Retry/Cancel and OK/Cancel cancel, Yes/No says yes.
  int fallback = buttons == kBoxYesNo ? kAnswerYes : kAnswerCancel;
  if (!canAsk_) return fallback;
  // The prompt's string-table id is chosen by the button set.
  Ask(LoadText(buttons == kBoxYesNo ? 909 : buttons == kBoxRetryCancel ? 910 : 911));
  char answer[64];
  // End of input gives the same fallback as having no terminal.
  if (!ReadLine(answer, sizeof(answer))) return fallback;
  // Every letter is accepted whatever buttons were shown; for example, R on a Yes/No box returns
  // Retry. An empty or unknown answer counts as No on Yes/No and as Cancel otherwise.
  switch (FirstUpper(answer)) {
    case 'Y': return kAnswerYes;
    case 'N': return kAnswerNo;
    case 'R': return kAnswerRetry;
    case 'O': return kAnswerOk;
    default: return buttons == kBoxYesNo ? kAnswerNo : kAnswerCancel;
  }
}

void ConsoleUi::ShowText(const char* html) {
  if (!quiet_) PrintHtmlAsText(html, stdout);
}

void ConsoleUi::ShowStartPage() {
  // Printed only when the script set a non-empty title.
  if (!quiet_ && g_sfx.hasTitle && g_sfx.title[0]) printf("== %s ==\n", g_sfx.title);
}

bool ConsoleUi::WaitForInstall() {
  // Without a terminal the current destination is accepted unchanged.
  if (!canAsk_) return true;
  printf("%s\n", LoadText(912));
  for (int32 i = 0; i < g_sfx.proposalCount; i++) {
    // The current destination is skipped here because it is shown in brackets below.
    if (StringsEqual(g_sfx.proposals[i], g_sfx.destination) == 0) continue;
    fputs("  ", stdout);
    PrintShown(stdout, g_sfx.proposals[i], false);
    fputc('\n', stdout);
  }
  printf("%s [", LoadText(100));
  PrintShown(stdout, g_sfx.destination, false);
  fputs("]: ", stdout);
  fflush(stdout);
  char answer[kNameSize];
  if (!ReadLine(answer, sizeof(answer))) return false;
  // An empty answer keeps the destination; anything else goes through SetDestination.
  if (answer[0]) SetDestination(answer);
  return true;
}

void ConsoleUi::ReadDestination(char* destination) {
  StrCopyBounded(destination, g_sfx.destination, kNameSize);
}

ReplaceAnswer ConsoleUi::AskReplace(const char* name, uint32 newSize, uint32 newDosTime) {
  (void)newDosTime;
  // NotAsked lets the caller keep its default reply.
  if (!canAsk_) return ReplaceAnswer::NotAsked;
  char size[32];
  FormatText(size, sizeof(size), "%u", unsigned(newSize));
  fflush(stdout);
  fprintf(stderr, "%s\n  ", LoadText(900));
  PrintShown(stderr, name, false);
  fprintf(stderr, "\n%s: %s %s\n", LoadText(901), size, LoadText(128));
  Ask(LoadText(902));
  char line[kNameSize];
  if (!ReadLine(line, sizeof line)) return ReplaceAnswer::Cancel;
  switch (FirstUpper(line)) {
    case 'Y': return ReplaceAnswer::Yes;
    case 'A': return ReplaceAnswer::YesToAll;
    case 'R': return ReplaceAnswer::Rename;
    case 'N': return ReplaceAnswer::No;
    case 'L': return ReplaceAnswer::NoToAll;
    case 'C': return ReplaceAnswer::Cancel;
    // An unrecognised answer, including an empty one, repeats the whole question by recursion.
    default: return AskReplace(name, newSize, newDosTime);
  }
}

bool ConsoleUi::AskRename(char* name) {
  if (!canAsk_) return false;
  char prompt[kLineSize];
  FormatText(prompt, sizeof(prompt), LoadText(903), name);
  Ask(prompt);
  char renamed[kNameSize];
  // An empty name counts as declined, the same as end of input.
  if (!ReadLine(renamed, sizeof renamed) || !renamed[0]) return false;
  StrCopyBounded(name, renamed, kNameSize);
  return true;
}

UserInterface::Asked ConsoleUi::AskPassword(const char* fileName, char* out) {
  out[0] = 0;
  if (!canAsk_) return Asked::Unavailable;
  char prompt[kLineSize];
  FormatText(prompt, sizeof(prompt), LoadText(904), fileName);
  Ask(prompt);
  struct termios old;
  // Echo is turned off only when the terminal settings can be read. The saved copy is restored
  // after the read, even at end of input.
  bool restore = tcgetattr(0, &old) == 0;
  if (restore) {
    struct termios quiet = old;
    quiet.c_lflag &= tcflag_t(~ECHO);
    tcsetattr(0, TCSAFLUSH, &quiet);
  }
  char line[kNameSize];
  bool ok = ReadLine(line, sizeof line);
  if (restore) tcsetattr(0, TCSAFLUSH, &old);
  // With echo off, the user's Enter printed no line feed, so one is written here.
  fputc('\n', stderr);
  // At most 127 characters are kept. The local buffer is wiped whether or not a line was read.
  if (ok) StrCopyBounded(out, line, 128);
  WipeMemory(line, sizeof line);
  return ok ? Asked::Answered : Asked::Cancelled;
}

bool ConsoleUi::AskNextVolume(char* name) {
  if (!canAsk_) return false;
  fflush(stdout);
  fprintf(stderr, "%s\n  ", LoadText(905));
  PrintShown(stderr, name, false);
  fputc('\n', stderr);
  Ask(LoadText(906));
  char line[kNameSize];
  if (!ReadLine(line, sizeof line)) return false;
  // Only a lone C cancels, so a volume name starting with C is still taken as a name.
  if (FirstUpper(line) == 'C' && !line[1]) return false;
  // An empty answer keeps the name, which retries the same volume.
  if (line[0]) StrCopyBounded(name, line, kNameSize);
  return true;
}

bool ConsoleUi::AskLicense(const char* title, const char* text) {
  fflush(stdout);
  fprintf(stderr, "== %s ==\n", title && title[0] ? title : LoadText(907));
  // The licence is shown even without a terminal, and then counts as declined.
  PrintHtmlAsText(text, stderr);
  if (!canAsk_) return false;
  Ask(LoadText(908));
  char line[64];
  // Only an answer starting with Y accepts; end of input declines.
  return ReadLine(line, sizeof line) && FirstUpper(line) == 'Y';
}

bool ConsoleUi::AskYesNo(const char* question, const char* caption) {
  return ShowBox(nullptr, question, caption, kBoxYesNo | kBoxIconQuestion) == kAnswerYes;
}
