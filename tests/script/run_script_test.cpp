// RunScript: what each command changes in each pass.
#include "script/run_script.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/system.h"
#include "script/actions.h"
#include "script/destination.h"
#include "script/script_test_support.h"

namespace {

using script_test::ScriptTest;

// Lists the passes in the order a full run goes through them.
const ScriptPass kAllPasses[] = {ScriptPass::Init,     ScriptPass::Display, ScriptPass::License,
                                 ScriptPass::Temp,     ScriptPass::Presetup, ScriptPass::Delete,
                                 ScriptPass::Shortcut, ScriptPass::Setup};

// Feeds the same script to each pass in turn, so commands acting in one pass see the state left by
// the earlier ones.
void RunAll(const char* script) {
  for (ScriptPass pass : kAllPasses) RunScript(nullptr, script, pass);
}

using RunScriptTest = ScriptTest;

// A "before" of 1 (the command-line switch) is kept, and so is a script value of 1 once set.
// Otherwise each Silent line sets the mode: a bare or empty value, or one without digits, gives 2,
// and a leading number is read, so "7x" gives 7.
TEST_F(RunScriptTest, SilentTakesTheLastValueUnlessTheSwitchIsSet) {
  struct Case {
    const char* script;
    int32 before;
    int32 after;
  } cases[] = {
      {"Silent", 0, 2},
      {"Silent=", 0, 2},
      {"Silent=1", 0, 1},
      {"Silent=0", 2, 0},
      {"Silent=7x", 0, 7},
      {"Silent=x", 0, 2},
      {"Silent=0", 1, 1},  // the command-line switch stays
      {"Silent=1\nSilent=0", 0, 1},  // 1, once set, is kept like the switch
      {"Silent=2\nSilent=0", 0, 0},
      {"silent=1", 0, 1},
      {"Silent =1", 0, 0},  // a blank before "=": not a command
  };
  // Resets per case so that no mode carries over from the previous one.
  for (const Case& c : cases) {
    ResetSfxState();
    g_sfx.silentMode = c.before;
    // Any pass would do; Delete stands for all of them.
    RunScript(nullptr, c.script, ScriptPass::Delete);  // acts in every pass
    EXPECT_EQ(g_sfx.silentMode, c.after) << c.script;
  }
}

// Overwrite sets both flags from its value. No value or 1 means overwrite all, 0 clears both, and
// 2 means skip all. Since 3 leaves the flags as they were, both start true to show it.
TEST_F(RunScriptTest, OverwriteSetsTheRememberedAnswers) {
  struct Case {
    const char* script;
    bool all, skip;
  } cases[] = {
      {"Overwrite", true, false},  {"Overwrite=1", true, false}, {"Overwrite=0", false, false},
      {"Overwrite=2", false, true}, {"Overwrite=3", true, true},  // 3: no change
  };
  for (const Case& c : cases) {
    ResetSfxState();
    g_sfx.overwriteAll = true;
    g_sfx.skipAll = true;
    RunScript(nullptr, c.script, ScriptPass::Shortcut);
    EXPECT_EQ(g_sfx.overwriteAll, c.all) << c.script;
    EXPECT_EQ(g_sfx.skipAll, c.skip) << c.script;
  }
}

// Text appends to displayText only in the Display pass. An inline value is expanded and followed
// by "<br>". A block after a bare Text is not expanded, is trimmed at the right, keeps CR LF line
// ends and is then followed by "<br>". "Text=" adds nothing.
TEST_F(RunScriptTest, TextAccumulatesInTheDisplayPassOnly) {
  SetEnvVar("VYX_SCRIPT_T", "env");
  const char* script =
      "Text=first %VYX_SCRIPT_T%\n"
      "Text\n"
      "{\n"
      "block %VYX_SCRIPT_T%   \n"
      "}\n"
      "Text=";
  for (ScriptPass pass : kAllPasses) {
    if (pass != ScriptPass::Display) RunScript(nullptr, script, pass);
  }
  // After every other pass the text is still a null pointer, not an empty string.
  EXPECT_EQ(g_sfx.displayText, nullptr);
  RunScript(nullptr, script, ScriptPass::Display);
  ASSERT_NE(g_sfx.displayText, nullptr);
  EXPECT_STREQ(g_sfx.displayText, "first env<br>block %VYX_SCRIPT_T%\r\n<br>");
}

TEST_F(RunScriptTest, TitleAndLicense) {
  const char* script =
      "Title=My App\n"
      "License=Terms\n"
      "{\n"
      "Read me.\n"
      "}\n";
  RunScript(nullptr, script, ScriptPass::Init);
  // hasLicense is set in any pass. Title and license text are filled only in their own passes,
  // Display and License.
  EXPECT_TRUE(g_sfx.hasLicense);  // marked in every pass
  EXPECT_FALSE(g_sfx.hasTitle);
  EXPECT_EQ(g_sfx.licenseText, nullptr);
  RunScript(nullptr, script, ScriptPass::Display);
  EXPECT_TRUE(g_sfx.hasTitle);
  EXPECT_STREQ(g_sfx.title, "My App");
  RunScript(nullptr, script, ScriptPass::License);
  EXPECT_STREQ(g_sfx.licenseTitle, "Terms");
  ASSERT_NE(g_sfx.licenseText, nullptr);
  EXPECT_STREQ(g_sfx.licenseText, "Read me.\r\n");
  // hasTitle tells an empty title from no title at all.
  RunScript(nullptr, "Title=", ScriptPass::Display);  // an empty title is a title
  EXPECT_TRUE(g_sfx.hasTitle);
  EXPECT_STREQ(g_sfx.title, "");
}

TEST_F(RunScriptTest, PathProposesInTheDisplayPass) {
  // The command name matches without regard to case, but "Path " with a blank is no command. Only
  // the Display pass acts on it.
  RunScript(nullptr, "path=.\\Sub\nPath =ignored", ScriptPass::Init);
  EXPECT_STREQ(g_sfx.scriptPath, "");
  RunScript(nullptr, "path=.\\Sub\nPath =ignored", ScriptPass::Display);
  EXPECT_STREQ(g_sfx.scriptPath, "Sub");
  EXPECT_STREQ(g_sfx.destination, "Sub");
  // Each proposal becomes the destination and is appended to proposals in order.
  RunScript(nullptr, "Path=\\\\server\\share\\x", ScriptPass::Display);
  EXPECT_STREQ(g_sfx.destination, "\\\\server\\share\\x");
  ASSERT_EQ(g_sfx.proposalCount, 2);
  EXPECT_STREQ(g_sfx.proposals[0], "Sub");
  EXPECT_STREQ(g_sfx.proposals[1], "\\\\server\\share\\x");
}

// SavePath and TempMode set their flags only in Init. TempMode also raises silentMode to 2,
// overriding an earlier Silent=0 but not a later one.
TEST_F(RunScriptTest, SavePathAndTempModeSetTheirFlagsInInit) {
  RunScript(nullptr, "SavePath\nTempMode", ScriptPass::Display);
  EXPECT_FALSE(g_sfx.savePath);
  EXPECT_FALSE(g_sfx.tempMode);
  RunScript(nullptr, "SavePath\nTempMode", ScriptPass::Init);
  EXPECT_TRUE(g_sfx.savePath);
  EXPECT_TRUE(g_sfx.tempMode);
  EXPECT_EQ(g_sfx.silentMode, 2);  // installs as soon as the page shows

  ResetSfxState();
  RunScript(nullptr, "Silent=0\nTempMode", ScriptPass::Init);
  EXPECT_EQ(g_sfx.silentMode, 2);  // Silent came first and set 0: TempMode raises it
  ResetSfxState();
  RunScript(nullptr, "TempMode\nSilent=0", ScriptPass::Init);
  EXPECT_EQ(g_sfx.silentMode, 0);  // a later Silent decides
}

// The Temp pass asks the TempMode question once, unless -s is set or no text is given. A comma
// splits the value into question and caption; without one, "@" does. "\n" in the question becomes
// a line feed.
TEST_F(RunScriptTest, TempModeQuestion) {
  struct Case {
    const char* script;
    bool silentSwitch;
    int asked;
    const char* question;
    const char* caption;
  } cases[] = {
      {"TempMode=Install now?@Setup", false, 1, "Install now?", "Setup"},
      {"TempMode=Line one\\nline two,Caption", false, 1, "Line one\nline two", "Caption"},
      // A comma wins over "@": the fields are question and caption.
      {"TempMode=a@b,c", false, 1, "a@b", "c"},
      {"TempMode=Just ask", false, 1, "Just ask", ""},
      {"TempMode=Ask@", false, 1, "Ask", ""},
      {"TempMode", false, 0, "", ""},
      {"TempMode=Ask@Caption", true, 0, "", ""},  // -s: no question
  };
  for (const Case& c : cases) {
    ResetSfxState();
    // A fresh recorder per case, so the asked count starts at 0.
    ui_ = script_test::RecordingUi();
    g_sfx.silentSwitch = c.silentSwitch;
    // Init sets tempMode. The Temp pass then asks and points the destination at the proposed
    // temporary folder without creating it.
    RunScript(nullptr, c.script, ScriptPass::Init);
    RunScript(nullptr, c.script, ScriptPass::Temp);
    EXPECT_EQ(ui_.asked, c.asked) << c.script;
    EXPECT_EQ(ui_.question, c.question) << c.script;
    EXPECT_EQ(ui_.caption, c.caption) << c.script;
    // The default answer, yes, leaves the run active.
    EXPECT_EQ(g_sfx.runState, RunState::Active) << c.script;
    // The temporary folder is the destination; it is not made yet.
    EXPECT_STREQ(g_sfx.destination, g_sfx.tempFolder) << c.script;
    EXPECT_NE(strstr(g_sfx.tempFolder, "VyxSFX"), nullptr) << c.script;
    EXPECT_FALSE(g_sfx.tempFolderCreated);
  }
}

TEST_F(RunScriptTest, DecliningTheTempModeQuestionCancels) {
  // A "no" marks tempModeDeclined and requests cancellation.
  ui_.answer = false;
  RunAll("TempMode=Go?@Caption");
  EXPECT_EQ(ui_.asked, 1);
  EXPECT_TRUE(g_sfx.tempModeDeclined);
  EXPECT_EQ(g_sfx.runState, RunState::CancelRequested);
  // The folder was never entered, so nothing was created.
  RemoveTempFolder();  // nothing was made, nothing is removed
  EXPECT_FALSE(g_sfx.tempFolderCreated);
}

// A null script, an empty one, a ";" comment and unhandled command names leave silentMode and the
// display text as they were.
TEST_F(RunScriptTest, NoScriptNoEffect) {
  RunAll(nullptr);
  EXPECT_EQ(g_sfx.silentMode, 0);
  EXPECT_EQ(g_sfx.displayText, nullptr);
  RunAll("");
  RunAll(";Silent\nExtSign=x\nUnknown=1");
  EXPECT_EQ(g_sfx.silentMode, 0);
}

}  // namespace
