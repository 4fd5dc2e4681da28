/*
 * Tests the disk file wrapper against the real file system, with injected failures from g_faults
 * and a handler that records what the platform reports. It covers open and create with and without
 * reporting, seeking, reading past the end, deleting unfinished output, the close count seen by
 * FilePositionGuard, retried writes, paired ANSI and UTF-16 names, and the open-file table used by
 * CloseAll. Each test starts with faults cleared and the recorder installed. Files made through
 * Name() are deleted afterwards.
 */
#include "platform/disk_file.h"

#include <gtest/gtest.h>
#include <stdio.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/file_errors.h"
#include "platform/fs.h"
#include "platform/memory.h"

namespace {

// Records what the platform reports, as "kind name" lines, and answers the
// retry question `retries` times with yes.
class RecordingFileErrors : public FileErrorHandler {
 public:
  std::vector<std::string> events;
  int retries = 0;

  void OpenFailed(const char* name) override { Add("open", name); }
  void CreateFailed(const char* name) override { Add("create", name); }
  void ReadFailed(const char* name) override { Add("read", name); }
  bool RetryWrite(const char* name) override {
    Add("retry?", name);
    // Post-decrement compares the old value, so retries = 1 answers yes once and then no; the
    // default 0 answers no at once.
    return retries-- > 0;
  }
  void WriteFailed(const char* name) override { Add("write", name); }
  void SeekFailed(const char* name) override { Add("seek", name); }
  void CloseFailed(const char* name) override { Add("close", name); }

 private:
  void Add(const char* kind, const char* name) { events.push_back(std::string(kind) + " " + name); }
};

using Events = std::vector<std::string>;

// Files live in the test's working directory under names of their own.
class DiskFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InitDbcsTable();
    // Clears any countdown or repeat flag a previous test left behind, so each test starts with
    // every system call working.
    g_faults = PlatformFaults();
    SetFileErrorHandler(&errors_);
  }
  void TearDown() override {
    // The handler is removed before the files are deleted, because errors_ is a member and goes
    // away with the fixture.
    SetFileErrorHandler(nullptr);
    for (auto& n : names_) DeleteFileByName(n.c_str(), nullptr);
    g_faults = PlatformFaults();
  }
  const char* Name(const char* base) {
    // The df_ prefix and .tmp suffix keep the test files apart from anything else in the working
    // directory; TearDown deletes each name kept here.
    names_.push_back(std::string("df_") + base + ".tmp");
    return names_.back().c_str();
  }
  static void MakeFile(const char* name, size_t size) {
    DiskFile f;
    ASSERT_TRUE(f.Create(name));
    std::vector<uint8> data(size);
    // Byte i holds i mod 256, so the value read back at an offset equals that offset in files
    // shorter than 256 bytes.
    for (size_t i = 0; i < size; i++) data[i] = static_cast<uint8>(i);
    f.Write(data.data(), size);
    ASSERT_TRUE(f.Close());
  }
  RecordingFileErrors errors_;

 private:
  std::vector<std::string> names_;
};

TEST_F(DiskFileTest, OpenOfAMissingFileReportsOnlyWhenAsked) {
  const char* name = Name("missing");
  DiskFile f;
  EXPECT_FALSE(f.Open(name));
  EXPECT_TRUE(errors_.events.empty());
  EXPECT_FALSE(f.OpenOrReport(name));
  EXPECT_EQ(errors_.events, Events{"open df_missing.tmp"});
  EXPECT_FALSE(f.IsOpen());
}

TEST_F(DiskFileTest, CreateFailureIsReportedWithTheName) {
  DiskFile f;
  EXPECT_FALSE(f.Create("df_no_such_folder\\x\\y.tmp"));
  EXPECT_TRUE(errors_.events.empty());
  EXPECT_FALSE(f.CreateOrReport("df_no_such_folder\\x\\y.tmp"));
  EXPECT_EQ(errors_.events, Events{"create df_no_such_folder\\x\\y.tmp"});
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
  // After the steps the position is 22; the absolute seek puts it at 50, so the first byte read is
  // 50. The 49 bytes from 51 to 99 remain, and a further read returns 0.
  f.Seek(50, kSeekSet);
  EXPECT_EQ(f.ReadByte(), 50);
  uint8 buf[200];
  EXPECT_EQ(f.Read(buf, sizeof(buf)), 49);
  EXPECT_EQ(f.Read(buf, sizeof(buf)), 0);
  EXPECT_EQ(f.ReadByte(), 0);  // nothing read: 0

  // A seek before the start fails; without reporting it is just false.
  f.reportErrors = false;
  // The offset -200 from the end of a 100-byte file gives -100, which is before the start.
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
    // A created file takes a slot in the open-file table; destroying it without Close frees the
    // slot and removes the file.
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
    // The guard records position 10 and seeks back to it on leaving the scope, undoing the seek to
    // 40.
    FilePositionGuard guard(f);
    f.Seek(40, kSeekSet);
  }
  EXPECT_EQ(f.Tell(), 10);
  {
    FilePositionGuard guard(f);
    EXPECT_TRUE(f.Close());
    // The guard compares this count with the one it saw; because they differ, it does not seek the
    // reopened file.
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
  // A countdown of 0 fails the next system write; since it is still 0 afterwards, the empty write
  // made no system write at all.
  g_faults.writeCountdown = 0;  // the next system write would fail
  EXPECT_TRUE(f.Write("x", 0));
  EXPECT_EQ(g_faults.writeCountdown, 0);
  EXPECT_TRUE(errors_.events.empty());
  // -1 turns write faults off so that Close can flush without failing.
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
  // With reporting off, the failed read returns -1 and the failed write returns false, and neither
  // reaches the handler.
  EXPECT_EQ(f.Read(buf, 4), -1);
  g_faults.writeCountdown = 0;
  EXPECT_FALSE(f.Write("abcd", 4));
  EXPECT_TRUE(errors_.events.empty());
  EXPECT_EQ(f.Read(buf, 4), 4);  // faults were one-shot
  EXPECT_TRUE(f.Close());
}

