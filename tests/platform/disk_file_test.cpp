#include "platform/disk_file.h"

#include <gtest/gtest.h>
#include <stdio.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/fs.h"
#include "platform/memory.h"
#include "run/error_reporter.h"
#include "run/sfx_state.h"
#include "run/test_front_end.h"

namespace {

// Files live in the test's working directory under names of their own.
class DiskFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InitDbcsTable();
    ResetSfxState();
    ErrorReporter::code = 0;
    g_faults = PlatformFaults();
  }
  void TearDown() override {
    for (auto& n : names_) DeleteFileByName(n.c_str(), nullptr);
    g_faults = PlatformFaults();
  }
  const char* Name(const char* base) {
    names_.push_back(std::string("df_") + base + ".tmp");
    return names_.back().c_str();
  }
  static void MakeFile(const char* name, size_t size) {
    DiskFile f;
    ASSERT_TRUE(f.Create(name));
    std::vector<uint8> data(size);
    for (size_t i = 0; i < size; i++) data[i] = static_cast<uint8>(i);
    f.Write(data.data(), size);
    ASSERT_TRUE(f.Close());
  }
  TestFrontEnd frontEnd_;

 private:
  std::vector<std::string> names_;
};

TEST_F(DiskFileTest, OpenOfAMissingFileReportsOnlyWhenAsked) {
  const char* name = Name("missing");
  DiskFile f;
  EXPECT_FALSE(f.Open(name));
  EXPECT_TRUE(frontEnd_.lines.empty());
  EXPECT_FALSE(f.OpenOrReport(name));
  ASSERT_EQ(frontEnd_.lines.size(), 1u);
  EXPECT_TRUE(frontEnd_.lines[0].isError);
  char expect[kNameSize];
  FormatText(expect, sizeof(expect), LoadText(kMsgCannotOpen), name);
  EXPECT_EQ(frontEnd_.lines[0].text, expect);
  EXPECT_EQ(ErrorReporter::code, 0);  // the code is the caller's business
  EXPECT_EQ(g_sfx.errorMessageCount, 1);
  EXPECT_FALSE(f.IsOpen());
}

TEST_F(DiskFileTest, CreateFailureRecordsCode9AndMessage110) {
  DiskFile f;
  EXPECT_FALSE(f.CreateOrReport("df_no_such_folder\\x\\y.tmp"));
  EXPECT_EQ(ErrorReporter::code, ExitCode::CreateFailed);
  ASSERT_EQ(frontEnd_.lines.size(), 1u);
  char expect[kNameSize];
  FormatText(expect, sizeof(expect), LoadText(kMsgCannotCreate), "df_no_such_folder\\x\\y.tmp");
  EXPECT_EQ(frontEnd_.lines[0].text, expect);
}

TEST_F(DiskFileTest, SeeksRelativeToTheEndAndTheCurrentPosition) {
  const char* name = Name("seek");
  MakeFile(name, 100);
  DiskFile f;
  ASSERT_TRUE(f.Open(name));
  EXPECT_EQ(f.Length(), 100);
  struct {
    int64 offset;
    int origin;
    int64 position;
  } steps[] = {
      {-10, kSeekEnd, 90},  // negative: made absolute from the length
      {10, kSeekEnd, 110},  // positive: passed on, beyond the end is fine
      {20, kSeekSet, 20},   {-5, kSeekCur, 15}, {7, kSeekCur, 22},
  };
  for (auto& s : steps) {
    EXPECT_TRUE(f.Seek(s.offset, s.origin));
    EXPECT_EQ(f.Tell(), s.position) << s.offset << "/" << s.origin;
  }
  f.Seek(50, kSeekSet);
  EXPECT_EQ(f.ReadByte(), 50);
  uint8 buf[200];
  EXPECT_EQ(f.Read(buf, sizeof(buf)), 49);
  EXPECT_EQ(f.Read(buf, sizeof(buf)), 0);
  EXPECT_EQ(f.ReadByte(), 0);  // nothing read: 0

  // A seek before the start fails; without reporting it is just false.
  f.reportErrors = false;
  EXPECT_FALSE(f.Seek(-200, kSeekEnd));
  EXPECT_TRUE(f.Close());
  // A closed file seeks successfully without doing anything.
  EXPECT_TRUE(f.Seek(5, kSeekSet));
  EXPECT_TRUE(f.TrySeek(-5, kSeekCur));
}

