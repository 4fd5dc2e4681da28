#include "platform/strings.h"

#include <gtest/gtest.h>
#include <string.h>

#include <string>

namespace {

class Strings : public ::testing::Test {
 protected:
  void SetUp() override { InitDbcsTable(); }
};

TEST_F(Strings, BoundedCopyWritesNoTerminatorWhenSourceFills) {
  char buf[8];
  memset(buf, 'x', sizeof(buf));
  StrCopyN(buf, "abcde", 3);
  EXPECT_EQ(std::string(buf, 4), "abcx");

  memset(buf, 'x', sizeof(buf));
  StrCopyN(buf, "ab", 6);  // stops after the terminator
  EXPECT_EQ(std::string(buf, 4), std::string("ab\0x", 4));

  char16_t w[4] = {u'x', u'x', u'x', u'x'};
  WStrCopyN(w, u"abcde", 3);
  EXPECT_EQ(w[2], u'c');
  EXPECT_EQ(w[3], u'x');

  memset(buf, 'x', sizeof(buf));
  StrCopyBounded(buf, "abcdefghij", 4);
  EXPECT_STREQ(buf, "abc");
}

TEST_F(Strings, CopyResultsAndSmallPrimitives) {
  char buf[16];
  EXPECT_EQ(StrCopy(buf, "abc"), buf + 3);  // the terminator
  char16_t w[16];
  EXPECT_EQ(WStrCopy(w, u"abc"), w + 4);  // after the terminator

  struct {
    const char* text;
    int32 value;
  } ints[] = {{"12x", 12}, {"x12", 0}, {"", 0}, {"007", 7}, {"-3", 0}, {" 5", 0}};
  for (auto& c : ints) EXPECT_EQ(StrToInt(c.text), c.value) << c.text;
  EXPECT_EQ(WStrToInt(u"12x"), 12);
  EXPECT_EQ(WStrToInt(u"x12"), 0);

  // Equality only, no ordering.
  EXPECT_EQ(StringsEqual("abc", "abc"), 0);
  EXPECT_EQ(StringsEqual("abc", "abd"), -1);
  EXPECT_EQ(StringsEqual("abd", "abc"), -1);
  EXPECT_EQ(StringsEqualN("abcX", "abcY", 3), 0);
  EXPECT_EQ(MemCompare("ab", "ac", 2), -1);

}

TEST_F(Strings, FindVariants) {
  const char* s = "a/b/c";
  EXPECT_EQ(StrFind(s, '/'), s + 1);
  EXPECT_EQ(StrFindLast(s, '/'), s + 3);
  EXPECT_EQ(StrFind(s, '#'), nullptr);
  EXPECT_EQ(StrFind(s, 0), s + 5);
  EXPECT_EQ(StrFindAny(s, "cb"), s + 2);
  EXPECT_EQ(StrFindAny(s, "xyz"), nullptr);
  const char16_t* w = u"a/b/c";
  EXPECT_EQ(WStrFind(w, u'/'), w + 1);
  EXPECT_EQ(WStrFindLast(w, u'/'), w + 3);
  EXPECT_EQ(WStrFindAny(w, u"cb"), w + 2);
}

TEST_F(Strings, FormatIsCutToTheBuffer) {
  char buf[8];
  EXPECT_EQ(FormatText(buf, sizeof(buf), "%s-%d", "abcdef", 12345), 7);
  EXPECT_STREQ(buf, "abcdef-");
  EXPECT_EQ(FormatText(buf, sizeof(buf), "%08x", 0xABCu), 7);
  char big[32];
  EXPECT_EQ(FormatText(big, sizeof(big), "%08x|%c|%u", 0xABCu, 'q', 42u), 13);
  EXPECT_STREQ(big, "00000abc|q|42");
}

// Multi-byte walking. Windows runs these under code page 936, where a trail
// byte may have the value of "\"; Linux walks UTF-8.
#ifdef _WIN32
const char kWide1[] = "\xB1\x5C";  // one double-byte character, trail = '\'
const int kWide1Len = 2;
#else
const char kWide1[] = "\xE4\xB8\xAD";  // U+4E2D
const int kWide1Len = 3;
#endif

TEST_F(Strings, MultiByteCharactersAreWalkedWhole) {
  ASSERT_TRUE(IsDbcsMode()) << "the tests expect a multi-byte ANSI code page (LC_ALL=zh_CN.UTF-8)";
  std::string s = std::string("a") + kWide1 + "\\b";
  const char* p = s.c_str();
  EXPECT_EQ(CharNextAnsi(p), p + 1);
  EXPECT_EQ(CharNextAnsi(p + 1), p + 1 + kWide1Len);
  EXPECT_EQ(StrFindDbcs(p, '\\'), p + 1 + kWide1Len);
  EXPECT_EQ(StrFindLastDbcs(p, '\\'), p + 1 + kWide1Len);
  EXPECT_EQ(StrFindAnsi(p, '\\'), p + 1 + kWide1Len);

  std::string only = kWide1;
  EXPECT_EQ(StrFindDbcs(only.c_str(), '\\'), nullptr);
  EXPECT_EQ(StrFindLastDbcs(only.c_str(), '\\'), nullptr);

  // A lead byte cut short by the terminator steps onto the terminator.
  std::string cut(kWide1, 1);
  EXPECT_EQ(CharNextAnsi(cut.c_str()), cut.c_str() + 1);
  EXPECT_EQ(CharNextAnsi(cut.c_str() + 1), cut.c_str() + 1);
}

#ifdef _WIN32
const char kAnsiChinese[] = "\xD6\xD0\xCE\xC4";  // 中文 in code page 936
#else
const char kAnsiChinese[] = "\xE4\xB8\xAD\xE6\x96\x87";
#endif

TEST_F(Strings, AnsiAndWideConversions) {
  char16_t w[8];
  ASSERT_TRUE(AnsiToWide(kAnsiChinese, w, 8));
  EXPECT_EQ(std::u16string(w), u"中文");
  char a[16];
  ASSERT_TRUE(WideToAnsi(u"中文", a, sizeof(a)));
  EXPECT_STREQ(a, kAnsiChinese);
  EXPECT_FALSE(AnsiToWide("abcdef", w, 3));
  EXPECT_FALSE(WideToAnsi(u"abcdef", a, 3));
}

TEST_F(Strings, Utf8Conversions) {
  char16_t w[16];
  ASSERT_TRUE(Utf8ToWide("a\xC3\xA4\xE4\xB8\xAD\xF0\x9F\x98\x80", w, 16));
  EXPECT_EQ(std::u16string(w), u"aä中\U0001F600");
  char u[32];
  ASSERT_TRUE(WideToUtf8(u"aä中\U0001F600", u, sizeof(u)));
  EXPECT_STREQ(u, "a\xC3\xA4\xE4\xB8\xAD\xF0\x9F\x98\x80");

  // Invalid input becomes U+FFFD and the walk goes on.
  ASSERT_TRUE(Utf8ToWide("\xFF" "a\xE4\xB8" "b\xC0\xAF", w, 16));
  EXPECT_EQ(std::u16string(w), u"\uFFFDa\uFFFDb\uFFFD\uFFFD");
  const char16_t lone[] = {0xD800, u'x', 0};
  ASSERT_TRUE(WideToUtf8(lone, u, sizeof(u)));
  EXPECT_STREQ(u, "\xEF\xBF\xBDx");

  // Too small: false, terminated within the limit.
  EXPECT_FALSE(Utf8ToWide("abc", w, 3));
  EXPECT_EQ(std::u16string(w), u"ab");
  EXPECT_FALSE(WideToUtf8(u"中中", u, 5));
  EXPECT_STREQ(u, "\xE4\xB8\xAD");
}

TEST_F(Strings, LittleEndianBytePairs) {
  uint8 bytes[10];
  memset(bytes, 0xEE, sizeof(bytes));
  WideToBytesLE(u"\u4E2Da", bytes, 5);
  const uint8 expect[] = {0x2D, 0x4E, 'a', 0, 0, 0, 0xEE};
  EXPECT_EQ(memcmp(bytes, expect, sizeof(expect)), 0);
  char16_t w[5] = {9, 9, 9, 9, 9};
  BytesLEToWide(bytes, w, 5);
  EXPECT_EQ(std::u16string(w), u"\u4E2Da");
  EXPECT_EQ(w[3], 9);  // stopped after the 0 unit
  BytesLEToWide(bytes, w, 1);  // the limit stops it too
  EXPECT_EQ(w[0], 0x4E2D);
  EXPECT_EQ(w[1], u'a');
}

TEST_F(Strings, CaseInsensitiveCompare) {
  struct {
    const char* a;
    const char* b;
    int result;
  } cases[] = {
      {"abc", "ABC", 0},
      {"abc", "abd", -1},
      {"ABD", "abc", 1},
      {"ab", "abc", -1},
      {"", "", 0},
      // String sort: a hyphen counts like any other symbol.
      {"a-b", "ab", -1},
      {"co-op", "coop", -1},
  };
  for (auto& c : cases) EXPECT_EQ(CompareNoCase(c.a, c.b), c.result) << c.a << " / " << c.b;
  EXPECT_EQ(CompareNoCaseN("abcX", "ABCy", 3), 0);
  EXPECT_EQ(CompareNoCaseN("abcX", "ABDy", 3), -1);
  EXPECT_EQ(CompareNoCaseN("ab", "AB", 10), 0);
#ifdef _WIN32
  // Greek in code page 936.
  EXPECT_EQ(CompareNoCase("\xA6\xB8", "\xA6\xD8"), 0);  // Ω / ω
#else
  EXPECT_EQ(CompareNoCase("\xC3\x84rger", "\xC3\xA4RGER"), 0);  // Ä / ä
  EXPECT_EQ(CompareNoCase("\xCE\xA9", "\xCF\x89"), 0);          // Ω / ω
  EXPECT_EQ(CompareNoCase("\xD0\x81", "\xD1\x91"), 0);          // Ё / ё
#endif
}

TEST_F(Strings, OemCharacters) {
  EXPECT_EQ(OemCharUpper('a'), 'A');
  EXPECT_EQ(OemCharUpper('Z'), 'Z');
  EXPECT_EQ(OemCharUpper('1'), '1');
  char buf[16];
  OemToAnsi("plain", buf);
  EXPECT_STREQ(buf, "plain");
  EXPECT_STREQ(OemToAnsi("static"), "static");
}

// Names reach terminals: C0 controls and DEL are shown as \xNN, the rest
// (UTF-8, DBCS bytes, printable ASCII) is left as it is.
TEST(NameEscape, ControlCharactersAreShownAsHex) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"plain.txt", "plain.txt"},
      {"red\x1b[31m.txt", "red\\x1B[31m.txt"},
      {"a\tb\nc\rd", "a\\x09b\\x0Ac\\x0Dd"},
      {"del\x7f", "del\\x7F"},
      {"\xc3\xa9\x80\xff", "\xc3\xa9\x80\xff"},
      {"", ""},
  };
  for (const auto& c : cases) {
    char out[64];
    EscapeControls(c.in, out, sizeof out);
    EXPECT_STREQ(out, c.out) << c.in;
  }
  // Cut at a whole escape: never half of one, always terminated.
  char small[6];
  EscapeControls("ab\x1b", small, sizeof small);
  EXPECT_STREQ(small, "ab");
}

}  // namespace
