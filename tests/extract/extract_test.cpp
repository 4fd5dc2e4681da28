// Extraction runs end to end over archives built field by field: stored
// files and folders, CRC failures, names that try to leave the destination,
// links planted in the destination, skipped entries, overwrite answers,
// encryption, test mode and volumes.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "common/lz_stream.h"
#include "common/random.h"
#include "common/run_capture.h"
#include "common/temp_dir.h"
#include "common/test_archive.h"
#include "extract/extract_run.h"
#include "platform/fs.h"
#include "platform/paths.h"

#if !defined(_WIN32)
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>
#endif

using namespace testarc;
using namespace testkit;
namespace fs = std::filesystem;

namespace {

class ExtractTest : public ::testing::Test {
 protected:
  TempDir root;
  RunCapture run;
  int32_t extracted = 0;

  ExtractTest() { root.Make("dest"); }

  // Runs an extraction of `bytes` (as root/a.vyx) with dest/ as the
  // current directory; returns the exit code.
  int Extract(const std::vector<uint8_t>& bytes, char command = 'X',
              OverwriteMode overwrite = OverwriteMode::Ask, const char* password = "") {
    root.WriteBytes("a.vyx", bytes);
    std::string archive = (fs::path(root.Path()) / "a.vyx").string();
    fs::current_path(fs::path(root.Path()) / "dest");
    ExtractOptions options;
    options.command = command;
    options.masks.Add("*", nullptr);
    options.archives.Add(archive.c_str(), nullptr);
    options.overwrite = overwrite;
    strcpy(options.password, password);
    ExtractRun* r = ExtractRun::Create();
    r->Run(options);
    extracted = r->extractedCount;
    ExtractRun::Destroy(r);
    fs::current_path(root.Path());
    return run.Code();
  }
  std::string Out(const std::string& rel) { return root.Read("dest/" + rel); }
  bool Has(const std::string& rel) { return root.Exists("dest/" + rel); }
  // Everything below the root except the archive and dest itself.
  std::vector<std::string> Tree() {
    std::vector<std::string> all = root.List(), out;
    for (auto& p : all)
      if (p != "a.vyx" && p != "dest") out.push_back(p);
    return out;
  }
};

std::string RandomData(size_t n, uint32_t seed) {
  std::mt19937 g(seed);
  std::string s(n, '\0');
  for (char& c : s) c = char(g());
  return s;
}

TEST_F(ExtractTest, StoredFilesAndFolders) {
  uint32_t seed = TestSeed();
  std::string big = RandomData(300000, seed);
  Writer w;
  w.Start().Dir("docs").Stored("docs/a.txt", "alpha").Stored("b.bin", big).Stored("empty", "");
  w.Stored("deep\\x\\y.txt", "made parents").Dir("emptydir").End();
  EXPECT_EQ(Extract(w.out), 0) << run.All();
  EXPECT_EQ(extracted, 6);
  EXPECT_EQ(Out("docs/a.txt"), "alpha");
  EXPECT_EQ(Out("b.bin"), big);
  EXPECT_TRUE(Has("empty"));
  EXPECT_EQ(Out("deep/x/y.txt"), "made parents");
  FoundFile f;
  ASSERT_TRUE(DirScanner::FindSingle("dest\\docs\\a.txt", &f, nullptr));
  EXPECT_EQ(f.modified.year, 2020);
  EXPECT_EQ(f.modified.month, 1);
  EXPECT_EQ(f.modified.day, 2);
  EXPECT_EQ(f.modified.minute, 4);
  EXPECT_EQ(f.modified.second, 6);
  // A folder gets its time too (docs/ itself changed when a.txt went in).
  ASSERT_TRUE(DirScanner::FindSingle("dest\\emptydir", &f, nullptr));
  EXPECT_TRUE(f.isDirectory);
  EXPECT_EQ(f.modified.year, 2020);
}

// A stored entry never writes more than its unpacked size, however long its
// packed data is, and the next header is found after all of that data.
TEST_F(ExtractTest, StoredDataLongerThanItsSize) {
  Writer w;
  w.Start();
  Entry e;
  e.name = "short.txt";
  e.data = "exactly this";
  e.usePackedOverride = true;
  e.packedOverride = e.data + std::string(70000, 'X');
  w.File(e).Stored("next.txt", "next").End();
  EXPECT_EQ(Extract(w.out), 0) << run.All();
  EXPECT_EQ(Out("short.txt"), "exactly this");
  EXPECT_EQ(Out("next.txt"), "next");
}

TEST_F(ExtractTest, CrcFailureRemovesTheFile) {
  Writer w;
  w.Start();
  Entry bad;
  bad.name = "bad.txt";
  bad.data = "payload";
  bad.badDataCrc = true;
  w.File(bad).Stored("good.txt", "fine").End();
  EXPECT_EQ(Extract(w.out), 3);
  EXPECT_FALSE(Has("bad.txt"));
  EXPECT_EQ(Out("good.txt"), "fine");
  EXPECT_MESSAGES(run, 1, 113, "bad.txt");
}

// Stored names that try to reach outside the destination end up inside it
// (or not at all); nothing appears next to dest/.
TEST_F(ExtractTest, TraversalNamesStayInside) {
  struct Case {
    std::string stored;
    std::string posix;    // path below dest/ ("" = not written)
    std::string windows;
  } cases[] = {
      {"../evil1", "evil1", "evil1"},
      {"..\\..\\evil2", "evil2", "evil2"},
      {"/abs/evil3", "abs/evil3", "abs/evil3"},
      {"C:\\evil4", "evil4", "evil4"},
      {"C:evil5", "evil5", "evil5"},
      {"\\\\server\\share\\evil6", "evil6", "evil6"},
      {"a/../../evil7", "evil7", "evil7"},
      {"x/..\\../evil8", "evil8", "evil8"},
      {"sub/..", "", ""},
      {"..", "", ""},
      {"./././evil9", "evil9", "evil9"},
      {"dir/evil10.. ", "dir/evil10.. ", "dir/evil10"},
      {"evil11:stream", "evil11:stream", "evil11_stream"},
      {"NUL", "NUL", "_NUL"},
      {"com1.txt", "com1.txt", "_com1.txt"},
  };
  Writer w;
  w.Start();
  for (const Case& c : cases) w.Stored(c.stored, "x");
  // The same through the UTF-16 name.
  Entry wide;
  wide.name = "plain";
  wide.wideName = u"..\\..\\\u00e9vil12";
  wide.data = "w";
  w.File(wide);
  w.End();
  Extract(w.out);
  std::vector<std::string> expected;
  for (const Case& c : cases) {
    std::string p = kWindowsNameRules ? c.windows : c.posix;
    if (p.empty()) continue;
    EXPECT_TRUE(Has(p)) << c.stored << " -> " << p;
    EXPECT_EQ(Out(p), "x") << p;
  }
  EXPECT_EQ(Out("\xc3\xa9vil12"), "w");
  for (const std::string& p : Tree()) {
    EXPECT_EQ(p.rfind("dest/", 0), 0u) << "written outside: " << p;
  }
  EXPECT_FALSE(root.Exists("evil1"));
  EXPECT_EQ(run.Code(), 9) << "the names that are all dots cannot be created\n" << run.All();
}

#if !defined(_WIN32)
// Links already in the destination are never followed out of it.
TEST_F(ExtractTest, PlantedLinksAreNotFollowed) {
  std::string outside = root.Make("outside");
  root.Write("outside/target.txt", "keep me");
  root.Write("outside/hard.txt", "keep me too");
  std::string dest = (fs::path(root.Path()) / "dest").string();
  ASSERT_EQ(symlink(outside.c_str(), (dest + "/dirlink").c_str()), 0);
  ASSERT_EQ(symlink(outside.c_str(), (dest + "/dirlink2").c_str()), 0);
  ASSERT_EQ(symlink((outside + "/target.txt").c_str(), (dest + "/filelink").c_str()), 0);
  ASSERT_EQ(link((outside + "/hard.txt").c_str(), (dest + "/hard.txt").c_str()), 0);
  struct stat before;
  ASSERT_EQ(stat(outside.c_str(), &before), 0);

  Writer w;
  w.Start();
  w.Stored("dirlink/evil.txt", "through a link");
  w.Stored("dirlink2\\sub\\evil.txt", "through a link");
  w.Stored("filelink", "new content");
  w.Stored("hard.txt", "new content");
  Entry d;
  d.name = "dirlink2";
  d.directory = true;
  d.attributes = kAttrReadOnly;
  w.File(d);
  w.End();
  Extract(w.out, 'X', OverwriteMode::All);
  EXPECT_EQ(run.Code(), 9) << run.All();
  EXPECT_FALSE(root.Exists("outside/evil.txt"));
  EXPECT_FALSE(root.Exists("outside/sub"));
  EXPECT_EQ(root.Read("outside/target.txt"), "keep me");
  EXPECT_EQ(root.Read("outside/hard.txt"), "keep me too");
  EXPECT_EQ(Out("filelink"), "new content");
  EXPECT_FALSE(fs::is_symlink(fs::path(dest) / "filelink"));
  EXPECT_EQ(Out("hard.txt"), "new content");
  // The folder entry replaced the link with a real folder; the outside
  // folder kept its mode.
  EXPECT_FALSE(fs::is_symlink(fs::path(dest) / "dirlink2"));
  EXPECT_TRUE(fs::is_directory(fs::path(dest) / "dirlink2"));
  struct stat after;
  ASSERT_EQ(stat(outside.c_str(), &after), 0);
  EXPECT_EQ(before.st_mode, after.st_mode);
  EXPECT_EQ(before.st_mtime, after.st_mtime);
}

// Another process keeps swapping a folder of the destination for a link to
// a folder outside while entries are written into it: every step of the
// extraction is taken from a handle of the folder before it, so nothing
// lands outside, whatever the timing.
TEST_F(ExtractTest, FolderSwappedForALinkDuringExtraction) {
  std::string outside = root.Make("outside");
  std::string dest = (fs::path(root.Path()) / "dest").string();
  std::string d = dest + "/d", parked = dest + "/d.real";
  Writer w;
  w.Start();
  Entry folder;
  folder.name = "d";
  folder.directory = true;
  w.File(folder);
  for (int i = 0; i < 1500; i++) w.Stored("d/f" + std::to_string(i), "data");
  w.End();
  std::atomic<bool> stop{false};
  std::atomic<int> swaps{0};
  std::thread swapper([&] {
    while (!stop) {
      // d -> d.real, a link to outside in its place, then back.
      if (rename(d.c_str(), parked.c_str()) != 0) continue;
      if (symlink(outside.c_str(), d.c_str()) == 0) {
        std::this_thread::sleep_for(std::chrono::microseconds(30));
        unlink(d.c_str());
      }
      rename(parked.c_str(), d.c_str());
      swaps++;
      std::this_thread::sleep_for(std::chrono::microseconds(30));
    }
  });
  Extract(w.out, 'X', OverwriteMode::All);
  stop = true;
  swapper.join();
  EXPECT_GT(swaps.load(), 10);
  EXPECT_TRUE(fs::is_empty(outside)) << "written outside through the swapped folder";
}

// Names the invalid-name fallback cleans go the same guarded way: "y?" is
// created first, so "y?/made-outside/z" fails and is retried as
// "y_/made-outside/z", where y_ is a planted link.
TEST_F(ExtractTest, InvalidNameFallbackDoesNotFollowLinks) {
  std::string outside = root.Make("outside");
  std::string dest = (fs::path(root.Path()) / "dest").string();
  ASSERT_EQ(symlink(outside.c_str(), (dest + "/y_").c_str()), 0);
  Writer w;
  w.Start().Stored("y?", "file").Stored("y?/made-outside/z", "deep").End();
  Extract(w.out, 'X', OverwriteMode::All);
  EXPECT_TRUE(fs::is_empty(outside)) << run.All();
  EXPECT_EQ(run.Code(), 9);
}

// One name decides everything about an entry. A folder with a UTF-16 name
// and an unrelated 8-bit name pointing through a link: the 8-bit name is
// never used, not for the folder, its time, its mode or the progress line.
TEST_F(ExtractTest, TheUtf16NameIsTheOnlyName) {
  std::string outside = root.Make("outside");
  root.Write("outside/victim", "keep");
  std::string dest = (fs::path(root.Path()) / "dest").string();
  ASSERT_EQ(symlink(outside.c_str(), (dest + "/link").c_str()), 0);
  struct stat before;
  ASSERT_EQ(stat((outside + "/victim").c_str(), &before), 0);
  Writer w;
  w.Start();
  Entry e;
  e.name = "link/victim";
  e.wideName = u"new?dir";
  e.directory = true;
  e.attributes = kAttrReadOnly | 0x10;
  e.dosTime = (1u << 25) | (1u << 21) | (1u << 16);  // 1981-01-01
  w.File(e);
  Entry f;
  f.name = "link/victim";
  f.wideName = u"plain.txt";
  f.data = "new";
  w.File(f);
  w.End();
  Extract(w.out, 'X', OverwriteMode::All);
  struct stat after;
  ASSERT_EQ(stat((outside + "/victim").c_str(), &after), 0);
  EXPECT_EQ(before.st_mtime, after.st_mtime);
  EXPECT_EQ(before.st_mode, after.st_mode);
  EXPECT_EQ(root.Read("outside/victim"), "keep");
  EXPECT_TRUE(fs::is_directory(fs::path(dest) / "new?dir"));
  EXPECT_EQ(Out("plain.txt"), "new");
  EXPECT_EQ(run.All().find("victim"), std::string::npos) << run.All();
}

// A lead byte must not carry a separator into its character: "\xC3" and
// then "\xC3/.." (read-only, 1981) never touch the destination itself.
TEST_F(ExtractTest, LeadByteNeverHidesASeparator) {
  InitDbcsTable();
  std::string dest = (fs::path(root.Path()) / "dest").string();
  struct stat before;
  ASSERT_EQ(stat(dest.c_str(), &before), 0);
  Writer w;
  w.Start();
  for (const char* name : {"\xC3", "\xC3/..", "\xC3\\..", "\xE2\x82/.."}) {
    Entry e;
    e.name = name;
    e.directory = true;
    e.attributes = kAttrReadOnly | 0x10;
    e.dosTime = (1u << 25) | (1u << 21) | (1u << 16);
    w.File(e);
  }
  w.End();
  Extract(w.out, 'X', OverwriteMode::All);
  struct stat after;
  ASSERT_EQ(stat(dest.c_str(), &after), 0);
  EXPECT_EQ(before.st_mode, after.st_mode);
  EXPECT_EQ(before.st_mtime, after.st_mtime);
  for (const std::string& p : Tree()) EXPECT_EQ(p.rfind("dest/", 0), 0u) << p;
}

// The destination the user names may itself be reached through a link; only
// the folders below it are checked.
TEST_F(ExtractTest, DestinationPrefixThroughALink) {
  std::string real = root.Make("realdest");
  std::string linked = (fs::path(root.Path()) / "linkdest").string();
  ASSERT_EQ(symlink(real.c_str(), linked.c_str()), 0);
  Writer w;
  w.Start().Stored("a/b.txt", "via prefix").End();
  root.WriteBytes("p.vyx", w.out);
  ExtractOptions options;
  options.archives.Add((fs::path(root.Path()) / "p.vyx").string().c_str(), nullptr);
  StrCopyBounded(options.destPrefix, (linked + "/").c_str(), sizeof options.destPrefix);
  ExtractResult result = RunExtraction(options);
  EXPECT_EQ(result.extracted, 1) << run.All();
  EXPECT_EQ(root.Read("realdest/a/b.txt"), "via prefix");
}
#endif

// The declared size bounds an entry: a packed entry that decodes to more is
// cut there and reported damaged even when the CRC of the cut part is right;
// a stored entry with less data than declared is damaged, and its file is
// never made as long as the declaration says.
TEST_F(ExtractTest, EntriesLongerOrShorterThanDeclaredAreDamaged) {
  LzScript lz;
  for (int i = 0; i < 3000; i++) lz.Literal(uint8_t('a' + i % 26));
  lz.w.EndOfEntry();
  Entry longer;
  longer.name = "longer.bin";
  longer.method = kMethodBest;
  longer.data = std::string(lz.out.begin(), lz.out.begin() + 100);  // its CRC
  longer.usePackedOverride = true;
  longer.packedOverride = std::string(lz.w.w.bytes.begin(), lz.w.w.bytes.end());
  Entry shorter;
  shorter.name = "shorter.bin";
  shorter.data = RandomData(60000, 5);
  shorter.unpackedOverride = 99000000;
  Writer w;
  w.Start().File(longer).File(shorter).Stored("fine.txt", "fine").End();
  EXPECT_EQ(Extract(w.out, 'X', OverwriteMode::All), 3) << run.All();
  EXPECT_FALSE(Has("longer.bin"));
  EXPECT_FALSE(Has("shorter.bin"));
  EXPECT_EQ(Out("fine.txt"), "fine");
  EXPECT_EQ(Extract(w.out, 'T'), 3) << "a test run finds the same";
}

// Control characters of stored names never reach the message lines (and so
// no terminal): the progress line and the errors show them escaped.
TEST_F(ExtractTest, ControlCharactersInNamesAreEscaped) {
  Writer w;
  Entry bad;
  bad.name = "bad\x1b]0;title\x07.txt";
  bad.data = "x";
  bad.badDataCrc = true;
  w.Start().Stored("red\x1b[31m.txt", "x").File(bad).End();
  Extract(w.out, 'T');
  std::string all = run.All();
  EXPECT_EQ(all.find('\x1b'), std::string::npos) << all;
  EXPECT_EQ(all.find('\x07'), std::string::npos) << all;
  // The Windows test programs carry no string table, so no line is shown.
  if (HaveTexts()) {
    EXPECT_NE(all.find("red\\x1B[31m.txt"), std::string::npos) << all;
  }
}

TEST_F(ExtractTest, SkippedEntries) {
  Writer w;
  w.Start();
  w.Stored("__vyx_setup.dat", "private");
  w.Stored("sub\\__VYX_other", "private");
  Entry versioned;
  versioned.name = "file.txt;2";
  versioned.flags = FileFlags::VersionSuffix;
  versioned.data = "old";
  w.File(versioned);
  Entry label;
  label.name = "DISK1";
  label.host = kHostMsDos;
  label.attributes = kAttrVolumeLabel;
  w.File(label);
  w.End();
  EXPECT_EQ(Extract(w.out), 1) << "nothing extracted";
  EXPECT_EQ(extracted, 0);
  EXPECT_TRUE(Tree().empty()) << Tree()[0];
  EXPECT_EQ(run.ErrorCount(), 0) << run.All();
}

TEST_F(ExtractTest, UnknownMethodAndDamagedCompressedData) {
  Writer w;
  w.Start();
  Entry old;
  old.name = "old.bin";
  old.version = 20;
  old.method = '3';
  old.data = "whatever";
  w.File(old);
  Entry lz;
  lz.name = "lz.bin";
  lz.method = '3';
  lz.data = "the original";
  lz.usePackedOverride = true;
  lz.packedOverride = RandomData(64, 3);
  w.File(lz);
  w.Stored("after.txt", "still extracted").End();
  EXPECT_EQ(Extract(w.out), 3) << run.All();
  EXPECT_MESSAGES(run, 1, 108, "old.bin");
  EXPECT_FALSE(Has("old.bin"));
  EXPECT_FALSE(Has("lz.bin"));
  EXPECT_EQ(Out("after.txt"), "still extracted");
}

TEST_F(ExtractTest, OverwriteAnswers) {
  Writer w;
  w.Start().Stored("f.txt", "new").End();
  root.Write("dest/f.txt", "old");
  Extract(w.out, 'X', OverwriteMode::None);
  EXPECT_EQ(Out("f.txt"), "old");
  Extract(w.out, 'X', OverwriteMode::Ask);  // no console: keeps the file
  EXPECT_EQ(Out("f.txt"), "old");
  WriteFileAttr("dest\\f.txt", nullptr, kFileAttrReadOnly);
  Extract(w.out, 'X', OverwriteMode::All);
  EXPECT_EQ(Out("f.txt"), "new");
  // A file where a folder is to be made is replaced by the folder.
  Writer d;
  d.Start().Dir("place").Stored("place/in.txt", "in").End();
  root.Write("dest/place", "a file");
  Extract(d.out, 'X', OverwriteMode::All);
  EXPECT_EQ(Out("place/in.txt"), "in");
}

TEST_F(ExtractTest, EncryptedData) {
  const uint8_t salt[8] = {9, 8, 7, 6, 5, 4, 3, 2};
  Writer w;
  w.Start();
  for (const char* name : {"one.txt", "two.txt"}) {
    Entry e;
    e.name = name;
    e.data = std::string("secret data of ") + name;
    e.flags = FileFlags::Encrypted;
    e.salt.assign(salt, salt + 8);
    e.usePackedOverride = true;
    e.packedOverride = EncryptData(e.data, "pw", salt);
    w.File(e);
  }
  w.End();
  EXPECT_EQ(Extract(w.out, 'X', OverwriteMode::All, "pw"), 0) << run.All();
  EXPECT_EQ(Out("one.txt"), "secret data of one.txt");
  EXPECT_EQ(Out("two.txt"), "secret data of two.txt");
  fs::remove_all(fs::path(root.Path()) / "dest");
  root.Make("dest");
  ErrorReporter::code = 0;
  EXPECT_EQ(Extract(w.out, 'X', OverwriteMode::All, "wrong"), 3);
  EXPECT_MESSAGES(run, 1, 112, "one.txt");
  EXPECT_MESSAGES(run, 1, 112, "two.txt");
  EXPECT_FALSE(Has("one.txt"));
  // Without a password and without a console the run stops at the entry.
  ErrorReporter::code = 0;
  Extract(w.out, 'X', OverwriteMode::All, "");
  EXPECT_FALSE(Has("one.txt"));
}

TEST_F(ExtractTest, EncryptedHeadersEndToEnd) {
  Writer w;
  w.headerPassword = "hp";
  w.Start(MainFlags::EncryptedHeaders).Dir("d").Stored("d/f.txt", "inside").End();
  EXPECT_EQ(Extract(w.out, 'X', OverwriteMode::All, "hp"), 0) << run.All();
  EXPECT_EQ(Out("d/f.txt"), "inside");
}

TEST_F(ExtractTest, TestModeWritesNothing) {
  Writer w;
  w.Start().Dir("d").Stored("d/f.txt", "inside");
  Entry bad;
  bad.name = "bad";
  bad.data = "x";
  bad.badDataCrc = true;
  w.File(bad).End();
  EXPECT_EQ(Extract(w.out, 'T'), 3);
  EXPECT_EQ(extracted, 3);
  EXPECT_TRUE(Tree().empty());
  EXPECT_MESSAGES(run, 1, 113, "bad");
}

TEST_F(ExtractTest, SealAndEmptyArchive) {
  Writer w;
  w.Start().Stored("before", "1");
  Header seal(uint8_t(BlockType::SealA), 0);
  w.Raw(seal.Finish());
  w.Stored("after", "2").End();
  Extract(w.out);
  EXPECT_TRUE(Has("before"));
  EXPECT_FALSE(Has("after"));
  Writer empty;
  empty.Start().End();
  ErrorReporter::code = 0;
  EXPECT_EQ(Extract(empty.out), 1);
}

TEST_F(ExtractTest, EntrySplitAcrossTwoVolumes) {
  std::string data = RandomData(5000, 11);
  Writer v1, v2;
  v1.Start(MainFlags::Volume);
  Entry p1;
  p1.name = "split.bin";
  p1.data = data;  // CRC of the whole in the last part only
  p1.flags = FileFlags::SplitAfter;
  p1.usePackedOverride = true;
  p1.packedOverride = data.substr(0, 3000);
  Header h1 = Writer::FileHeaderOf(p1);
  // Packed-data CRC of this part in the CRC field.
  uint32_t partCrc = Crc32(p1.packedOverride);
  memcpy(&h1.b[16], &partCrc, 4);
  v1.Raw(h1.Finish(), p1.packedOverride);
  v1.End(EndFlags::NextVolume);
  v2.Start(MainFlags::Volume);
  Entry p2 = p1;
  p2.flags = FileFlags::SplitBefore;
  p2.packedOverride = data.substr(3000);
  v2.File(p2).Stored("next.txt", "after the split").End();
  root.WriteBytes("a.v00", v2.out);
  EXPECT_EQ(Extract(v1.out), 0) << run.All();
  EXPECT_EQ(Out("split.bin"), data);
  EXPECT_EQ(Out("next.txt"), "after the split");
}

}  // namespace