TEST_F(DiskFileTest, DestroyingAnUnfinishedOutputDeletesIt) {
  const char* name = Name("unfinished");
  {
    DiskFile f;
    ASSERT_TRUE(f.Create(name));
    f.Write("abc", 3);
    EXPECT_EQ(OpenFileTable::Count(), 1);
  }
  EXPECT_FALSE(FileExists(name, nullptr));
  EXPECT_EQ(OpenFileTable::Count(), 0);
  {
    DiskFile f;
    ASSERT_TRUE(f.Create(name));
    f.Write("abc", 3);
    EXPECT_TRUE(f.Close());
  }
  EXPECT_TRUE(FileExists(name, nullptr));  // closed: finished
  {
    DiskFile f;  // opened for reading: never deleted
    ASSERT_TRUE(f.Open(name));
  }
  EXPECT_TRUE(FileExists(name, nullptr));
}

TEST_F(DiskFileTest, CloseCountKeepsAGuardFromSeekingAReopenedFile) {
  const char* name = Name("guard");
  MakeFile(name, 64);
  DiskFile f;
  ASSERT_TRUE(f.Open(name));
  f.Seek(10, kSeekSet);
  {
    FilePositionGuard guard(f);
    f.Seek(40, kSeekSet);
  }
  EXPECT_EQ(f.Tell(), 10);
  {
    FilePositionGuard guard(f);
    EXPECT_TRUE(f.Close());
    EXPECT_EQ(f.closeCount, 1u);
    ASSERT_TRUE(f.Open(name));
  }
  EXPECT_EQ(f.Tell(), 0);  // left alone
  EXPECT_TRUE(f.Close());
  EXPECT_TRUE(f.Close());  // closing a closed file still counts
  EXPECT_EQ(f.closeCount, 3u);
}

TEST_F(DiskFileTest, SetLengthAndRewind) {
  const char* name = Name("length");
  DiskFile f;
  ASSERT_TRUE(f.Create(name));
  f.SetLengthAndRewind(1000);
  EXPECT_EQ(f.Length(), 1000);
  EXPECT_EQ(f.Tell(), 0);
  f.Seek(10, kSeekSet);
  EXPECT_TRUE(f.Truncate());
  EXPECT_EQ(f.Length(), 10);
  EXPECT_TRUE(f.Close());
}

TEST_F(DiskFileTest, WriteOfNothingMakesNoSystemCall) {
  const char* name = Name("empty");
  DiskFile f;
  ASSERT_TRUE(f.Create(name));
  g_faults.writeCountdown = 0;  // the next system write would fail
  f.Write("x", 0);
  EXPECT_EQ(g_faults.writeCountdown, 0);
  EXPECT_TRUE(frontEnd_.boxes.empty());
  g_faults.writeCountdown = -1;
  EXPECT_TRUE(f.Close());
}

TEST_F(DiskFileTest, FailuresWithoutReportingAreQuiet) {
  const char* name = Name("quiet");
  MakeFile(name, 10);
  DiskFile f;
  ASSERT_TRUE(f.Open(name, nullptr, true));
  f.reportErrors = false;
  g_faults.readCountdown = 0;
  uint8 buf[4];
  EXPECT_EQ(f.Read(buf, 4), -1);
  g_faults.writeCountdown = 0;
  f.Write("abcd", 4);
  EXPECT_TRUE(frontEnd_.boxes.empty());
  EXPECT_TRUE(frontEnd_.lines.empty());
  EXPECT_EQ(f.Read(buf, 4), 4);  // faults were one-shot
  EXPECT_TRUE(f.Close());
}

TEST_F(DiskFileTest, RetriedWriteWritesTheWholeBufferAgain) {
  const char* name = Name("retry");
  DiskFile f;
  ASSERT_TRUE(f.Create(name));
  f.Write("head-", 5);
  frontEnd_.boxAnswer = kAnswerRetry;
  g_faults.writeCountdown = 0;
  f.Write("body", 4);
  ASSERT_EQ(frontEnd_.boxes.size(), 1u);
  char expect[kLineSize];
  FormatText(expect, sizeof(expect), LoadText(kMsgWriteError), name);
  EXPECT_EQ(frontEnd_.boxes[0], expect);
  EXPECT_EQ(f.Length(), 9);
  EXPECT_TRUE(f.Close());
  DiskFile r;
  ASSERT_TRUE(r.Open(name));
  char buf[16] = {};
  EXPECT_EQ(r.Read(buf, sizeof(buf)), 9);
  EXPECT_STREQ(buf, "head-body");
}

