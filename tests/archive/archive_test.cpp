// Archive reader: marker search, header parsing and checking, names, times,
// broken and lying headers, encrypted headers, the comment.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "archive/archive_reader.h"
#include "archive/headers.h"
#include "common/run_capture.h"
#include "common/temp_dir.h"
#include "common/test_archive.h"

using namespace testarc;
using namespace testkit;

namespace {

class ReaderTest : public ::testing::Test {
 protected:
  TempDir dir;
  RunCapture run;
  ExtractOptions options;

  // Writes the bytes as "a.vyx" and opens them; the reader is fresh each call.
  ArchiveReader* Open(const std::vector<uint8_t>& bytes, bool allowBroken = false) {
    reader_.reset();  // Windows cannot rewrite a file that is still open
    dir.WriteBytes("a.vyx", bytes);
    reader_.reset(new ArchiveReader(&options));
    if (!reader_->Open("a.vyx")) return nullptr;
    if (!reader_->CheckArchive(allowBroken)) return nullptr;
    return reader_.get();
  }
  // The file headers of the archive in order, until ReadBlock returns 0.
  std::vector<std::string> Names(ArchiveReader* r) {
    std::vector<std::string> names;
    while (r->ReadBlock() > 0) {
      if (r->lastBlockType == uint8(BlockType::File)) names.push_back(r->fileHeader.name);
      if (r->lastBlockType == uint8(BlockType::End)) break;
      r->SkipBlock();
    }
    return names;
  }
  std::unique_ptr<ArchiveReader> reader_;
};

TEST_F(ReaderTest, MarkerSearchWindow) {
  struct Case {
    size_t prefix;
    bool found;
  } cases[] = {{0, true}, {178176, true}, {262128, true}, {262129, false}, {300000, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.prefix);
    Writer w;
    w.Prefix(c.prefix).Start().Stored("x.txt", "hello").End();
    ArchiveReader* r = Open(w.out);
    ASSERT_EQ(r != nullptr, c.found);
    if (r) {
      EXPECT_EQ(r->archiveStart, c.prefix);
      EXPECT_EQ(Names(r), std::vector<std::string>{"x.txt"});
    }
  }
}

TEST_F(ReaderTest, FirstMarkerWinsAndTornMarkerIsNoMatch) {
  // A torn marker (6 of 7 bytes) is no match; the real archive behind it is.
  Writer torn;
  torn.out.insert(torn.out.end(), kMarker, kMarker + 6);
  torn.Prefix(100).Start().Stored("real.txt", "x").End();
  ArchiveReader* r = Open(torn.out);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->archiveStart, 106u);
  // A complete archive inside the program's bytes comes first and wins.
  Writer both;
  both.Prefix(10).Start().Stored("inner.txt", "i").End();
  both.Prefix(10).Marker().Main().Stored("outer.txt", "o").End();
  r = Open(both.out);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->archiveStart, 10u);
  EXPECT_EQ(Names(r), std::vector<std::string>{"inner.txt"});
}

TEST_F(ReaderTest, BrokenMainHeader) {
  Writer w;
  w.Marker().Main(0, /*badCrc=*/true).Stored("x", "1").End();
  EXPECT_EQ(Open(w.out), nullptr);
  EXPECT_MESSAGES(run, 1, 124, "");
  ArchiveReader* r = Open(w.out, /*allowBroken=*/true);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(Names(r), std::vector<std::string>{"x"});
  EXPECT_EQ(run.Code(), 0);  // no exit code for the main header itself

  ArchiveReader other(nullptr);
  run.frontEnd.lines.clear();
  EXPECT_FALSE(other.OpenArchive("a.vyx", nullptr));
  EXPECT_MESSAGES(run, 1, 124, "");
  EXPECT_MESSAGES(run, 1, 120, "");
  EXPECT_FALSE(other.IsOpen());
}