TEST_F(DiskFileTest, RetriedWriteWritesTheWholeBufferAgain) {
  const char* name = Name("retry");
  DiskFile f;
  ASSERT_TRUE(f.Create(name));
  f.Write("head-", 5);
  errors_.retries = 1;
  g_faults.writeCountdown = 0;
  // One retry is allowed: the first system write fails, the handler says yes, and the four bytes
  // are written again in full. A length of 9 shows that the failed attempt added nothing.
  EXPECT_TRUE(f.Write("body", 4));
  EXPECT_EQ(errors_.events, Events{"retry? df_retry.tmp"});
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
    // Given only the UTF-16 name, the file also stores its ANSI conversion, which is the same text
    // WideToAnsi produced above.
    EXPECT_STREQ(f.name, ansi);  // converted from the UTF-16 name
    EXPECT_EQ(std::u16string(f.wideName), wide);
    EXPECT_TRUE(f.Close());
  }
  DiskFile g;
  ASSERT_TRUE(g.Open("df_ansi_name_is_ignored.tmp", wide));  // UTF-16 wins
  EXPECT_STREQ(g.name, "df_ansi_name_is_ignored.tmp");
  EXPECT_TRUE(g.Close());
  // CloseAndDelete still removes the file after an earlier Close; FileExists on the wide name
  // confirms it is gone.
  EXPECT_TRUE(g.CloseAndDelete());
  EXPECT_FALSE(FileExists(nullptr, wide));
}

TEST_F(DiskFileTest, FilesBeyondTheTableWorkButAreNotClosedByCloseAll) {
  const char* name = Name("many");
  MakeFile(name, 8);
  std::vector<std::unique_ptr<DiskFile>> files;
  // One more file than the table has slots; the last open still succeeds, but the table stays at
  // kSlots entries.
  for (int i = 0; i <= OpenFileTable::kSlots; i++) {
    files.emplace_back(new DiskFile);
    ASSERT_TRUE(files.back()->Open(name)) << i;
  }
  EXPECT_EQ(OpenFileTable::Count(), OpenFileTable::kSlots);
  DiskFile& extra = *files.back();
  EXPECT_EQ(extra.ReadByte(), 0);
  EXPECT_EQ(extra.ReadByte(), 1);
  // CloseAll closes only the files in the table, after turning reporting off for each one, so the
  // extra file stays open and the caller must close it.
  EXPECT_TRUE(DiskFile::CloseAll());
  EXPECT_EQ(OpenFileTable::Count(), 0);
  EXPECT_FALSE(files[0]->IsOpen());
  EXPECT_TRUE(extra.IsOpen());
  EXPECT_FALSE(files[0]->reportErrors);  // switched off before closing
  EXPECT_TRUE(extra.Close());
}

// A write the handler does not retry is reported and fails; the fatal exit
// (CloseAll) then deletes the unfinished output and leaves the input. The
// run's handler ends the process there; this one returns, so the platform's
// part is checked in-process.
TEST_F(DiskFileTest, UnretriedWriteFailureIsReportedAndCloseAllDeletesTheOutput) {
  const char* out = Name("half_written");
  const char* in = Name("input");
  MakeFile(in, 4);
  DiskFile input;
  ASSERT_TRUE(input.Open(in));
  DiskFile output;
  ASSERT_TRUE(output.Create(out));
  EXPECT_TRUE(output.Write("partial", 7));
  g_faults.writeCountdown = 0;
  EXPECT_FALSE(output.Write("more", 4));
  // With retries at 0 the handler is asked once and says no, and then the write failure is
  // reported.
  EXPECT_EQ(errors_.events, (Events{"retry? df_half_written.tmp", "write df_half_written.tmp"}));
  EXPECT_TRUE(DiskFile::CloseAll());
  EXPECT_FALSE(FileExists(out, nullptr));
  EXPECT_TRUE(FileExists(in, nullptr));
}

TEST_F(DiskFileTest, ReportedReadFailureReturnsMinusOne) {
  const char* in = Name("unreadable");
  MakeFile(in, 4);
  DiskFile input;
  ASSERT_TRUE(input.Open(in));
  g_faults.readCountdown = 0;
  uint8 buf[4];
  // A reported read failure goes to ReadFailed and still returns -1; because the fault fires only
  // once, the next read returns all 4 bytes.
  EXPECT_EQ(input.Read(buf, 4), -1);
  EXPECT_EQ(errors_.events, Events{"read df_unreadable.tmp"});
  EXPECT_EQ(input.Read(buf, 4), 4);
}

TEST_F(DiskFileTest, SeekFailureIsReportedOnlyWithReporting) {
  const char* name = Name("seekfail");
  MakeFile(name, 4);
  DiskFile f;
  ASSERT_TRUE(f.Open(name));
  // An absolute seek to -10 is before the start and fails.
  EXPECT_FALSE(f.Seek(-10, kSeekSet));
  EXPECT_EQ(errors_.events, Events{"seek df_seekfail.tmp"});
  f.reportErrors = false;
  EXPECT_FALSE(f.Seek(-10, kSeekSet));
  EXPECT_EQ(errors_.events.size(), 1u);
}

}  // namespace
