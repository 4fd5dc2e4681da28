/*
 * Tests the error reporter: how exit codes merge, how error and message lines are formatted,
 * counted and cut, the retry questions, progress percentages and the keep-alive pump.
 * `TestFrontEnd` records every line, box and pump, so each test checks what reached the user
 * interface. Fatal paths end the process, so they run in gtest death-test children. `StartChild`
 * installs a front end that prints the run's state once the fatal exit reaches it, and the
 * expected output is matched against that print.
 */
#include "run/error_reporter.h"

#include <gtest/gtest.h>
#include <stdio.h>

#include <chrono>
#include <string>
#include <thread>

#include "platform/keep_alive.h"
#include "platform/strings.h"
#include "platform/system.h"
#include "ui/user_interface.h"
#include "run/session.h"
#include "run/sfx_state.h"
#include "run/test_front_end.h"

using namespace run_test;

// Huge requests must come back as null under the address sanitizer too, so
// that they reach the no-memory handler instead of the sanitizer's abort.
extern "C" const char* __asan_default_options() { return "allocator_may_return_null=1"; }


namespace {

class Reporter : public ::testing::Test {
 protected:
  // The reporter's statics and the shared run state last across tests in one process, so each test
  // starts again from code 0, no exit on cancel and no fatal cleanup.
  void SetUp() override {
    InitDbcsTable();
    ResetSfxState();
    ErrorReporter::code = 0;
    ErrorReporter::exitOnCancel = false;
    ErrorReporter::fatalCleanup = nullptr;
    InstallFileErrorHandler();
  }
  TestFrontEnd frontEnd_;
};

TEST_F(Reporter, CodesMergeByPriority) {
  const struct {
    std::initializer_list<int32> codes;
    int32 result;
  } cases[] = {
      {{1, 2}, 2},   {{2, 1}, 2},     {{3, 1}, 3},     {{3, 2}, 3},   {{9, 3}, 3},
      {{3, 9}, 9},   {{1, 255}, 1},   {{255, 1}, 255}, {{255, 2}, 255}, {{2, 255}, 2},
      {{5, 255}, 5}, {{8, 1, 2}, 8},  {{1, 1}, 1},     {{4}, 4},      {{7, 2}, 7},
      {{6, 5}, 5},   {{2, 2, 1}, 2},  {{1, 2, 3}, 3},
  };
  for (auto& c : cases) {
    ErrorReporter::Reset();
    std::string seq;
    for (int32 v : c.codes) {
      ErrorReporter::SetCode(v);
      seq += std::to_string(v) + " ";
    }
    EXPECT_EQ(ErrorReporter::code, c.result) << seq;
  }
}

TEST_F(Reporter, CancelBeforeTheFirstResetDoesNotEndTheRun) {
  ErrorReporter::SetCode(3);
  ErrorReporter::FatalExit(ExitCode::Cancelled);  // returns: exitOnCancel is off
  EXPECT_EQ(ErrorReporter::code, 3);
  // Reset clears the code and also turns exitOnCancel on, so after it a cancel does end the run.
  ErrorReporter::Reset();
  EXPECT_EQ(ErrorReporter::code, 0);
  EXPECT_TRUE(ErrorReporter::exitOnCancel);
}

TEST_F(Reporter, ErrorLinesAreFormattedCountedAndCut) {
  SetLastSystemError(77);
  ShowError("archive.vyx", LoadText(117), "data.bin");
  // Showing an error must leave the last system error as it was, since callers may still read it.
  EXPECT_EQ(LastSystemError(), 77u);
  ASSERT_EQ(frontEnd_.lines.size(), 1u);
  char expect[kNameSize];
  FormatText(expect, sizeof(expect), LoadText(117), "data.bin");
  EXPECT_EQ(frontEnd_.lines[0].text, expect);  // the archive name is not shown
  EXPECT_TRUE(frontEnd_.lines[0].isError);
  EXPECT_EQ(g_sfx.errorMessageCount, 1);
  EXPECT_TRUE(g_sfx.messageAreaUsed);

  std::string longName(3000, 'n');
  ShowError(nullptr, "%s", longName.c_str());
  EXPECT_EQ(frontEnd_.lines.back().text.size(), 1023u);

  // Nothing for an empty text (an id the table lacks) or after a cancel.
  ShowError(nullptr, LoadText(516));
  ShowError(nullptr, nullptr);
  g_sfx.runState = RunState::CancelRequested;
  ShowError(nullptr, "after cancel");
  // Only the first two ShowError calls added lines; the empty text, the null text and the call
  // after a cancel added none and counted none.
  EXPECT_EQ(frontEnd_.lines.size(), 2u);
  EXPECT_EQ(g_sfx.errorMessageCount, 2);

  // Plain lines are shown whatever the state and are not counted.
  ShowMessage("%d%%", 50);
  ShowMessageText("100% literal %s");
  ASSERT_EQ(frontEnd_.lines.size(), 4u);
  EXPECT_EQ(frontEnd_.lines[2].text, "50%");
  EXPECT_EQ(frontEnd_.lines[3].text, "100% literal %s");
  EXPECT_FALSE(frontEnd_.lines[3].isError);
  EXPECT_EQ(g_sfx.errorMessageCount, 2);
}

TEST_F(Reporter, OpenAndCreateFailuresLeaveTheCodeToTheCaller) {
  ErrorReporter::ReportOpenFailure("a.vyx");
  ErrorReporter::ReportCreateFailure("b.txt");
  EXPECT_EQ(ErrorReporter::code, 0);
  ASSERT_EQ(frontEnd_.lines.size(), 2u);
  char expect[kNameSize];
  FormatText(expect, sizeof(expect), LoadText(110), "b.txt");
  EXPECT_EQ(frontEnd_.lines[1].text, expect);
  EXPECT_FALSE(ErrorReporter::AskRetryRead("a.vyx"));
}

TEST_F(Reporter, WriteRetryQuestion) {
  frontEnd_.boxAnswer = kAnswerRetry;
  SetLastSystemError(5);
  // Asking the retry question also leaves the system error untouched.
  EXPECT_TRUE(ErrorReporter::AskRetryWrite("out.bin"));
  EXPECT_EQ(LastSystemError(), 5u);
  frontEnd_.boxAnswer = kAnswerCancel;
  EXPECT_FALSE(ErrorReporter::AskRetryWrite("out.bin"));
  ASSERT_EQ(frontEnd_.boxes.size(), 2u);
  char expect[kLineSize];
  FormatText(expect, sizeof(expect), LoadText(116), "out.bin");
  EXPECT_EQ(frontEnd_.boxes[0], expect);
}

TEST_F(Reporter, ProgressPercent) {
  const struct {
    uint32 done, total;
    int percent;
  } cases[] = {
      {0, 0, 0},          {50, 100, 50},          {150, 100, 100},
      {100, 100, 100},    {1000000, 3000000, 33}, {2000000, 4000000, 49},  // 7812 / 15625
      {1000001, 255, 0},  // both shifted: total becomes 0
      {4000000000u, 4294967295u, 93},
  };
  for (auto& c : cases) {
    EXPECT_EQ(ProgressPercent(c.done, c.total), c.percent) << c.done << "/" << c.total;
  }
}

TEST_F(Reporter, EntryLinesPumpAndTellWhetherToGoOn) {
  EXPECT_TRUE(ShowEntryName("a.txt", false));
  EXPECT_TRUE(ShowEntryName("b.txt", true));
  g_sfx.runState = RunState::CancelRequested;
  EXPECT_FALSE(ShowEntryName("c.txt", false));
  ASSERT_EQ(frontEnd_.lines.size(), 3u);
  char expect[kNameSize];
  FormatText(expect, sizeof(expect), LoadText(102), "b.txt");
  EXPECT_EQ(frontEnd_.lines[1].text, expect);
  // Each ShowEntryName pumps once, including the call that reports the cancel and returns false.
  EXPECT_EQ(frontEnd_.pumps, 3);
  EXPECT_EQ(g_sfx.errorMessageCount, 0);
}

TEST_F(Reporter, KeepAlivePumpsOnlyAfter100Milliseconds) {
  ResetKeepAlive();
  KeepAlive();
  KeepAlive();
  // Both calls come within 100 ms of the reset, so neither pumps; after the 150 ms sleep both
  // later calls are expected to pump.
  EXPECT_EQ(frontEnd_.pumps, 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  KeepAlive();
  KeepAlive();
  EXPECT_EQ(frontEnd_.pumps, 2);
}

// ---- The fatal exit, in child processes ------------------------------------

// The front end of a child: shows what the run had when the fatal exit
// reached the window part.
class FatalFrontEnd : public TestFrontEnd {
 public:
  void ShowAfterFatal() override {
    fprintf(stderr, "{after-fatal code %d finished %d fatalStop %d lines %d}", ErrorReporter::code,
            g_sfx.finished, g_sfx.fatalStop, g_sfx.errorMessageCount);
    fflush(stderr);
  }
};

void StartChild() {
  // Static, because the fatal exit reaches this front end after StartChild has returned.
  static FatalFrontEnd frontEnd;
  SetUserInterface(&frontEnd);
  g_sfx.mainWindow = &frontEnd;  // any non-null value: "the dialog exists"
  SetNoMemoryHandler(ErrorReporter::NoMemory);
}

void FatalAfterRecorded(int32 recorded, int32 fatal) {
  StartChild();
  ErrorReporter::Reset();
  ErrorReporter::SetCode(recorded);
  ErrorReporter::FatalExit(fatal);
}

TEST_F(Reporter, FatalExitUsesItsOwnValueNotTheMergedCode) {
  // The child exits with the value passed to FatalExit (2), while the printed state still shows
  // the merged code 3 that was recorded before.
  EXPECT_EXIT(FatalAfterRecorded(3, 2), ::testing::ExitedWithCode(2),
              "\\{after-fatal code 3 finished 1 fatalStop 1 lines 0\\}");
  VYX_IF_NATIVE(EXPECT_EXIT(FatalAfterRecorded(1, 2), ::testing::ExitedWithCode(2), "code 2 "));
  VYX_IF_NATIVE(
      EXPECT_EXIT(FatalAfterRecorded(0, 255), ::testing::ExitedWithCode(255), "code 255 "));
}

void FailOperation(int which) {
  StartChild();
  switch (which) {
    case 0: ErrorReporter::FailClose("x"); break;
    case 1: ErrorReporter::FailSeek("x"); break;
    case 2: ErrorReporter::FailWrite("out.bin"); break;
    case 3: ErrorReporter::NoMemory(); break;
    case 4: {
      // Volatile keeps the compiler from seeing the size and folding or rejecting the huge
      // request.
      volatile size_t huge = SIZE_MAX / 2;
      fprintf(stderr, "%p", AllocOrDie(huge));
      break;
    }
    case 5: {
      // Beyond any address space: a quarter of it (1 GiB) can succeed in a
      // 32-bit process.
      volatile size_t huge = SIZE_MAX - 65535;
      char* p = new char[huge];
      fprintf(stderr, "%p", static_cast<void*>(p));
      break;
    }
  }
}

TEST_F(Reporter, FailuresEndTheRunWithTheirCodes) {
  // Out of memory anywhere, here from operator new.
  EXPECT_EXIT(FailOperation(5), ::testing::ExitedWithCode(8), "\\{error #107\\}");
  VYX_NATIVE_CHILDREN_ONLY();
  EXPECT_EXIT(FailOperation(0), ::testing::ExitedWithCode(2), "\\{error #118\\}\\{after-fatal");
  // 516 is not in the table: no line, code 2 all the same.
  EXPECT_EXIT(FailOperation(1), ::testing::ExitedWithCode(2), "^\\{after-fatal code 2 .* lines 0\\}$");
  EXPECT_EXIT(FailOperation(2), ::testing::ExitedWithCode(5), "out.bin .*\\}\\{after-fatal code 5 ");
  EXPECT_EXIT(FailOperation(3), ::testing::ExitedWithCode(8), "\\{error #107\\}\\{after-fatal code 8 ");
  EXPECT_EXIT(FailOperation(4), ::testing::ExitedWithCode(8), "\\{error #107\\}");
}

void CancelWhileExtracting() {
  StartChild();
  ErrorReporter::Reset();
  ResetKeepAlive();
  KeepAlive();
  g_sfx.runState = RunState::CancelRequested;
  // Within 100 ms the pending cancel is not acted on, so the child goes on to print "{still
  // running}".
  KeepAlive();  // within 100 ms: nothing yet
  fprintf(stderr, "{still running}");
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  // After the interval this call acts on the cancel and ends the child with 255, so "{not
  // reached}" is never printed.
  KeepAlive();
  fprintf(stderr, "{not reached}");
}

// A front end that itself runs out of memory while showing the message.
class GreedyFrontEnd : public FatalFrontEnd {
 public:
  // Failing an allocation here sends the handler back into NoMemory while it is still reporting
  // the first failure; the test expects this to end with exit 8 after one error line.
  void AppendMessageLine(bool isError, const char* text) override {
    FatalFrontEnd::AppendMessageLine(isError, text);
    volatile size_t huge = SIZE_MAX / 2;
    fprintf(stderr, "%p", AllocOrDie(huge));
  }
};

void OutOfMemoryWhileReporting() {
  // Unlike StartChild, this sets no main window, so the nested failure happens with only the front
  // end installed.
  static GreedyFrontEnd frontEnd;
  SetUserInterface(&frontEnd);
  SetNoMemoryHandler(ErrorReporter::NoMemory);
  ErrorReporter::NoMemory();
}

TEST_F(Reporter, OutOfMemoryWhileReportingOutOfMemoryStillExits8) {
  VYX_NATIVE_CHILDREN_ONLY();
  EXPECT_EXIT(OutOfMemoryWhileReporting(), ::testing::ExitedWithCode(8), "^\\{error #107\\}");
}

TEST_F(Reporter, KeepAliveEndsACancelledRunWith255) {
  VYX_NATIVE_CHILDREN_ONLY();
  EXPECT_EXIT(CancelWhileExtracting(), ::testing::ExitedWithCode(255),
              "\\{still running\\}\\{after-fatal code 255 ");
}

}  // namespace