TEST_F(ReaderTest, SizeFieldsAndFlags) {
  Writer w;
  w.Start();
  Entry unknown;
  unknown.name = "unknown";
  unknown.unpackedOverride = 0xFFFFFFFF;
  w.File(unknown);
  Entry large;
  large.name = "large";
  large.flags = FileFlags::LargeSizes;
  large.data = "abc";
  w.File(large);
  Entry old;
  old.name = "olddir";
  old.version = 15;
  old.attributes = kAttrDirectory;
  w.File(old);
  Entry foreign;
  foreign.name = "unixfile";
  foreign.host = 7;
  foreign.attributes = 0x81A4;
  w.File(foreign);
  w.End();
  ArchiveReader* r = Open(w.out);
  ASSERT_NE(r, nullptr);
  ASSERT_GT(r->ReadBlock(), 0);
  EXPECT_EQ(r->fileHeader.unpackedHigh, 0x7FFFFFFFu);
  EXPECT_EQ(r->fileHeader.unpackedLow, 0u);
  EXPECT_EQ(r->fileHeader.unpackedSize, 0x7FFFFFFFull << 32);
  r->SkipBlock();
  ASSERT_GT(r->ReadBlock(), 0);
  EXPECT_STREQ(r->fileHeader.name, "large");
  EXPECT_EQ(r->fileHeader.packedSize, 3u);
  EXPECT_EQ(run.ErrorCount(), 0) << run.All();
  r->SkipBlock();
  ASSERT_GT(r->ReadBlock(), 0);
  EXPECT_TRUE(r->IsDirectory()) << "version below 20 with the folder attribute";
  r->SkipBlock();
  ASSERT_GT(r->ReadBlock(), 0);
  EXPECT_EQ(r->fileHeader.attributes, kAttrArchive) << "host 6 and above: attributes replaced";
}

