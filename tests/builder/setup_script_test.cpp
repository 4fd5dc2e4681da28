// The setup script vyx sfx writes: the complete text for a full set of
// options, text blocks that cannot end early or act as commands, fields
// that come back unchanged through the installer's field splitting, and
// the values that cannot be written.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "pack/setup_script.h"

namespace {

// The installer's reading of a comma-separated value, written down from its
// rules: commas outside quotes end a field (blanks after them skipped), a
// doubled quote is one quote, a quote opens only when another follows,
// and "" right at a field's start before a comma or the end is an empty
// field.
std::vector<std::string> SplitLikeTheInstaller(const std::string& v) {
  std::vector<std::string> out;
  size_t p = 0;
  for (int k = 0; k < 6; k++) {
    std::string f;
    bool inQuotes = false;
    const size_t start = p;
    while (p < v.size()) {
      const char c = v[p];
      if (c == '"' && p + 1 < v.size() && v[p + 1] == '"') {
        if (p != start || inQuotes || !(p + 2 == v.size() || v[p + 2] == ',')) f += '"';
        p += 2;
      } else if (c == '"' && (inQuotes || v.find('"', p + 1) != std::string::npos)) {
        inQuotes = !inQuotes;
        p++;
      } else if (c == ',' && !inQuotes) {
        for (p++; p < v.size() && (v[p] == ' ' || v[p] == '\t');) p++;
        break;
      } else {
        f += c;
        p++;
      }
    }
    out.push_back(f);
  }
  return out;
}

TEST(SetupScript, FieldsComeBackThroughTheSplitter) {
  const std::vector<std::vector<std::string>> cases = {
      {"D", "app.exe", "", "", "", ""},
      {"P", "\"C:\\Program Files\\app.exe\" -x", "My App", "Starts, stops", "App.lnk", "app.ico"},
      {"S", "tool.exe", " leading blanks", "tab\tinside", "trailing ", ""},
      {"T", "a,b,c", "\"quoted\"", "one \" quote", "ends with \"", "\"starts"},
      {"D\"", "x", "\"\"x", ",", ", ", "\t"},
  };
  for (const std::vector<std::string>& fields : cases) {
    std::string value;
    for (size_t i = 0; i < fields.size(); i++) {
      std::string q;
      ASSERT_TRUE(QuoteScriptField(fields[i], i == 0, &q)) << fields[i];
      value += (i ? "," : "") + q;
    }
    EXPECT_EQ(SplitLikeTheInstaller(value), fields) << value;
  }
  std::string q;
  EXPECT_FALSE(QuoteScriptField("\"\"", false, &q));
  EXPECT_TRUE(QuoteScriptField("plain", false, &q));
  EXPECT_EQ(q, "plain");
}

TEST(SetupScript, CompleteScript) {
  SetupScriptOptions o;
  o.hasTitle = true;
  o.title = "Demo 示例";
  o.hasText = true;
  o.text = "<h3>Welcome</h3>\n<p>Text</p>\n";
  o.hasLicense = true;
  o.license = "Licence\r\nlines";
  o.hasPath = true;
  o.path = ".\\Demo";
  o.savePath = true;
  o.silent = 2;
  o.overwrite = 1;
  o.tempMode = true;
  o.tempModeQuestion = "Install now?@Demo";
  o.presetup = {"check.exe /quiet"};
  o.deletes = {"*.tmp"};
  o.shortcuts = {{"P", "Demo\\app.exe", "Demo", "Runs, the demo", "", ""}};
  o.setup = {"Demo\\readme.txt", "\"Demo\\my app.exe\" /first"};
  std::string script, error;
  ASSERT_TRUE(MakeSetupScript(o, &script, &error)) << error;
  EXPECT_EQ(script,
            "Title=Demo 示例\r\n"
            "Text\r\n{\r\n<h3>Welcome</h3>\r\n<p>Text</p>\r\n}\r\n"
            "License\r\n{\r\nLicence\r\nlines\r\n}\r\n"
            "Path=.\\Demo\r\n"
            "SavePath\r\n"
            "Silent=2\r\n"
            "Overwrite=1\r\n"
            "TempMode=Install now?@Demo\r\n"
            "Presetup=check.exe /quiet\r\n"
            "Delete=*.tmp\r\n"
            "Shortcut=P,Demo\\app.exe,Demo,\"Runs, the demo\"\r\n"
            "Setup=Demo\\readme.txt\r\n"
            "Setup=\"Demo\\my app.exe\" /first\r\n");

  // A question with a comma becomes quoted question and caption fields.
  SetupScriptOptions t;
  t.tempMode = true;
  t.tempModeQuestion = "Install, now?@Cap";
  ASSERT_TRUE(MakeSetupScript(t, &script, &error));
  EXPECT_EQ(script, "TempMode=\"Install, now?\",Cap\r\n");
  t.tempModeQuestion = "";
  ASSERT_TRUE(MakeSetupScript(t, &script, &error));
  EXPECT_EQ(script, "TempMode\r\n");
}

// The lines of a block are read again as commands, and "{" / "}" would
// open or end it: such lines get a leading blank; others stay as they are.
TEST(SetupScript, TextBlockLinesStayText) {
  struct Case {
    const char* line;
    const char* written;
  } cases[] = {
      {"plain text", "plain text"},
      {"}", " }"},
      {"} more", " } more"},
      {"{", " {"},
      {"Setup=evil.exe", " Setup=evil.exe"},
      {"delete=*", " delete=*"},
      {"Silent", " Silent"},
      {"SILENT=1", " SILENT=1"},
      {"Setups=x", "Setups=x"},
      {"Title is nice", "Title is nice"},
      {"", ""},
      {" Setup=x", " Setup=x"},
  };
  for (const Case& c : cases) {
    SetupScriptOptions o;
    o.hasText = true;
    o.text = std::string("first\n") + c.line + "\nlast";
    std::string script, error;
    ASSERT_TRUE(MakeSetupScript(o, &script, &error));
    EXPECT_EQ(script, std::string("Text\r\n{\r\nfirst\r\n") + c.written + "\r\nlast\r\n}\r\n") << c.line;
  }
}

TEST(SetupScript, ValuesThatCannotBeWritten) {
  struct Case {
    const char* what;
    void (*set)(SetupScriptOptions&);
    const char* says;
  } cases[] = {
      {"title with a line break", [](SetupScriptOptions& o) { o.hasTitle = true, o.title = "a\nb"; }, "--title"},
      {"setup with a line break", [](SetupScriptOptions& o) { o.setup = {"a\r"}; }, "--setup"},
      {"path too long", [](SetupScriptOptions& o) { o.hasPath = true, o.path = std::string(4100, 'p'); }, "--path"},
      {"shortcut field of quotes",
       [](SetupScriptOptions& o) { o.shortcuts = {{"D", "x", "\"\"", "", "", ""}}; }, "--shortcut"},
      {"question with a line break", [](SetupScriptOptions& o) { o.tempMode = true, o.tempModeQuestion = "a\nb"; },
       "--temp-mode"},
  };
  for (const Case& c : cases) {
    SetupScriptOptions o;
    c.set(o);
    std::string script, error;
    EXPECT_FALSE(MakeSetupScript(o, &script, &error)) << c.what;
    EXPECT_EQ(error.compare(0, std::strlen(c.says), c.says), 0) << c.what << ": " << error;
  }
}

TEST(SetupScript, ShortcutSpec) {
  std::vector<std::string> f;
  std::string error;
  ASSERT_TRUE(SplitShortcutSpec("P|app.exe|Sub", &f, &error));
  EXPECT_EQ(f, (std::vector<std::string>{"P", "app.exe", "Sub", "", "", ""}));
  ASSERT_TRUE(SplitShortcutSpec("|a, b|||name|", &f, &error));
  EXPECT_EQ(f, (std::vector<std::string>{"", "a, b", "", "", "name", ""}));
  EXPECT_FALSE(SplitShortcutSpec("D", &f, &error));
  EXPECT_FALSE(SplitShortcutSpec("D||x", &f, &error));
  EXPECT_FALSE(SplitShortcutSpec("D|a|b|c|d|e|f", &f, &error));
}

}  // namespace
