// File-system layer: time stamps, folder creation codes, attributes, the
// directory scanner and the link guards used by extraction.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "platform/fs.h"
#include "platform/paths.h"
#include "common/temp_dir.h"

using namespace testkit;

namespace {

TEST(FileStamp, DosRoundTrip) {
  FileStamp s;
  // A zero DOS value decodes to year 1980 with month and day 0, and encodes back to 0.
  s.SetFromDos(0);
  EXPECT_EQ(s.year, 1980);
  EXPECT_EQ(s.month, 0);
  EXPECT_EQ(s.day, 0);
  EXPECT_EQ(s.AsDosTime(), 0u);
  s.second = 59;
  // DOS time keeps seconds in two-second units in the low 5 bits: 59 encodes as 29 and decodes as
  // 58.
  uint32 d = s.AsDosTime();
  EXPECT_EQ(d & 0x1F, 29u);
  s.SetFromDos(d);
  EXPECT_EQ(s.second, 58);
  // 2021-06-15 13:45:30
  uint32 dos = (41u << 25) | (6u << 21) | (15u << 16) | (13u << 11) | (45u << 5) | 15u;
  // The year is an offset from 1980 (41 gives 2021) and seconds are halved (15 gives 30).
  s.SetFromDos(dos);
  EXPECT_EQ(s.year, 2021);
  EXPECT_EQ(s.month, 6);
  EXPECT_EQ(s.day, 15);
  EXPECT_EQ(s.hour, 13);
  EXPECT_EQ(s.minute, 45);
  EXPECT_EQ(s.second, 30);
  EXPECT_EQ(s.AsDosTime(), dos);
}

TEST(FileStamp, FileTimeRoundTripAndOrder) {
  FileStamp a;
  a.SetFromDos((41u << 25) | (3u << 21) | (1u << 16) | (12u << 11));
  a.subsecond = 5000000;  // half a second
  uint64 ft = a.ToFileTime();
  FileStamp b;
  b.SetFromFileTime(ft);
  // The file-time conversion keeps the subsecond field, so a and b compare equal.
  EXPECT_TRUE(a.Equals(b));
  EXPECT_EQ(b.yearday, 59);  // 1 March 2021, common year
  FileStamp leap;
  leap.SetFromDos((20u << 25) | (3u << 21) | (1u << 16) | (12u << 11));  // 2000-03-01
  FileStamp l2;
  l2.SetFromFileTime(leap.ToFileTime());
  // yearday is zero-based: 31 + 29 days before 1 March of the leap year 2000 give 60, against 59
  // in 2021.
  EXPECT_EQ(l2.yearday, 60);
  EXPECT_TRUE(IsLeapYear(2000));
  EXPECT_FALSE(IsLeapYear(1900));
  FileStamp unset;
  // A default stamp orders before a set one; IsLater is strict, IsLaterOrEqual is not.
  EXPECT_TRUE(a.IsLater(unset));
  EXPECT_FALSE(unset.IsLater(unset));
  EXPECT_TRUE(unset.IsLaterOrEqual(unset));
  FileStamp later = a;
  later.subsecond += 1;
  EXPECT_TRUE(later.IsLater(a));
  EXPECT_FALSE(a.IsLater(later));
}

class FsTest : public ::testing::Test {
 protected:
  TempDir dir;
};

TEST_F(FsTest, CreateDirCodesAndChain) {
  // An existing folder gives the failure code; a missing parent gets its own code and is not
  // created.
  EXPECT_EQ(CreateDir("d1", nullptr, 0), kCreateDirOk);
  EXPECT_EQ(CreateDir("d1", nullptr, 0), kCreateDirFailed);
  EXPECT_EQ(CreateDir("missing\\child", nullptr, 0), kCreateDirMissingParent);
  // With true, only the parents are made: a\b exists afterwards, but a\b\c does not until the call
  // with false.
  EXPECT_EQ(CreateFolderChain("a\\b\\c", nullptr, true), kCreateDirOk);
  EXPECT_TRUE(IsDirectoryAttr(ReadFileAttr("a\\b", nullptr)));
  EXPECT_FALSE(FileExists("a\\b\\c", nullptr));
  EXPECT_EQ(CreateFolderChain("a\\b\\c", nullptr, false), kCreateDirOk);
  EXPECT_TRUE(IsDirectoryAttr(ReadFileAttr("a\\b\\c", nullptr)));
  // UTF-16 names take precedence.
  EXPECT_EQ(CreateFolderChain("ignored", u"w\\\u00e4\\x", false), kCreateDirOk);
  EXPECT_TRUE(IsDirectoryAttr(ReadFileAttr(nullptr, u"w\\\u00e4\\x")));
}

TEST_F(FsTest, AttributesAndDeletion) {
  dir.Write("f.txt", "hello");
  int32 a = ReadFileAttr("f.txt", nullptr);
  // ReadFileAttr returns -1 for a missing name, and IsDirectoryAttr treats -1 as not a folder.
  ASSERT_NE(a, -1);
  EXPECT_FALSE(IsDirectoryAttr(a));
  EXPECT_TRUE(WriteFileAttr("f.txt", nullptr, kFileAttrReadOnly));
  EXPECT_TRUE(ReadFileAttr("f.txt", nullptr) & kFileAttrReadOnly);
  EXPECT_TRUE(ClearFileAttr("f.txt", nullptr));
  EXPECT_FALSE(ReadFileAttr("f.txt", nullptr) & kFileAttrReadOnly);
  EXPECT_TRUE(DeleteFileByName("f.txt", nullptr));
  EXPECT_FALSE(FileExists("f.txt", nullptr));
  EXPECT_EQ(ReadFileAttr("f.txt", nullptr), -1);
  EXPECT_FALSE(IsDirectoryAttr(-1));
}

TEST_F(FsTest, TimesByNameThroughReadOnly) {
  dir.Write("t.txt", "x");
  WriteFileAttr("t.txt", nullptr, kFileAttrReadOnly);
  FileStamp m;
  m.SetFromDos((30u << 25) | (7u << 21) | (4u << 16) | (10u << 11));  // 2010-07-04 10:00
  // Times are set through the read-only attribute, and the attribute is still there afterwards.
  SetFileTimesByName("t.txt", &m, nullptr, nullptr);
  FoundFile f;
  ASSERT_TRUE(DirScanner::FindSingle("t.txt", &f, nullptr));
  EXPECT_EQ(f.modified.year, 2010);
  EXPECT_EQ(f.modified.month, 7);
  EXPECT_EQ(f.modified.day, 4);
  EXPECT_EQ(f.modified.hour, 10);
  EXPECT_TRUE(f.attributes & kFileAttrReadOnly);
  ClearFileAttr("t.txt", nullptr);
}

TEST_F(FsTest, ScannerSkipsDotsAndFindsFiles) {
  CreateDir("empty", nullptr, 0);
  DirScanner s;
  s.SetMask("empty\\*");
  FoundFile f;
  // For an empty folder the * mask yields nothing, so the dot entries are skipped.
  EXPECT_FALSE(s.Next(&f));
  dir.Write("sc\\readme.txt", "abc");
  dir.Write("sc\\other.bin", "x");
  DirScanner t;
  t.SetMask("sc\\*.txt");
  ASSERT_TRUE(t.Next(&f));
  EXPECT_STREQ(PathNamePart(f.name), "readme.txt");
  EXPECT_EQ(f.size, 3u);
  EXPECT_EQ(f.wideName[0], 0);  // plain ASCII carries no UTF-16 name
  EXPECT_FALSE(t.Next(&f));
  // FindSingle does not expand wildcards, so a mask finds nothing, as does a missing name.
  EXPECT_FALSE(DirScanner::FindSingle("sc\\*.txt", &f, nullptr));
  EXPECT_FALSE(DirScanner::FindSingle("sc\\none", &f, nullptr));
  dir.Write("sc\\caf\xc3\xa9.txt", "");
  // A given UTF-16 name is used instead of the narrow one, and a non-ASCII name fills wideName.
  EXPECT_TRUE(DirScanner::FindSingle(nullptr, &f, u"sc\\caf\u00e9.txt"));
  EXPECT_NE(f.wideName[0], 0);
}

#if !defined(_WIN32)
TEST_F(FsTest, LinksAreNeverFollowed) {
  std::string outside = dir.Make("outside");
  CreateDir("dest", nullptr, 0);
  ASSERT_EQ(chdir("dest"), 0);
  ASSERT_EQ(symlink(outside.c_str(), "link"), 0);
  ASSERT_EQ(symlink((outside + "/target.txt").c_str(), "filelink"), 0);
  // Any folder part that is a link fails the check, at any depth and for UTF-16 names too.
  EXPECT_FALSE(ParentsAreRealFolders("link\\x.txt", nullptr));
  EXPECT_FALSE(ParentsAreRealFolders("link\\deeper\\x.txt", nullptr));
  EXPECT_FALSE(ParentsAreRealFolders(nullptr, u"link\\x.txt"));
  EXPECT_TRUE(ParentsAreRealFolders("link", nullptr));  // the name itself is judged elsewhere
  EXPECT_TRUE(ParentsAreRealFolders("real\\x.txt", nullptr));
  EXPECT_TRUE(IsLinkEntry("link", nullptr));
  EXPECT_TRUE(IsLinkEntry("filelink", nullptr));
  // A dangling link exists, is not a folder, and keeps its target untouched.
  EXPECT_TRUE(FileExists("filelink", nullptr));
  EXPECT_FALSE(IsDirectoryAttr(ReadFileAttr("link", nullptr)));
  // Attribute changes on a link fail rather than reach the folder it points to.
  EXPECT_FALSE(WriteFileAttr("link", nullptr, kFileAttrReadOnly));
  FileStamp m;
  m.SetFromDos((10u << 25) | (1u << 21) | (1u << 16));
  SetFileTimesByName("link", &m, nullptr, nullptr);
  FoundFile f;
  ASSERT_TRUE(DirScanner::FindSingle(outside.c_str(), &f, nullptr));
  // 10 years after 1980 is 1990; the outside folder keeps its own time, so the link's time change
  // did not follow it.
  EXPECT_NE(f.modified.year, 1990);
  // CreateDir on the link fails, and deleting it removes only the link, so the target stays a
  // folder.
  EXPECT_EQ(CreateDir("link", nullptr, 0), kCreateDirFailed);
  EXPECT_TRUE(DeleteFileByName("link", nullptr));
  EXPECT_TRUE(IsDirectoryAttr(ReadFileAttr(outside.c_str(), nullptr)));
}
#endif

}  // namespace