TEST_F(ReaderTest, LongNameFieldContinuesAfter4095Bytes) {
  Writer w;
  w.Start();
  // Name size 5000, but only 4095 bytes belong to the name; the salt is read
  // right after them.
  Header h(uint8_t(BlockType::File), FileFlags::HasData | FileFlags::Salt);
  h.U32(0).U32(0).U8(2).U32(Crc32("", 0)).U32(kDosTime).U8(29).U8('0').U16(5000).U32(0x20);
  h.Str(std::string(4095, 'n'));
  const uint8_t salt[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  h.Bytes(salt, 8);
  w.Raw(h.Finish());
  w.End();
  ArchiveReader* r = Open(w.out);
  ASSERT_NE(r, nullptr);
  ASSERT_GT(r->ReadBlock(), 0);
  EXPECT_EQ(std::string(r->fileHeader.name), std::string(1023, 'n'));
  EXPECT_EQ(memcmp(r->fileHeader.salt, salt, 8), 0);
  EXPECT_EQ(run.ErrorCount(), 0) << run.All();
}

TEST_F(ReaderTest, HeaderCrcRules) {
  Writer w;
  w.Start();
  // Flag 0x0008: the CRC covers the listed fields only; the size covers 5
  // more bytes.
  Entry e;
  e.name = "partial";
  e.flags = FileFlags::CrcListedFields;
  Header h = Writer::FileHeaderOf(e);
  size_t listed = h.b.size();
  h.Str("XXXXX");
  w.Raw(h.Finish(0, listed));
  // Without the flag the same layout fails the check but is still returned.
  Entry f;
  f.name = "wrongcrc";
  f.data = "data";
  f.badHeaderCrc = true;
  w.File(f);
  w.Stored("after", "z").End();
  ArchiveReader* r = Open(w.out);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(Names(r), (std::vector<std::string>{"partial", "wrongcrc", "after"}));
  EXPECT_MESSAGES(run, 1, 104, "wrongcrc");
  if (HaveTexts()) {
    EXPECT_EQ(run.ErrorCount(), 1);
  }
  EXPECT_EQ(run.Code(), 1);
  EXPECT_TRUE(r->headerBroken);
}

// Headers that announce more than they hold are broken (104 "???", code 3)
// and end the walk; nothing is read beyond them.
TEST_F(ReaderTest, ShortAndLyingHeaders) {
  struct Case {
    const char* what;
    std::vector<uint8_t> tail;
    int code;
    uint32 message;
    const char* arg;
  };
  std::vector<Case> cases;
  {
    Header h(uint8_t(BlockType::File), FileFlags::HasData);
    h.U32(0).U32(0).U8(2).U32(0).U32(0).U8(29).U8('0').U16(10).U32(0).Str("abc");
    cases.push_back({"name beyond the header", h.Finish(), 3, 104, "???"});
  }
  {
    Header h(uint8_t(BlockType::File), FileFlags::HasData);
    h.U32(0).U32(0).U8(2);
    cases.push_back({"fixed part cut", h.Finish(), 3, 104, "???"});
  }
  {
    Header h(uint8_t(BlockType::File), FileFlags::HasData | FileFlags::ExtTime);
    h.U32(0).U32(0).U8(2).U32(0).U32(0).U8(29).U8('0').U16(1).U32(0).Str("n").U16(0xF000);
    cases.push_back({"extended time missing", h.Finish(), 3, 104, "???"});
  }
  {
    Header h(uint8_t(BlockType::End), EndFlags::DataCrc);
    cases.push_back({"end block field missing", h.Finish(), 3, 104, "???"});
  }
  {
    Header h(0x7C, kBlockHasData);
    cases.push_back({"other block without its size", h.Finish(), 3, 104, "???"});
  }
  {
    Header h(uint8_t(BlockType::File), 0);
    cases.push_back({"size below 7", h.Finish(5), 3, 104, "???"});
  }
  {
    Header h(uint8_t(BlockType::File), 0);
    std::vector<uint8_t> b = h.Finish(200);
    cases.push_back({"file ends inside the header", b, 3, 104, "???"});
  }
  cases.push_back({"torn base header", {0x12, 0x34, 0x74}, 3, 104, "???"});
  {
    Header h(uint8_t(BlockType::File), FileFlags::HasData);
    h.U32(1000).U32(1000).U8(2).U32(0).U32(0).U8(29).U8('0').U16(1).U32(0).Str("n");
    cases.push_back({"data beyond the end", h.Finish(), 1, 103, ""});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ErrorReporter::code = 0;
    run.frontEnd.lines.clear();
    Writer w;
    w.Start().Stored("first", "1").Raw(c.tail);
    ArchiveReader* r = Open(w.out);
    ASSERT_NE(r, nullptr);
    std::vector<std::string> names = Names(r);
    ASSERT_GE(names.size(), 1u);
    EXPECT_EQ(names[0], "first");
    EXPECT_EQ(run.Code(), c.code) << run.All();
    EXPECT_MESSAGES(run, 1, c.message, c.arg);
  }
}

TEST_F(ReaderTest, SubBlockExtraAreaCountsOptionalFields) {
  Writer w;
  w.Start();
  // A sub-block with high size fields: the extra formula counts those 8
  // bytes once more; the missing bytes read as zero, the header is fine.
  Entry e;
  e.name = "STM";
  e.flags = FileFlags::LargeSizes;
  Header h = Writer::FileHeaderOf(e, uint8_t(BlockType::Sub));
  h.Str(":s");  // 2 bytes of extra area
  w.Raw(h.Finish());
  w.Stored("next", "n").End();
  ArchiveReader* r = Open(w.out);
  ASSERT_NE(r, nullptr);
  ASSERT_GT(r->ReadBlock(), 0);
  ASSERT_EQ(r->lastBlockType, uint8(BlockType::Sub));
  ASSERT_EQ(r->subHeader.extra.size, 10u);
  EXPECT_EQ(r->subHeader.extra.data[0], ':');
  EXPECT_EQ(r->subHeader.extra.data[9], 0);
  r->SkipBlock();
  EXPECT_EQ(Names(r), std::vector<std::string>{"next"});
  EXPECT_EQ(run.ErrorCount(), 0) << run.All();
}

TEST_F(ReaderTest, UnicodeNamesAndSeparators) {
  Writer w;
  w.Start();
  Entry e;
  e.name = "dir/ascii.txt";
  e.wideName = u"dir/\u4e2d\u6587.txt";
  w.File(e);
  Entry noZero;
  noZero.name = "plain";
  noZero.flags = FileFlags::UnicodeName;  // but no zero byte in the field
  w.File(noZero);
  w.End();
  ArchiveReader* r = Open(w.out);
  ASSERT_NE(r, nullptr);
  ASSERT_GT(r->ReadBlock(), 0);
  EXPECT_STREQ(r->fileHeader.name, "dir\\ascii.txt");
  EXPECT_EQ(std::u16string(r->fileHeader.wideName), u"dir\\\u4e2d\u6587.txt");
  EXPECT_TRUE(r->fileHeader.Has(FileFlags::UnicodeName));
  r->SkipBlock();
  ASSERT_GT(r->ReadBlock(), 0);
  EXPECT_FALSE(r->fileHeader.Has(FileFlags::UnicodeName));
  EXPECT_EQ(r->fileHeader.wideName[0], 0);
}

TEST(UnicodeName, DecodingKinds) {
  const uint8_t name[] = "abcdefgh";
  struct Case {
    const char* what;
    std::vector<uint8_t> enc;
    std::u16string out;
    uint32_t max;
  } cases[] = {
      {"code 0: low byte", {0x4E, 0x00, 'x', 'y'}, u"xy", 64},
      {"code 1: with the high byte", {0x4E, 0x50, 0x2D, 0x87}, u"\u4e2d\u4e87", 64},
      {"code 2: both bytes", {0x00, 0x80, 0x34, 0x12}, u"\u1234", 64},
      {"code 3: copy from the 8-bit name", {0x00, 0xC0, 0x01}, u"abc", 64},
      {"code 3 with correction", {0x30, 0xC0, 0x80, 0x02}, u"\u3063\u3064", 64},
      {"four codes from one flag byte", {0x4E, 0x1B, 'x', 0x2D, 0x34, 0x12, 0x00},
       u"x\u4e2d\u1234de", 64},
      {"cut at max", {0x00, 0xC0, 0x05}, u"abc", 4},
      {"code 2 missing its second byte", {0x00, 0x80, 0x34}, u"", 64},
      {"code 3 missing its length", {0x00, 0xC0}, u"", 64},
      {"empty", {}, u"", 64},
      {"beyond the 8-bit name reads zero", {0x00, 0xC0, 0x08}, std::u16string(u"abcdefgh"), 64},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    char16_t out[64];
    memset(out, 0xAB, sizeof out);
    DecodeUnicodeName(c.enc.data(), uint32_t(c.enc.size()), name, 8, out, c.max);
    EXPECT_EQ(std::u16string(out), c.out);
  }
}

TEST(ExtendedTime, Fractions) {
  struct Case {
    std::vector<uint8_t> bytes;  // descriptor (LE) and data
    int second;
    uint32_t fraction;
    bool createdSet;
  } cases[] = {
      {{0x00, 0xB0, 0xCC, 0xD1, 0x93}, 6, 9687500, false},
      {{0x00, 0xC0}, 7, 0, false},
      {{0x00, 0x90, 0x12}, 6, 0x120000, false},
      {{0x00, 0xA0, 0x34, 0x12}, 6, 0x123400, false},
      {{0x00, 0x00}, 6, 0, false},
      {{0x00, 0x47}, 6, 0, false},  // groups without bit 3 take no bytes
      {{0x00, 0x89, 0x00, 0x00, 0x21, 0x50, 0x77}, 6, 0, true},
  };
  for (size_t i = 0; i < VYX_ARRAY_SIZE(cases); i++) {
    SCOPED_TRACE(i);
    const Case& c = cases[i];
    FileHeader h;
    h.dosTime = kDosTime;
    h.modified.SetFromDos(kDosTime);
    HeaderCursor cur(c.bytes.data(), uint32_t(c.bytes.size()));
    ParseExtendedTime(cur, &h);
    EXPECT_FALSE(cur.Overrun());
    EXPECT_EQ(cur.Pos(), c.bytes.size());
    EXPECT_EQ(h.modified.second, c.second);
    EXPECT_EQ(h.modified.subsecond, c.fraction);
    EXPECT_EQ(h.created.IsSet(), c.createdSet);
    if (c.createdSet) {
      EXPECT_EQ(h.created.year, 2020);
      EXPECT_EQ(h.created.subsecond, 0x770000u);
    }
  }
}

TEST_F(ReaderTest, EncryptedHeaders) {
  Writer w;
  w.headerPassword = "secret";
  w.Start(MainFlags::EncryptedHeaders).Stored("hidden.txt", "data").End();
  strcpy(options.password, "secret");
  ArchiveReader* r = Open(w.out);
  ASSERT_NE(r, nullptr);
  EXPECT_TRUE(r->encryptedHeaders);
  EXPECT_EQ(Names(r), std::vector<std::string>{"hidden.txt"});
  EXPECT_EQ(run.ErrorCount(), 0) << run.All();

  // A wrong password turns the first header into garbage: it is rejected as
  // broken (104) or by the encrypted-header check (112), with code 3, and no
  // entry is returned.
  strcpy(options.password, "wrong");
  r = Open(w.out);
  if (r) {
    EXPECT_TRUE(Names(r).empty());
  }
  EXPECT_EQ(run.Code(), 3);
  if (HaveTexts()) {
    EXPECT_GE(run.ErrorCount(), 1) << run.All();
  }
}

TEST_F(ReaderTest, EncryptedEndBlockWithZeroTail) {
  Writer w;
  w.headerPassword = "pw";
  w.Start(MainFlags::EncryptedHeaders).Stored("a", "1");
  // An end block whose encrypted bytes are replaced by zeros: with end flag
  // 0x0004 the mismatching CRC is accepted.
  w.End(EndFlags::ZeroTailOk);
  std::fill(w.out.end() - 16, w.out.end(), 0);
  strcpy(options.password, "pw");
  ArchiveReader* r = Open(w.out);
  ASSERT_NE(r, nullptr);
  ASSERT_GT(r->ReadBlock(), 0);
  r->SkipBlock();
  // The zeroed block decrypts to garbage whose type is not End: it is
  // rejected, unless its decrypted flags carry 0x0004, which garbage rarely
  // does. Either way nothing is reported twice and nothing crashes.
  int32 size = r->ReadBlock();
  EXPECT_LE(run.Errors(Msg(112, "a.vyx")), 1);
  (void)size;
}

TEST_F(ReaderTest, Comments) {
  struct Case {
    const char* what;
    std::string data;
    uint32_t attributes;
    std::string expected;
  } cases[] = {
      {"8-bit", "Path=C:\\x\nSilent=1", 0, "Path=C:\\x\nSilent=1"},
      {"UTF-16, odd byte ignored", std::string("h\0i\0!", 5), 1, "hi"},
      {"UTF-16 ends at a zero unit", std::string("a\0\0\0b\0", 6), 1, "a"},
      {"UTF-16 non-ASCII", std::string("\x2d\x4e\x87\x65", 4), 1, ""},
  };
  // The ANSI code page of the system decides the bytes of a non-ASCII text.
  char ansi[16];
  ASSERT_TRUE(WideToAnsi(u"\u4e2d\u6587", ansi, sizeof ansi));
  cases[3].expected = ansi;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Writer w;
    w.Start().Sub("CMT", c.data, c.attributes).Stored("f", "1").End();
    dir.WriteBytes("c.vyx", w.out);
    char* text = nullptr;
    int32 len = ReadArchiveComment("c.vyx", &text);
    ASSERT_EQ(std::string(text ? text : "", size_t(len)), c.expected);
    FreeBlock(text);
  }
  // Damaged comment data: no comment, code 3, nothing shown.
  Writer w;
  w.Start();
  Entry e;
  e.name = "CMT";
  e.data = "script";
  e.badDataCrc = true;
  Header h = Writer::FileHeaderOf(e, uint8_t(BlockType::Sub));
  w.Raw(h.Finish(), e.data).End();
  dir.WriteBytes("d.vyx", w.out);
  char* text = nullptr;
  EXPECT_EQ(ReadArchiveComment("d.vyx", &text), 0);
  EXPECT_EQ(text, nullptr);
  EXPECT_EQ(run.Code(), 3);
  // No comment at all, and the position is kept.
  Writer plain;
  plain.Start().Stored("f", "1").End();
  ArchiveReader* r = Open(plain.out);
  ASSERT_NE(r, nullptr);
  int64 before = r->Tell();
  GrowArray<uint8> none;
  EXPECT_FALSE(r->FetchComment(none));
  EXPECT_EQ(r->Tell(), before);
}

TEST(VolumeNames, BothStyles) {
  struct Case {
    const char* in;
    bool extensionStyle;
    const char* out;
  } cases[] = {
      {"setup.exe", true, "setup.v00"},       {"setup.v00", true, "setup.v01"},
      {"setup.v99", true, "setup.w00"},       {"setup", true, "setup.v00"},
      {"setup.sfx", true, "setup.v00"},       {"a.999", true, "a.A00"},
      {"setup.part1.exe", false, "setup.part2.vyx"}, {"x.part9.vyx", false, "x.part10.vyx"},
      {"x.part99.vyx", false, "x.part100.vyx"}, {"x.part07.vyx", false, "x.part08.vyx"},
  };
  for (const Case& c : cases) {
    char buf[kNameSize];
    strcpy(buf, c.in);
    NextVolumeFileName(buf, c.extensionStyle);
    EXPECT_STREQ(buf, c.out) << c.in;
  }
}

}  // namespace
