/*
 * Decorators placed in front of a front end's UserInterface. LoggingUi asks the inner interface
 * first, then writes the question and the answer to RunLog, so each line has the real result.
 * UnattendedUi answers questions itself from g_sfx settings and the password file, and turns boxes
 * into message lines. Calls it does not override reach `inner_` through ForwardingUi, so the
 * layers can be stacked.
 */
#include "ui/ui_layers.h"

#include "platform/disk_file.h"
#include "platform/strings.h"
#include "run/sfx_state.h"
#include "ui/run_log.h"

namespace {

// kAnswerCancel and any unlisted value are both logged as "cancel".
const char* AnswerName(int answer) {
  switch (answer) {
    case kAnswerOk: return "ok";
    case kAnswerRetry: return "retry";
    case kAnswerYes: return "yes";
    case kAnswerNo: return "no";
    default: return "cancel";
  }
}

// The table follows the enum's values 0 to 6 in order, so the cast indexes it directly.
const char* ReplaceName(ReplaceAnswer answer) {
  static const char* const kNames[] = {"not asked", "yes", "no", "yes to all",
                                       "rename",    "cancel", "no to all"};
  return kNames[static_cast<int>(answer)];
}

const char* AskedName(UserInterface::Asked asked) {
  return asked == UserInterface::Asked::Answered    ? "given"
         : asked == UserInterface::Asked::Cancelled ? "cancelled"
                                                    : "not available";
}

// The first line of the password file (at most 127 bytes) into out.
bool ReadPasswordFile(const char* fileName, char* out) {
  // An empty file name gives false; a file that opens but is empty gives true with an empty out.
  out[0] = 0;
  DiskFile file;
  file.reportErrors = false;
  if (!fileName[0] || !file.Open(fileName)) return false;
  char buf[130];
  int32 n = file.Read(buf, sizeof(buf) - 1);
  file.Close();
  if (n < 0) n = 0;
  buf[n] = 0;
  // The line ends at the first CR or LF, or after 127 bytes, so out needs 128 bytes.
  size_t len = 0;
  while (buf[len] && buf[len] != '\r' && buf[len] != '\n' && len < 127) len++;
  memcpy(out, buf, len);
  out[len] = 0;
  WipeMemory(buf, sizeof(buf));
  return true;
}

}  // namespace

void LoggingUi::AppendMessageLine(bool isError, const char* text) {
  RunLog::Line(isError ? "error: %s" : "message: %s", text);
  ForwardingUi::AppendMessageLine(isError, text);
}

int LoggingUi::ShowBox(WindowHandle owner, const char* text, const char* caption, uint32 style) {
  // The box is shown before the line is written, so the line can include the button chosen.
  int answer = ForwardingUi::ShowBox(owner, text, caption, style);
  RunLog::Line("box: %s: %s -> %s", caption, text, AnswerName(answer));
  return answer;
}

ReplaceAnswer LoggingUi::AskReplace(const char* name, uint32 newSize, uint32 newDosTime) {
  ReplaceAnswer answer = ForwardingUi::AskReplace(name, newSize, newDosTime);
  RunLog::Line("question: replace %s -> %s", name, ReplaceName(answer));
  return answer;
}

bool LoggingUi::AskRename(char* name) {
  // The inner AskRename edits `name` in place, so the old name is copied first for the log line.
  char old[kNameSize];
  StrCopyBounded(old, name, sizeof(old));
  bool renamed = ForwardingUi::AskRename(name);
  if (renamed) {
    RunLog::Line("question: rename %s -> %s", old, name);
  } else {
    RunLog::Line("question: rename %s -> cancel", old);
  }
  return renamed;
}

UserInterface::Asked LoggingUi::AskPassword(const char* fileName, char* out) {
  Asked asked = ForwardingUi::AskPassword(fileName, out);
  // Only the outcome is logged; `out` may now hold the password and never reaches the log.
  RunLog::Line("question: password for %s -> %s", fileName, AskedName(asked));
  return asked;
}

bool LoggingUi::AskNextVolume(char* name) {
  bool ok = ForwardingUi::AskNextVolume(name);
  RunLog::Line("question: next volume %s -> %s", name, ok ? "ok" : "cancel");
  return ok;
}

bool LoggingUi::AskLicense(const char* title, const char* text) {
  bool accepted = ForwardingUi::AskLicense(title, text);
  RunLog::Line("question: licence%s%s -> %s", title[0] ? " " : "", title,
               accepted ? "accepted" : "declined");
  return accepted;
}

bool LoggingUi::AskYesNo(const char* question, const char* caption) {
  bool yes = ForwardingUi::AskYesNo(question, caption);
  if (caption && caption[0]) {
    RunLog::Line("question: %s: %s -> %s", caption, question, yes ? "yes" : "no");
  } else {
    RunLog::Line("question: %s -> %s", question, yes ? "yes" : "no");
  }
  return yes;
}

int UnattendedUi::ShowBox(WindowHandle, const char* text, const char* caption, uint32 style) {
  // Shown as a line instead of a box that would wait.
  char line[kLineSize];
  FormatText(line, sizeof(line), "%s: %s", caption, text);
  // The icon bits (0xF0) choose the line kind: warning and error icons give an error line. For
  // example, kBoxRetryCancel|kBoxIconError (0x15) gives an error line and kAnswerCancel.
  inner_.AppendMessageLine((style & 0xF0) == kBoxIconWarning || (style & 0xF0) == kBoxIconError,
                           line);
  // The button bits (0x0F) choose the answer: kBoxOk gives OK, kBoxYesNo gives No, and OK-Cancel
  // and Retry-Cancel give Cancel.
  switch (style & 0xF) {
    case kBoxOk: return kAnswerOk;
    case kBoxYesNo: return kAnswerNo;
    default: return kAnswerCancel;
  }
}

UserInterface::Asked UnattendedUi::AskPassword(const char*, char* out) {
  // When g_sfx.passwordFile is empty or cannot be opened, the question counts as cancelled, not
  // unavailable.
  return ReadPasswordFile(g_sfx.passwordFile, out) ? Asked::Answered : Asked::Cancelled;
}

// A licence is accepted only when the run's acceptLicense setting is on.
bool UnattendedUi::AskLicense(const char*, const char*) { return g_sfx.acceptLicense; }
