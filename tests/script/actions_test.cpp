// Starting programs, Delete and Shortcut: the pure rules as tables, the
// file-system parts in a scratch folder.
#include "script/actions.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/temp_dir.h"
#include "platform/system.h"
#include "script/run_script.h"
#include "script/script_test_support.h"

using namespace testkit;

namespace {

using script_test::ScriptTest;

// Each row gives a command, whether a slash right after the name opens the parameters, and the
// expected split. A null for parameters means none; "" means a quoted name that ends the text.
TEST(SplitProgramCommand, SplitsProgramFromParameters) {
  struct Case {
    const char* command;
    bool slash;
    const char* program;
    const char* parameters;  // null: none
  } cases[] = {
      {"setup.exe", true, "setup.exe", nullptr},
      {"setup.exe -q x", true, "setup.exe", "-q x"},
      {"\"C:\\Program Files\\a.exe\" /S", true, "C:\\Program Files\\a.exe", " /S"},
      {"\"C:\\My App\\a.exe\"", true, "C:\\My App\\a.exe", ""},
      {"\"unclosed a b", true, "unclosed a b", nullptr},
      // A switch right after the name starts the parameters; the program
      // text runs on (Windows).
      {"setup.exe/S", true, "setup.exe/S", "/S"},
      {"setup.exe/S", false, "setup.exe/S", nullptr},
      {"./setup.sh --dir /opt/x", false, "./setup.sh", "--dir /opt/x"},
      {"a\"b c\"d e", true, "a\"b c", "d e"},
  };
  // The command is copied into buf because SplitProgramCommand writes into its buffer and returns
  // pointers into it.
  for (const Case& c : cases) {
    char buf[kLineSize];
    strcpy(buf, c.command);
    char* parameters;
    // Trace for "\"C:\\Program Files\\a.exe\" /S": the quotes are dropped, and the parameters keep
    // the blank after the closing quote, " /S".
    char* program = SplitProgramCommand(buf, c.slash, &parameters);
    EXPECT_STREQ(program, c.program) << c.command;
    if (c.parameters) {
      ASSERT_NE(parameters, nullptr) << c.command;
      EXPECT_STREQ(parameters, c.parameters) << c.command;
    } else {
      EXPECT_EQ(parameters, nullptr) << c.command;
    }
  }
}

// An .EXE name, in any letter case, never waits. A document waits 7000 in a TempMode Setup and
// 1000 otherwise; with the third argument true, documents and names without an extension both get
// 200.
TEST(PauseAfterLaunch, OnlyDocumentsAndScriptsWait) {
  EXPECT_EQ(PauseAfterLaunch("C:\\x\\setup.EXE", true, false), 0u);
  EXPECT_EQ(PauseAfterLaunch("readme.txt", true, false), 7000u);  // TempMode Setup
  EXPECT_EQ(PauseAfterLaunch("readme.txt", true, true), 200u);
  EXPECT_EQ(PauseAfterLaunch("readme.txt", false, false), 1000u);
  EXPECT_EQ(PauseAfterLaunch("tool", false, true), 200u);
}

TEST(SplitArguments, WordsWithQuotesAndNoEscapes) {
  struct Case {
    const char* text;
    std::vector<std::string> words;
  } cases[] = {
      {"", {}},
      {"  a  b\t c ", {"a", "b", "c"}},
      {"\"b c\" d", {"b c", "d"}},
      {"x\"y z\"w", {"xy zw"}},
      {"C:\\dir\\f \"\"", {"C:\\dir\\f", ""}},
      {"$HOME `id` ;|", {"$HOME", "`id`", ";|"}},  // nothing is interpreted
  };
  // Quotes group words and vanish (x"y z"w gives "xy zw"), an empty pair gives an empty word, and
  // shell characters stay literal.
  for (const Case& c : cases) {
    char buf[256];
    strcpy(buf, c.text);
    char* argv[16];
    // Returns the word count, filling at most 16 slots of argv.
    int n = SplitArguments(buf, argv, 16);
    EXPECT_EQ(std::vector<std::string>(argv, argv + n), c.words) << c.text;
  }
}

// Only relative masks pass. Rejected: an empty mask, "." or ".." parts, parts made only of dots,
// roots, drive letters, any colon, doubled separators, wildcards in folder parts and a trailing
// separator; ".hidden" passes.
TEST(IsSafeDeleteMask, StaysInsideTheDestination) {
  struct Case {
    const char* mask;
    bool safe;
  } cases[] = {
      {"*.tmp", true},        {"old", true},           {"logs\\*.log", true},
      {"a/b/c?", true},       {"", false},             {"..", false},
      {"..\\x", false},       {"a\\..\\..\\x", false}, {"\\Windows", false},
      {"/etc/*", false},      {"C:\\x", false},        {"c:x", false},
      {"file:stream", false}, {"a\\\\b", false},       {"*\\x", false},
      {"logs\\", false},      {".", false},            {". .\\x", false},
      {"...", false},         {".hidden", true},
  };
  for (const Case& c : cases) EXPECT_EQ(IsSafeDeleteMask(c.mask), c.safe) << c.mask;
}

using DeleteTest = ScriptTest;

// Six files inside dest and one beside it; the read-only files check that Delete removes them
// anyway.
TEST_F(DeleteTest, DeletesMatchesOfTheDestinationOnly) {
  TempDir dir;
  std::string root = dir.Path();
  dir.Make("dest");
  for (const char* f : {"dest/a.tmp", "dest/b.TMP", "dest/keep.txt", "dest/cache/x/y.bin",
                        "dest/logs/1.log", "dest/logs/keep.txt", "outside.tmp"})
    dir.Write(f, "x");
  std::filesystem::permissions(root + "/dest/keep.txt", std::filesystem::perms::owner_read);
  std::filesystem::permissions(root + "/dest/a.tmp", std::filesystem::perms::owner_read);
  // Masks are resolved against the current folder, so the destination is made current for the run.
  std::filesystem::current_path(root + "/dest");
  // "..\\*.tmp" is refused by the mask rule, "missing" matches nothing, and neither stops the
  // lines that follow.
  RunScript(nullptr,
            "Delete=*.tmp\nDelete=cache\nDelete=logs\\*.log\nDelete=..\\*.tmp\nDelete=missing",
            ScriptPass::Delete);
  // Restored before TempDir removes the scratch folder.
  std::filesystem::current_path(root);
  EXPECT_FALSE(dir.Exists("dest/a.tmp"));  // read-only is no obstacle
  // A folder mask removes the whole tree.
  EXPECT_FALSE(dir.Exists("dest/cache"));
  EXPECT_FALSE(dir.Exists("dest/logs/1.log"));
  EXPECT_TRUE(dir.Exists("dest/logs/keep.txt"));
  EXPECT_TRUE(dir.Exists("dest/keep.txt"));
  EXPECT_TRUE(dir.Exists("outside.tmp"));
#if defined(_WIN32)
  EXPECT_FALSE(dir.Exists("dest/b.TMP"));  // the system's matching ignores case
#endif
}

TEST_F(DeleteTest, DeleteIsOnlyActiveInItsPass) {
  TempDir dir;
  dir.Write("a.tmp", "x");
  // Outside the Delete pass, Delete lines are ignored.
  RunScript(nullptr, "Delete=*.tmp", ScriptPass::Setup);
  EXPECT_TRUE(dir.Exists("a.tmp"));
}

#if !defined(_WIN32)
TEST_F(DeleteTest, NeverFollowsALinkOutOfTheDestination) {
  TempDir dir;
  std::string root = dir.Path();
  dir.Write("outside/precious.txt", "keep");
  dir.Write("outside/sub/deep.txt", "keep");
  dir.Make("dest");
  // dest/link and dest/tree-link both point at outside; dest/tree/link sits inside a real folder.
  std::filesystem::create_directory_symlink(root + "/outside", root + "/dest/link");
  std::filesystem::create_directory_symlink(root + "/outside", root + "/dest/tree-link");
  dir.Write("dest/tree/inner", "x");
  std::filesystem::create_directory_symlink(root + "/outside", root + "/dest/tree/link");
  std::filesystem::current_path(root + "/dest");
  // Both masks reach through the link, so neither may touch what lies behind it.
  RunScript(nullptr, "Delete=link\\*.txt\nDelete=link\\sub", ScriptPass::Delete);
  EXPECT_TRUE(dir.Exists("outside/precious.txt"));
  EXPECT_TRUE(dir.Exists("outside/sub/deep.txt"));
  // A matched link goes itself; a tree goes without descending into links.
  RunScript(nullptr, "Delete=tree-link\nDelete=tree", ScriptPass::Delete);
  std::filesystem::current_path(root);
  EXPECT_FALSE(dir.Exists("dest/tree-link"));
  EXPECT_FALSE(dir.Exists("dest/tree"));
  // No mask named "link" itself, so it stays.
  EXPECT_TRUE(dir.Exists("dest/link"));
  EXPECT_EQ(dir.Read("outside/precious.txt"), "keep");
  EXPECT_TRUE(dir.Exists("outside/sub/deep.txt"));
}
#endif

TEST(SplitShortcutTarget, FindsTheTargetAndItsArguments) {
  // The files are written into the scratch folder so that unquoted fields can be matched against
  // existing names.
  TempDir dir;
  dir.Write("My App.exe", "x");
  dir.Write("tool", "x");
  struct Case {
    const char* field;
    bool slash;
    const char* target;
    const char* arguments;
  } cases[] = {
      {"\"C:\\x y\\app.exe\" -a b", true, "C:\\x y\\app.exe", " -a b"},
      {"\"unclosed arg", true, "unclosed arg", ""},
      {"My App.exe", true, "My App.exe", ""},
      {"My App.exe --go now", true, "My App.exe", "--go now"},
      {"tool -q", true, "tool", "-q"},
      {"tool/q", true, "tool", "/q"},
      {"tool/q", false, "tool/q", ""},
      {"missing -x", true, "missing -x", ""},
  };
  for (const Case& c : cases) {
    char target[kLineSize], arguments[kLineSize];
    SplitShortcutTarget(c.field, c.slash, target, arguments);
    EXPECT_STREQ(target, c.target) << c.field;
    EXPECT_STREQ(arguments, c.arguments) << c.field;
  }
}

TEST(ShortcutFileName, AddsTheLinkExtensionWhenMissing) {
  // A shared suffix, so the cases hold whatever kLinkExtension is.
  std::string ext = std::string(".") + kLinkExtension;
  struct Case {
    std::string name;
    std::string file;
  } cases[] = {
      {"C:\\Apps\\tool.exe", "tool.exe" + ext},
      {"My Tool", "My Tool" + ext},
      {"\"C:\\x\\app.exe\" -a", "app.exe\" -a" + ext},
      {"Ready" + ext, "Ready" + ext},
  };
  for (const Case& c : cases) {
    char out[kNameSize];
    // Keeps the text after the last backslash and adds the extension unless it is already there;
    // quotes and arguments are kept as they are.
    ShortcutFileName(c.name.c_str(), out, sizeof out);
    EXPECT_EQ(out, c.file) << c.name;
  }
}

#if !defined(_WIN32)
using LaunchTest = ScriptTest;

// Programs are started without a shell, in the destination, with the
// command tail; Presetup also finds "name.exe" and waits.
TEST_F(LaunchTest, StartsProgramsWithTheirArguments) {
  TempDir dir;
  // The script writes its argument count, its arguments and its working folder into the file named
  // by its first argument.
  dir.Write("args.sh", "#!/bin/sh\necho \"$# $@\" > \"$1\"\npwd >> \"$1\"\n");
  dir.Write("tool.exe", "#!/bin/sh\necho ran > tool-ran\n");
  for (const char* f : {"args.sh", "tool.exe"})
    std::filesystem::permissions(dir.Path() + "/" + f, std::filesystem::perms::owner_all);
  // The command tail is added as one more argument.
  StrCopyBounded(g_sfx.commandTail, " -s", kNameSize);
  // "b c" arrives as one word, and "$HOME;id" arrives untouched. With the " -s" tail this gives 4
  // arguments: out1, b c, $HOME;id, -s.
  RunScript(nullptr,
            "Presetup=./args.sh out1 \"b c\" $HOME;id\n"
            "Presetup=tool\n"
            "Presetup=missing-program\n",
            ScriptPass::Presetup);
  // The second line is pwd, which shows that the program ran in the current folder.
  EXPECT_EQ(dir.Read("out1"), "4 out1 b c $HOME;id -s\n" + dir.Path() + "\n");
  EXPECT_EQ(dir.Read("tool-ran"), "ran\n");

  // Setup in a TempMode run is waited for as well.
  g_sfx.commandTail[0] = 0;
  // Temp mode makes the Setup program be waited for, so out2 exists when it is read.
  g_sfx.tempMode = true;
  RunScript(nullptr, "Setup=/bin/sh -c \"echo setup > out2\"", ScriptPass::Setup);
  EXPECT_EQ(dir.Read("out2"), "setup\n");
}

TEST_F(LaunchTest, ShortcutWritesADesktopEntry) {
  TempDir dir;
  dir.Write("app/run tool", "x");
  // Redirects the desktop entry into the scratch folder; the variable is cleared after the run.
  SetEnvVar("XDG_DATA_HOME", (dir.Path() + "/data").c_str());
  std::filesystem::current_path(dir.Path() + "/app");
  // The fields are a flag, the target with its arguments, a folder whose backslash becomes a
  // subfolder, a comment whose quotes are dropped, an empty field and an icon.
  RunScript(nullptr, "Shortcut=P,run tool --x 100%,Games\\Sub,My \"tool\",,icon.png",
            ScriptPass::Shortcut);
  std::filesystem::current_path(dir.Path());
  SetEnvVar("XDG_DATA_HOME", nullptr);
  // The file is named after the target text. In Exec the path is quoted and % is doubled to %%,
  // while Name keeps the single %.
  EXPECT_EQ(dir.Read("data/applications/Games/Sub/run tool --x 100%.desktop"),
            "[Desktop Entry]\nType=Application\nName=run tool --x 100%\nExec=\"" + dir.Path() +
                "/app/run tool\" --x 100%%\nPath=" + dir.Path() +
                "/app\nComment=My tool\nIcon=icon.png\n");
}
#endif

}  // namespace
