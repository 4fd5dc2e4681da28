// A front end for tests: records message lines and boxes, answers boxes
// with a chosen button, and echoes error lines to stderr so that death
// tests can see them ("error line #107" for a string-table text).
#pragma once

#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "run/front_end.h"
#include "ui/texts.h"

class TestFrontEnd : public FrontEnd {
 public:
  struct Line {
    bool isError;
    std::string text;
  };
  std::vector<Line> lines;
  std::vector<std::string> boxes;
  int boxAnswer = kAnswerCancel;
  int pumps = 0;

  TestFrontEnd() { SetFrontEnd(this); }
  ~TestFrontEnd() override { SetFrontEnd(nullptr); }

  // "#id" when the text is exactly a string-table text, else the text.
  static std::string Describe(const char* text) {
    for (uint32 id = 100; id < 160; id++) {
      const char* t = LoadText(id);
      if (*t && strcmp(t, text) == 0) return "#" + std::to_string(id);
    }
    return text;
  }

  void AppendMessageLine(bool isError, const char* text) override {
    lines.push_back({isError, text});
    fprintf(stderr, "%s line %s\n", isError ? "error" : "plain", Describe(text).c_str());
    fflush(stderr);
  }
  int ShowBox(WindowHandle, const char* text, const char*, uint32) override {
    boxes.push_back(text);
    return boxAnswer;
  }
  void PumpOneMessage() override { pumps++; }
};
