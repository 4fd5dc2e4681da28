// The script's line, field and block syntax.
#include "script/script_parser.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "platform/memory.h"
#include "platform/system.h"

namespace {

// hasValue tells "Name=" from a bare "Name"; both have an empty value.
struct Line {
  std::string name;
  std::string value;
  bool hasValue;
};

// Every line of `text` as ReadScriptLine returns it.
std::vector<Line> Lines(const char* text) {
  // Static buffers keep the kLineSize arrays off the stack. Each Line copies them, so reusing them
  // across calls does no harm.
  static char name[kLineSize], value[kLineSize];
  std::vector<Line> out;
  bool hasValue;
  // ReadScriptLine returns the position after the line, or nullptr once the text is used up, so ""
  // yields no lines.
  for (const char* p = text; (p = ReadScriptLine(p, name, value, &hasValue)) != nullptr;)
    out.push_back({name, value, hasValue});
  return out;
}

std::vector<std::string> Fields(const char* value) {
  // SplitScriptFields fills every slot. Trailing empty slots are dropped, so a case lists only the
  // fields given, and a trailing empty field looks the same as a missing one.
  static char fields[kScriptFieldCount][kLineSize];
  SplitScriptFields(value, fields);
  std::vector<std::string> out(fields, fields + kScriptFieldCount);
  while (!out.empty() && out.back().empty()) out.pop_back();
  return out;
}

std::string Block(const char* text) {
  // The block is allocated and must be released with MemFree.
  char* block = ReadScriptBlock(text);
  std::string out = block;
  MemFree(block);
  return out;
}

// Lines split at the first "=" with blanks kept on both sides. A CR ends the line and skips the
// next character, so in "\rX" the X is lost. Empty lines come back with an empty name.
TEST(ReadScriptLine, SplitsAtTheFirstEqualsAndTrimsNothing) {
  struct Case {
    const char* text;
    std::vector<Line> lines;
  } cases[] = {
      {"Path=C:\\App", {{"Path", "C:\\App", true}}},
      {"Silent", {{"Silent", "", false}}},
      {"Silent=", {{"Silent", "", true}}},
      // Later "=" belong to the value; blanks stay where they are.
      {"Setup=a=b=c", {{"Setup", "a=b=c", true}}},
      {"Path =x", {{"Path ", "x", true}}},
      {" Path= x ", {{" Path", " x ", true}}},
      // CR takes the next character with it, whatever it is.
      {"A=1\r\nB=2", {{"A", "1", true}, {"B", "2", true}}},
      {"A=1\rXB=2", {{"A", "1", true}, {"B", "2", true}}},
      {"A=1\nB=2\n", {{"A", "1", true}, {"B", "2", true}}},
      {"A=1\r", {{"A", "1", true}}},
      // Empty lines are lines too.
      {"\n\nC", {{"", "", false}, {"", "", false}, {"C", "", false}}},
      {"", {}},
  };
  for (const Case& c : cases) {
    std::vector<Line> got = Lines(c.text);
    ASSERT_EQ(got.size(), c.lines.size()) << c.text;
    for (size_t i = 0; i < got.size(); i++) {
      EXPECT_EQ(got[i].name, c.lines[i].name) << c.text;
      EXPECT_EQ(got[i].value, c.lines[i].value) << c.text;
      EXPECT_EQ(got[i].hasValue, c.lines[i].hasValue) << c.text;
    }
  }
}

TEST(ReadScriptLine, WithoutValueBufferEqualsIsOrdinary) {
  char name[kLineSize];
  bool hasValue = true;
  // With no value buffer the whole line, "=" included, goes into name and hasValue is cleared. A
  // null text returns nullptr.
  const char* next = ReadScriptLine("a=b\nc", name, nullptr, &hasValue);
  EXPECT_STREQ(name, "a=b");
  EXPECT_FALSE(hasValue);
  EXPECT_STREQ(next, "c");
  EXPECT_EQ(ReadScriptLine(nullptr, name, nullptr, nullptr), nullptr);
}

// Environment references are expanded in the value but left as written in the name.
TEST(ReadScriptLine, ExpandsEnvironmentOnlyInTheValue) {
  SetEnvVar("VYX_SCRIPT_T", "expanded");
  std::vector<Line> got = Lines("%VYX_SCRIPT_T%=%VYX_SCRIPT_T%\\x");
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].name, "%VYX_SCRIPT_T%");
  EXPECT_EQ(got[0].value, "expanded\\x");
}

// A line longer than the buffer is cut, the rest of it is skipped, and reading resumes at the next
// line.
TEST(ReadScriptLine, CutsLongLinesAndGoesOnAfterThem) {
  std::string text = "Text=" + std::string(10000, 'x') + "\nTitle=t";
  std::vector<Line> got = Lines(text.c_str());
  ASSERT_EQ(got.size(), 2u);
  // Name and value share one kLineSize buffer: the terminator and the 4 characters of "Text" leave
  // kLineSize - 5 for the value.
  EXPECT_EQ(got[0].value.size(), size_t(kLineSize) - 1 - 4);  // "Text" shares the buffer
  EXPECT_EQ(got[1].name, "Title");
  EXPECT_EQ(got[1].value, "t");
}

