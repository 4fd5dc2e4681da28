// Shared by the script tests: a user interface that records the TempMode
// question, and a clean run state per case.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "run/sfx_state.h"
#include "ui/user_interface.h"

namespace script_test {

class RecordingUi : public QuietUi {
 public:
  bool AskYesNo(const char* question, const char* caption) override {
    asked++;
    this->question = question;
    this->caption = caption;
    return answer;
  }
  bool answer = true;
  int asked = 0;
  std::string question, caption;
};

inline void UseUi(RecordingUi* ui) { SetUserInterface(ui); }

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
