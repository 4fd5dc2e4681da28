#include "ui/texts.h"

#include <gtest/gtest.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "platform/disk_file.h"
#include "platform/fs.h"
#include "platform/strings.h"
#include "platform/system.h"

namespace {

// The string table as written in the source both builds compile.
struct Text {
  uint32 id;
  const char* utf8;
};
#define VYX_STRING(id, text) {id, text},
const Text kTable[] = {
#include "ui/res/string_table.inc"
};
#undef VYX_STRING

// UTF-8 -> the ANSI code page (the same bytes on Linux).
std::string Ansi(const char* utf8) {
  std::vector<char16_t> wide(4096);
  std::vector<char> ansi(8192);
  if (!Utf8ToWide(utf8, wide.data(), wide.size())) return "<utf8?>";
  if (!WideToAnsi(wide.data(), ansi.data(), ansi.size())) return "<ansi?>";
  return ansi.data();
}

class Texts : public ::testing::Test {
 protected:
  void SetUp() override {
    InitDbcsTable();
    MessageCatalog::Free();
  }
  void TearDown() override {
    MessageCatalog::Free();
    for (auto& f : files_) DeleteFileByName(f.c_str(), nullptr);
  }
  // Writes a file in the working directory; returns its full name.
  std::string WriteFile(const char* base, const std::string& data) {
    char dir[kNameSize];
    EXPECT_TRUE(CurrentDirectory(dir, sizeof(dir)));
    std::string name = std::string(dir) + "\\" + base;
    DiskFile f;
    EXPECT_TRUE(f.Create(name.c_str()));
    f.Write(data.data(), data.size());
    EXPECT_TRUE(f.Close());
    files_.push_back(name);
    return name;
  }
  std::vector<std::string> files_;
};

// The Linux build is a console: it words a few texts without buttons.
bool ConsoleWords(uint32 id) {
#ifdef _WIN32
  (void)id;
  return false;
#else
  return id == 127 || id == 150 || id == 151;
#endif
}

TEST_F(Texts, EveryTableTextLoadsExactly) {
  EXPECT_EQ(VYX_ARRAY_SIZE(kTable), 39u);
  for (const Text& t : kTable) {
    if (ConsoleWords(t.id)) continue;
    EXPECT_EQ(LoadText(t.id), Ansi(t.utf8)) << "id " << t.id;
  }
  // Spot checks against the escapes of the source.
  EXPECT_EQ(std::string(LoadText(104)), Ansi("文件\"%s\"头损坏"));
  if (!ConsoleWords(127)) {
    EXPECT_EQ(std::string(LoadText(127)), Ansi("执行指定操作时发生错误\n查看信息窗口获取更多细节信息"));
  }
  EXPECT_EQ(std::string(LoadText(152)), "</lI>");
}

// The console has no buttons and no message window: its texts say so.
TEST_F(Texts, ConsoleTextsSpeakOfNoButtons) {
  if (!ConsoleWords(150)) return;
  for (uint32 id : {127u, 150u, 151u}) {
    std::string text = LoadText(id);
    EXPECT_FALSE(text.empty()) << id;
    for (const char* word : {"按钮", "窗口", "单击"}) {
      EXPECT_EQ(text.find(word), std::string::npos) << id << ": " << text;
    }
  }
  // The console's own prompts are in the table too.
  for (uint32 id = 900; id <= 913; id++) EXPECT_STRNE(LoadText(id), "") << id;
}

TEST_F(Texts, UnknownIdsAreEmpty) {
  for (uint32 id : {0u, 99u, 122u, 134u, 516u, 835u, 996u, 1030u, 1110u, 1135u, 1136u, 1137u}) {
    EXPECT_STREQ(LoadText(id), "") << id;
  }
}

TEST_F(Texts, EightResultsStayValid) {
  const char* results[9];
  for (int i = 0; i < 9; i++) results[i] = LoadText(100 + i);
  for (int i = 1; i < 8; i++) EXPECT_EQ(std::string(results[i]), Ansi(kTable[i].utf8)) << i;
  EXPECT_EQ(results[8], results[0]);  // the ninth reuses the first buffer
  EXPECT_EQ(std::string(results[0]), Ansi(kTable[8].utf8));
}

// ---- Message catalog --------------------------------------------------------

// CRC-32 written out bit by bit, independent of the table-driven one.
uint32 ReferenceCrc(const std::string& s) {
  uint32 crc = 0xFFFFFFFF;
  for (unsigned char c : s) {
    crc ^= c;
    for (int k = 0; k < 8; k++) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
  }
  return ~crc;
}

std::string Key(char kind, const std::string& context, const std::string& text) {
  char key[16];
  snprintf(key, sizeof(key), "%08x", ReferenceCrc(std::string(1, kind) + context + text));
  return key;
}

// Built at run time: this program's own bytes should not hold the markers.
std::string CatalogMarker() { return std::string(3, '*') + "messages" + std::string(2, '*'); }
std::string ArchiveMarker() { return std::string("Vy") + "x!" + std::string("\x1a\x07\x00", 3); }

TEST_F(Texts, KeysAreTheCrcOfKindContextAndText) {
  char key[9];
  MessageCatalog::MakeKey("abc", nullptr, 's', key);
  EXPECT_EQ(key, Key('s', "", "abc"));
  MessageCatalog::MakeKey("", "STARTDLG", '$', key);
  EXPECT_EQ(key, Key('$', "STARTDLG", ""));
  EXPECT_EQ(Key('s', "", ""), "1b0ecf0b") << "CRC-32 of \"s\"";
}

TEST_F(Texts, CatalogBeforeTheArchiveTranslates) {
  std::string errorText = Ansi("错误");
  std::string longText(300, 'L');
  std::string catalog = CatalogMarker() + "\r\n" +
                        "; a comment line\r\n" +
                        Key('s', "", errorText) + "=\"Error\"\r\n\r\n" +
                        Key('s', "", "esc") + "=\"a\\nb\\r\\tc \\\"q\\\" back\\\\slash \\x\"\n" +
                        Key('s', "", "long") + "=\"" + longText + "\"\n" +
                        Key('s', "", "open") + "=\"no closing quote\n" +
                        Key('$', "STARTDLG", "") + "=\"120*110\"\n" +
                        Key('$', "LTR", "LTR") + "=\"RTL\"\n";
  std::string file = std::string(5000, 'p') + catalog + ArchiveMarker() + "archive";
  MessageCatalog::Load(WriteFile("tx_catalog.tmp", file).c_str());
  ASSERT_NE(MessageCatalog::text, nullptr);

  EXPECT_STREQ(LoadText(126), "Error");  // a string-table text by its key
  char out[kTextSize];
  MessageCatalog::Translate("esc", out, nullptr, 's');
  EXPECT_STREQ(out, "a\nb\r\tc \"q\" back\\slash \\x");
  MessageCatalog::Translate("long", out, nullptr, 's');
  EXPECT_EQ(std::string(out), std::string(255, 'L'));
  MessageCatalog::Translate("open", out, nullptr, 's');
  EXPECT_STREQ(out, "no closing quote\x0C");
  MessageCatalog::Translate("missing", out, nullptr, 's');
  EXPECT_STREQ(out, "missing");
  MessageCatalog::Translate("Error", out, "OTHERDLG", '$');
  EXPECT_STREQ(out, "Error");

  int x, y;
  EXPECT_TRUE(MessageCatalog::GetDialogScale("STARTDLG", &x, &y));
  EXPECT_EQ(x, 120);
  EXPECT_EQ(y, 110);
  EXPECT_FALSE(MessageCatalog::GetDialogScale("LICENSEDLG", &x, &y));
  EXPECT_EQ(x, 100);
  EXPECT_EQ(y, 100);
  MessageCatalog::DetectDirection();
  EXPECT_TRUE(MessageCatalog::rightToLeft);
}

TEST_F(Texts, CatalogAfterTheArchiveMarkerIsNotSeen) {
  std::string catalog = CatalogMarker() + "\n" + Key('s', "", Ansi("错误")) + "=\"Error\"\n";
  MessageCatalog::Load(
      WriteFile("tx_after.tmp", std::string(100, 'p') + ArchiveMarker() + catalog).c_str());
  EXPECT_EQ(MessageCatalog::text, nullptr);
  EXPECT_EQ(std::string(LoadText(126)), Ansi("错误"));
  MessageCatalog::DetectDirection();
  EXPECT_FALSE(MessageCatalog::rightToLeft);
}

TEST_F(Texts, CatalogSearchWindow) {
  std::string entry = "\n" + Key('s', "", "k") + "=\"v\"\n";
  char out[kTextSize];
  // Across the boundary of the first two 8 KiB blocks (they overlap by 16).
  MessageCatalog::Load(
      WriteFile("tx_boundary.tmp", std::string(8190, 'p') + CatalogMarker() + entry).c_str());
  MessageCatalog::Translate("k", out, nullptr, 's');
  EXPECT_STREQ(out, "v");
  // Beyond 64 blocks: not searched.
  MessageCatalog::Load(
      WriteFile("tx_far.tmp", std::string(600000, 'p') + CatalogMarker() + entry).c_str());
  EXPECT_EQ(MessageCatalog::text, nullptr);
  // A file shorter than 16 bytes has no catalog.
  MessageCatalog::Load(WriteFile("tx_short.tmp", CatalogMarker()).c_str());
  EXPECT_EQ(MessageCatalog::text, nullptr);
  // A missing file neither.
  MessageCatalog::Load("tx_missing.tmp");
  EXPECT_EQ(MessageCatalog::text, nullptr);
}

}  // namespace
