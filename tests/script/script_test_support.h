// Shared by the script tests: a user interface that records the TempMode
// question, and a clean run state per case.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "run/sfx_state.h"
#if __has_include("ui/user_interface.h")
#include "ui/user_interface.h"
#define VYX_SCRIPT_TEST_UI 1
#else
#include "run/front_end.h"
#endif

namespace script_test {

#if defined(VYX_SCRIPT_TEST_UI)
class RecordingUi : public QuietUi {
 public:
  bool AskYesNo(const char* question, const char* caption) override {
    asked++;
    this->question = question;
    this->caption = caption;
    return answer;
  }
#else
class RecordingUi : public FrontEnd {
 public:
  int ShowBox(WindowHandle, const char* question, const char* caption, uint32) override {
    asked++;
    this->question = question;
    this->caption = caption;
    return answer ? kAnswerYes : kAnswerNo;
  }
#endif
  bool answer = true;
  int asked = 0;
  std::string question, caption;
};

#if defined(VYX_SCRIPT_TEST_UI)
inline void UseUi(RecordingUi* ui) { SetUserInterface(ui); }
#else
inline void UseUi(RecordingUi* ui) { SetFrontEnd(ui); }
#endif

// Each case starts from a reset state with the recording interface in use.
class ScriptTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetSfxState();
    UseUi(&ui_);
  }
  void TearDown() override {
    UseUi(nullptr);
    ResetSfxState();
  }
  RecordingUi ui_;
};

}  // namespace script_test
