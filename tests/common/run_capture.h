// Captures the message lines of a run and resets the run's global state, so
// tests can check which messages and exit codes a case produced.
#pragma once

#include <string>
#include <vector>

#include "run/error_reporter.h"
#include "ui/user_interface.h"
#include "run/sfx_state.h"
#include "platform/strings.h"
#include "ui/texts.h"

namespace testkit {

// The message `id` formatted with `arg`, as the run shows it. The Windows
// test programs carry no string table: every text is then empty, no line is
// shown, and checks of message lines are skipped (the codes still count).
inline std::string Msg(uint32 id, const char* arg = "") {
  char buf[1024];
  FormatText(buf, sizeof buf, LoadText(id), arg);
  return buf;
}
inline bool HaveTexts() { return LoadText(101)[0] != 0; }

// Checks the number of error lines showing message `id` with `arg`.
#define EXPECT_MESSAGES(run, n, id, arg)                                     \
  do {                                                                       \
    if (testkit::HaveTexts()) {                                              \
      EXPECT_EQ((run).Errors(testkit::Msg(id, arg)), n) << (run).All();      \
    }                                                                        \
  } while (0)

class CaptureFrontEnd : public QuietUi {
 public:
  struct Line {
    bool isError;
    std::string text;
  };
  std::vector<Line> lines;
  void AppendMessageLine(bool isError, const char* text) override {
    lines.push_back({isError, text});
  }
};

class RunCapture {
 public:
  RunCapture() {
    ResetSfxState();
    ErrorReporter::code = 0;
    ErrorReporter::exitOnCancel = false;  // a cancel must not end the test binary
    SetUserInterface(&frontEnd);
    
  }
  ~RunCapture() { SetUserInterface(nullptr); }

  int Code() const { return ErrorReporter::code; }
  int ErrorCount() const {
    int n = 0;
    for (auto& l : frontEnd.lines) n += l.isError;
    return n;
  }
  // Error lines containing `part`.
  int Errors(const std::string& part) const {
    int n = 0;
    for (auto& l : frontEnd.lines) n += l.isError && l.text.find(part) != std::string::npos;
    return n;
  }
  std::string All() const {
    std::string s;
    for (auto& l : frontEnd.lines) s += (l.isError ? "E: " : "   ") + l.text + "\n";
    return s;
  }

  CaptureFrontEnd frontEnd;
};

}  // namespace testkit
