// A front end for tests: records message lines and boxes, answers boxes
// with a chosen button, and echoes what it shows to stderr so that death
// tests can see it: "{error #107}" for an error line holding string-table
// text 107, "{plain ...}", "{box #132}", "{shutdown}" (the views are
// destroyed at shut-down). No line feeds, so one pattern can follow the
// whole run on every platform's regex.
#pragma once

#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "ui/user_interface.h"
#include "ui/texts.h"

// Under Wine every child process of a death test is a new Windows process,
// up to a minute each under emulation: the Windows run keeps the children that check
// something platform-specific (file deletion, exit codes, the heap) and
// leaves the rest, whose logic is the same code, to the native run.
// The rest of the case is left with a plain return, not GTEST_SKIP: the
// first recorded result (a skip or a failure) makes GoogleTest start a
// watcher thread, and under Wine on emulated hosts that thread brings the
// whole test program down.
#ifdef _WIN32
#define VYX_NATIVE_CHILDREN_ONLY()                                                  \
  do {                                                                              \
    printf("  (the rest runs natively only: each child process is a Wine start)\n"); \
    return;                                                                         \
  } while (0)
#define VYX_IF_NATIVE(statement)
#else
#define VYX_NATIVE_CHILDREN_ONLY()
#define VYX_IF_NATIVE(statement) statement
#endif

namespace run_test {

class TestFrontEnd : public QuietUi {
 public:
  struct Line {
    bool isError;
    std::string text;
  };
  std::vector<Line> lines;
  std::vector<std::string> boxes;
  int boxAnswer = kAnswerCancel;
  int pumps = 0;

  TestFrontEnd() { SetUserInterface(this); }
  ~TestFrontEnd() override { SetUserInterface(nullptr); }

  // "#id" when the text is exactly a string-table text, else the text.
  static std::string Describe(const char* text) {
    std::string copy = text;  // it may sit in one of LoadText's own buffers
    for (uint32 id = 100; id < 160; id++) {
      const char* t = LoadText(id);
      if (*t && copy == t) return "#" + std::to_string(id);
    }
    return copy;
  }

  void AppendMessageLine(bool isError, const char* text) override {
    lines.push_back({isError, text});
    Echo(isError ? "error" : "plain", Describe(text).c_str());
  }
  int ShowBox(WindowHandle, const char* text, const char*, uint32) override {
    boxes.push_back(text);
    Echo("box", Describe(text).c_str());
    return boxAnswer;
  }
  void DestroyViews() override { Echo("shutdown", nullptr); }
  static void Echo(const char* kind, const char* text) {
    fprintf(stderr, text ? "{%s %s}" : "{%s}", kind, text);
    fflush(stderr);
  }
  void PumpOneMessage() override { pumps++; }
};

}  // namespace run_test