// Commas split fields except inside quotes. Blanks right after a comma are skipped and other
// blanks kept. A doubled quote gives one quote, a lone "" is an empty field, and an unmatched
// quote is kept. Fields past the sixth are dropped.
TEST(NextScriptField, SplitsAtCommasOutsideQuotes) {
  struct Case {
    const char* value;
    std::vector<std::string> fields;
  } cases[] = {
      {"a,\"b,c\",d", {"a", "b,c", "d"}},
      {"a,  \tb", {"a", "b"}},                    // blanks after a comma go
      {" a ,b ", {" a ", "b "}},                  // others stay
      {"\"x\"\"y\"", {"x\"y"}},                   // "" inside quotes: one quote
      {"a\"\"b", {"a\"b"}},                       // "" outside quotes: one quote
      {"\"\",x", {"", "x"}},                      // "" alone: an empty field
      {"\"\"", {}},
      {"\"\"x,y", {"\"x", "y"}},                  // "" not alone: a quote
      {"say \"hi", {"say \"hi"}},                 // no partner: kept
      {"a,,b", {"a", "", "b"}},
      // A Shortcut target in quotes, as a field: the quotes doubled.
      {"\"\"\"a b\"\" -x \"\"y\"\"\",c", {"\"a b\" -x \"y\"", "c"}},
      {"1,2,3,4,5,6,7", {"1", "2", "3", "4", "5", "6"}},  // a seventh is dropped
      {"", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(Fields(c.value), c.fields) << c.value;
}

TEST(NextScriptField, EndsWithAnEmptyFieldAndNull) {
  char field[kLineSize];
  // The call after the last field still returns a non-null position. The next call writes an empty
  // field and returns nullptr.
  const char* p = NextScriptField("x", field);
  EXPECT_STREQ(field, "x");
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(NextScriptField(p, field), nullptr);
  EXPECT_STREQ(field, "");
}

// A block starts after a "{" line, skipping further "{" lines until text arrives. It ends at a
// line starting with "}" or at the text's end. Without a brace, the first line already belongs to
// the block. Lines are trimmed at the right, ended with CR LF and not expanded.
TEST(ReadScriptBlock, RunsFromTheBraceToTheClosingBrace) {
  struct Case {
    const char* text;
    const char* block;
  } cases[] = {
      {"{\nline one  \nline=two\n}\nafter", "line one\r\nline=two\r\n"},
      {"no brace\n}", "no brace\r\n"},
      {"{\n{\nx\n}", "x\r\n"},                  // "{" lines go while nothing is in
      {"a\n{\n}", "a\r\n{\r\n"},
      {"a\n\nb\n}x", "a\r\n\r\nb\r\n"},
      {"to the end", "to the end\r\n"},
      {"}", ""},
      {"%PATH% stays", "%PATH% stays\r\n"},      // no expansion in blocks
  };
  for (const Case& c : cases) EXPECT_EQ(Block(c.text), c.block) << c.text;
}

// Forty 4000-character lines exceed kScriptBlockSize. The block stays below that size, yet within
// 4100 characters of it.
TEST(ReadScriptBlock, IsCutAtItsBufferSize) {
  std::string line(4000, 'y');
  std::string text;
  for (int i = 0; i < 40; i++) text += line + "\n";
  std::string block = Block(text.c_str());
  EXPECT_LT(block.size(), kScriptBlockSize);
  EXPECT_GT(block.size(), kScriptBlockSize - 4100);
}

// Backslash-n becomes a line feed, a doubled backslash before n leaves a literal backslash-n, and
// any other backslash stays, a trailing one included.
TEST(UnescapeNewlines, TurnsBackslashNIntoLineFeeds) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"a\\nb", "a\nb"},
      {"a\\\\nb", "a\\nb"},
      {"c:\\dir", "c:\\dir"},
      {"end\\", "end\\"},
      {"", ""},
  };
  for (const Case& c : cases) {
    char buf[64];
    strcpy(buf, c.in);
    UnescapeNewlines(buf);
    EXPECT_STREQ(buf, c.out) << c.in;
  }
}

TEST(UnescapeNewlines, LeavesDoubleByteTrailBytesAlone) {
  // Marks bytes 0x81 to 0xFE as lead bytes of two-byte characters. g_dbcs is restored before the
  // check, so a failing expectation cannot leave the table changed.
  DbcsTable saved = g_dbcs;
  for (int b = 0; b < 256; b++) g_dbcs.charLength[b] = (b >= 0x81 && b <= 0xFE) ? 2 : 1;
  g_dbcs.multiByte = true;
  // The first "\" is the trail byte and must not start an escape, so only the second "\n" turns
  // into a line feed.
  char buf[] = "\x81\\n\\n";  // a character whose trail byte is "\", then an escape
  UnescapeNewlines(buf);
  g_dbcs = saved;
  EXPECT_STREQ(buf, "\x81\\n\n");
}

// The whole name must match, ignoring case. A trailing blank, a prefix, a ";" comment or an empty
// name matches nothing.
TEST(FindScriptCommand, MatchesWholeNamesWithoutCase) {
  EXPECT_EQ(FindScriptCommand("Path"), ScriptCommand::Path);
  EXPECT_EQ(FindScriptCommand("path"), ScriptCommand::Path);
  EXPECT_EQ(FindScriptCommand("TEMPMODE"), ScriptCommand::TempMode);
  EXPECT_EQ(FindScriptCommand("savepath"), ScriptCommand::SavePath);
  EXPECT_EQ(FindScriptCommand("ExtSign"), ScriptCommand::ExtSign);
  EXPECT_EQ(FindScriptCommand("Path "), ScriptCommand::None);
  EXPECT_EQ(FindScriptCommand("Pat"), ScriptCommand::None);
  EXPECT_EQ(FindScriptCommand(";Path"), ScriptCommand::None);
  EXPECT_EQ(FindScriptCommand(""), ScriptCommand::None);
}

}  // namespace
