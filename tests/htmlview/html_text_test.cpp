/*
 * Checks the plain-text and HTML conversions: LooksLikeHtml's closing-tag test, PlainToHtml's
 * in-place conversion behind a style prefix, HtmlToPlain and HtmlTextAsPlain returning heap
 * strings, and ComposeHtmlDocument wrapping text in an html element with an optional charset head.
 * Buffers for in-place output are sized with HtmlBufferSize. Out-of-memory cases set
 * g_faults.allocCountdown before the call and put it back to -1 afterwards, then expect false,
 * null or zero.
 */
#include "htmlview/html_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/memory.h"

namespace {

// The prefix PlainToHtml puts before all converted text, even empty text; composed plain-text
// documents start with it too.
const std::string kStyle = "<style>body{font-family:\"Arial\";font-size:12;}</style>";
// The head added when a charset header is asked for; the reported charset position points at its
// utf-8.
const std::string kHead =
    "<head><meta http-equiv=\"content-type\" content=\"text/html; charset=utf-8\"></head>";

struct Case {
  const char* name;
  const char* input;
  std::string expected;
};

// Copies the text with its terminator into a buffer of HtmlBufferSize bytes and converts it there
// in place.
std::string PlainToHtmlOf(const std::string& text) {
  std::vector<char> buffer(HtmlBufferSize(text.size()));
  memcpy(buffer.data(), text.c_str(), text.size() + 1);
  EXPECT_TRUE(PlainToHtml(buffer.data(), buffer.size()));
  return buffer.data();
}

// Takes a returned heap string, copies it and frees it with MemFree; a null result fails the
// expectation and reads as an empty string.
std::string Owned(char* text) {
  EXPECT_NE(text, nullptr);
  std::string s = text ? text : "";
  MemFree(text);
  return s;
}

// The cases expect "</" followed by a ">" no more than 19 characters after the "<"; opening tags
// alone never count.
TEST(LooksLikeHtml, NeedsAClosingTagEndingWithinNineteenCharacters) {
  struct {
    const char* text;
    bool html;
  } cases[] = {
      {"", false},
      {"plain text", false},
      {"<b>opening tags only<br>", false},
      {"<b>bold</b>", true},
      {"</>", true},                      // ">" right after "</"
      {"tail </", false},                 // the string ends first
      {"</abcdefghijklmnopq>", true},     // ">" 19 characters after "<"
      {"</abcdefghijklmnopqr>", false},   // 20 characters: too far
      {"a < / b >", false},               // "/" must follow "<" directly
      {"x</p", false},
      {"1 </ 2 > 3", true},               // any closing shape counts
  };
  for (const auto& c : cases) EXPECT_EQ(LooksLikeHtml(c.text), c.html) << c.text;
}

TEST(PlainToHtml, StylePrefixNonBreakingSpacesAndBlankLines) {
  const Case cases[] = {
      {"empty", "", ""},
      {"two spaces: one plain, one non-breaking", "a  b", "a &nbsp;b"},
      {"a run of three", "a   b", "a &nbsp;&nbsp;b"},
      {"leading space stays", " a", " a"},
      {"single line break copied", "p1\r\np2", "p1\r\np2"},
      {"one blank line: one <br>", "p1\r\n\r\np2", "p1<br>p2"},
      {"two blank lines: two <br>", "p1\r\n\r\n\r\np2", "p1<br><br>p2"},
      {"text of only blank lines", "\r\n\r\n", "<br>"},
      {"bare LF is not a break", "a\n\nb", "a\n\nb"},
      {"space after a break run", "a\r\n\r\n  b", "a<br> &nbsp;b"},
      {"odd CR LF CR", "a\r\n\rb", "a\r\n\rb"},
      {"markup is not escaped", "<b>x & y</b>", "<b>x & y</b>"},
  };
  for (const auto& c : cases) EXPECT_EQ(PlainToHtmlOf(c.input), kStyle + c.expected) << c.name;
}

TEST(PlainToHtml, WorstCaseFitsAndSmallBuffersAreCutNotOverrun) {
  // Worst case: the first space stays plain and each of the other 999 becomes &nbsp;, and all of
  // it must fit the HtmlBufferSize buffer.
  std::string spaces(1000, ' ');
  std::string expected = kStyle + " ";
  for (int i = 1; i < 1000; i++) expected += "&nbsp;";
  EXPECT_EQ(PlainToHtmlOf(spaces), expected);

  // The array has 4 bytes beyond the capacity passed, prefilled with 'z', so a write past 16 bytes
  // would show; the expected result is the first 15 characters of the style prefix and its
  // terminator.
  char small[16 + 4];
  memset(small, 'z', sizeof(small));
  memcpy(small, "a  b", 5);
  ASSERT_TRUE(PlainToHtml(small, 16));
  EXPECT_EQ(std::string(small), kStyle.substr(0, 15));
  EXPECT_EQ(small[16], 'z');  // nothing written past the capacity
}

TEST(PlainToHtml, OutOfMemoryLeavesTheBufferUnchanged) {
  char buffer[300] = "a  b";
  g_faults.allocCountdown = 0;
  EXPECT_FALSE(PlainToHtml(buffer, sizeof(buffer)));
  g_faults.allocCountdown = -1;
  EXPECT_STREQ(buffer, "a  b");
}

TEST(HtmlToPlain, TagsEntitiesBreaksAndSpaces) {
  // Input counts as HTML only with a closing tag, which is why most HTML cases end in a stray one
  // such as </i>; without it, line breaks and entities are copied, though tags are still dropped.
  const Case cases[] = {
      // Plain text (no closing tag): line breaks and entities stay.
      {"runs of spaces shrink", "a   b", "a b"},
      {"leading space kept once", "  a", " a"},
      {"plain line breaks copied", "a\r\nb", "a\r\nb"},
      {"plain entity copied", "x&amp;y", "x&amp;y"},
      {"tags are dropped in plain text too", "a<b>c", "ac"},
      {"unterminated tag runs to the end", "a<b", "a"},
      {"lone > is text", "a > b", "a > b"},
      // HTML.
      {"paragraph end", "<p>one</p>two</p>", "one\r\n\r\ntwo\r\n\r\n"},
      {"line break", "a<br>b</i>", "a\r\nb"},
      {"tags without regard to case", "a<BR>b</P>", "a\r\nb\r\n\r\n"},
      {"<br/> is an ordinary tag", "a<br/>b</i>", "ab"},
      {"line breaks become one space", "line1\r\nline2</i>", "line1 line2"},
      {"break after a space adds none", "a \r\nb</i>", "a b"},
      {"break at the start is a space", "\r\nx</i>", " x"},
      {"entity dropped", "x&amp;y</i>", "xy"},
      {"numeric entity dropped", "&#169; 2024</i>", " 2024"},
      {"ampersand without semicolon", "a & b</i>", "a & b"},
      {"semicolon 19 characters on", "&abcdefghijklmnopqr;x</i>", "x"},
      {"semicolon 20 characters on", "&abcdefghijklmnopqrs;x</i>", "&abcdefghijklmnopqrs;x"},
      {"style block removed", "<style>p { color: red }</style>text</b>", "text"},
      {"style in capitals", "<STYLE>x</Style>y</i>", "y"},
      {"unterminated style", "a</b><style>p{}", "a"},
  };
  for (const auto& c : cases) EXPECT_EQ(Owned(HtmlToPlain(c.input)), c.expected) << c.name;
}

TEST(HtmlToPlain, OutOfMemoryGivesNull) {
  g_faults.allocCountdown = 0;
  EXPECT_EQ(HtmlToPlain("a</b>"), nullptr);
  g_faults.allocCountdown = -1;
}

// The text a view shows without a browser (and the console prints).
TEST(HtmlTextAsPlain, PlainTextPassesThroughHtmlFirst) {
  // Plain text is first turned into HTML and then back, so the entity is dropped, a blank line
  // becomes one line break and a single break joins the lines.
  const Case cases[] = {
      {"entity in plain text", "x&amp;y", "xy"},
      {"blank line keeps a line break", "p1\r\n\r\np2", "p1\r\np2"},
      {"single line break joins lines", "l1\r\nl2", "l1 l2"},
      {"spaces", "a  b", "a b"},
      {"html paragraphs", "<p>one</p><p>two</p>", "one\r\n\r\ntwo\r\n\r\n"},
      {"opening tags only", "<b>bold", "bold"},
      {"empty", "", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(Owned(HtmlTextAsPlain(c.input)), c.expected) << c.name;

  // Failing the first, second or third allocation each gives null.
  for (int failAt = 0; failAt < 3; failAt++) {
    g_faults.allocCountdown = failAt;
    char* text = HtmlTextAsPlain("a  b");
    g_faults.allocCountdown = -1;
    EXPECT_EQ(text, nullptr) << "allocation " << failAt;
    MemFree(text);
  }
}

// The returned length must match the terminated string written into the buffer.
std::string Compose(const char* text, bool header, size_t* charsetAt) {
  std::vector<char> buffer(HtmlBufferSize(strlen(text)));
  size_t length = ComposeHtmlDocument(text, header, buffer.data(), buffer.size(), charsetAt);
  EXPECT_EQ(length, strlen(buffer.data()));
  return buffer.data();
}

TEST(ComposeHtmlDocument, HtmlStartTagCharsetHeaderAndPlainText) {
  struct {
    const char* name;
    const char* text;
    bool header;
    std::string expected;
  } cases[] = {
      {"plain text", "hello", false, kStyle + "<html>hello</html>"},
      {"html fragment", "<b>x</b>", false, "<html><b>x</b></html>"},
      {"own html tags, in capitals after spaces", "  <HTML><body>x</body></HTML>", false,
       "<html><body>x</body></HTML>"},
      {"html start tag but no closing tag", "<html>hi", false, kStyle + "<html>hi"},
      {"spaces kept before other text", "  <p>x</p>", false, "<html>  <p>x</p></html>"},
      {"with charset", "<p>x</p>", true, "<html>" + kHead + "<p>x</p></html>"},
      {"plain with charset", "a  b", true, kStyle + "<html>" + kHead + "a &nbsp;b</html>"},
  };
  for (const auto& c : cases) {
    // Starting at 99 shows that a call without a header writes 0 to charsetAt.
    size_t charsetAt = 99;
    std::string doc = Compose(c.text, c.header, &charsetAt);
    EXPECT_EQ(doc, c.expected) << c.name;
    if (c.header) {
      EXPECT_EQ(doc.substr(charsetAt, 5), "utf-8") << c.name;
    } else {
      EXPECT_EQ(charsetAt, 0u) << c.name;
    }
  }
}

TEST(ComposeHtmlDocument, OutOfMemoryGivesZero) {
  std::vector<char> buffer(HtmlBufferSize(5));
  size_t charsetAt;
  g_faults.allocCountdown = 0;
  EXPECT_EQ(ComposeHtmlDocument("hello", true, buffer.data(), buffer.size(), &charsetAt), 0u);
  g_faults.allocCountdown = -1;
}

}  // namespace