TEST_F(DiskFileTest, NamesAreStoredAsPairs) {
  const char16_t* wide = u"df_\u6570\u636e.tmp";  // 数据
  char ansi[kNameSize];
  ASSERT_TRUE(WideToAnsi(wide, ansi, sizeof(ansi)));
  {
    DiskFile f;
    ASSERT_TRUE(f.Create(nullptr, wide));
    EXPECT_STREQ(f.name, ansi);  // converted from the UTF-16 name
    EXPECT_EQ(std::u16string(f.wideName), wide);
    EXPECT_TRUE(f.Close());
  }
  DiskFile g;
  ASSERT_TRUE(g.Open("df_ansi_name_is_ignored.tmp", wide));  // UTF-16 wins
  EXPECT_STREQ(g.name, "df_ansi_name_is_ignored.tmp");
  EXPECT_TRUE(g.Close());
  EXPECT_TRUE(g.CloseAndDelete());
  EXPECT_FALSE(FileExists(nullptr, wide));
}

TEST_F(DiskFileTest, FilesBeyondTheTableWorkButAreNotClosedByCloseAll) {
  const char* name = Name("many");
  MakeFile(name, 8);
  std::vector<std::unique_ptr<DiskFile>> files;
  for (int i = 0; i <= OpenFileTable::kSlots; i++) {
    files.emplace_back(new DiskFile);
    ASSERT_TRUE(files.back()->Open(name)) << i;
  }
  EXPECT_EQ(OpenFileTable::Count(), OpenFileTable::kSlots);
  DiskFile& extra = *files.back();
  EXPECT_EQ(extra.ReadByte(), 0);
  EXPECT_EQ(extra.ReadByte(), 1);
  EXPECT_TRUE(DiskFile::CloseAll());
  EXPECT_EQ(OpenFileTable::Count(), 0);
  EXPECT_FALSE(files[0]->IsOpen());
  EXPECT_TRUE(extra.IsOpen());
  EXPECT_FALSE(files[0]->reportErrors);  // switched off before closing
  EXPECT_TRUE(extra.Close());
}

// A fatal error while an output file is being written leaves nothing behind:
// the write fails, the user cancels the retry, the run ends with code 5 and
// the unfinished output is deleted; an input file stays.
void WriteThenCancel(const char* out, const char* in) {
  TestFrontEnd frontEnd;
  frontEnd.boxAnswer = kAnswerCancel;
  DiskFile input;
  if (!input.Open(in)) exit(100);
  DiskFile* output = new DiskFile;  // never destroyed: only the fatal exit cleans up
  if (!output->Create(out)) exit(101);
  output->Write("partial", 7);
  g_faults.writeCountdown = 0;
  output->Write("more", 4);
  exit(102);  // not reached
}

TEST_F(DiskFileTest, FatalWriteFailureDeletesTheUnfinishedOutput) {
  const char* out = Name("half_written");
  const char* in = Name("input");
  MakeFile(in, 4);
  EXPECT_EXIT(WriteThenCancel(out, in), ::testing::ExitedWithCode(5),
              "\\{error .*df_half_written");
  EXPECT_FALSE(FileExists(out, nullptr));
  EXPECT_TRUE(FileExists(in, nullptr));
}

void ReadWithFault(const char* in) {
  TestFrontEnd frontEnd;
  DiskFile input;
  if (!input.Open(in)) exit(100);
  g_faults.readCountdown = 0;
  uint8 buf[4];
  input.Read(buf, 4);
  exit(102);
}

TEST_F(DiskFileTest, ReportedReadFailureEndsTheRunWithCode2) {
  VYX_NATIVE_CHILDREN_ONLY();
  const char* in = Name("unreadable");
  MakeFile(in, 4);
  EXPECT_EXIT(ReadWithFault(in), ::testing::ExitedWithCode(2), "\\{error .*df_unreadable");
}

}  // namespace
