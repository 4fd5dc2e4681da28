// The order of a whole run, with every subsystem replaced by a fake that
// announces itself on stderr ("{pass Init}", "{extract}", ...). Each run
// ends the process, so each runs in a child.
#include "run/session.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>

#include "platform/memory.h"
#include "platform/strings.h"
#include "platform/system.h"
#include "run/error_reporter.h"
#include "run/sfx_state.h"
#include "run/test_front_end.h"

using namespace run_test;

namespace {

// Indexed by the ScriptPass value cast to int, so the names must follow ScriptPass's order, with
// Init first and Setup last.
const char* const kPassNames[] = {"Init",     "Display", "License",  "Temp",
                                  "Presetup", "Delete",  "Shortcut", "Setup"};

// What the fakes do; set by each case before the run.
struct Scenario {
  // Null makes ReadComment report no comment, so no pass runs.
  const char* comment = "script";
  // False leaves licenseText unset in the License pass, and no licence question is asked.
  bool hasLicense = true;
  bool licenseAccepted = true;
  bool destinationOk = true;
  // False makes RunChild cancel from the start page instead of installing.
  bool chooseDestination = true;
  int32 extractionError = 0;  // a code raised with an error line
  bool tempMode = false;
  // Declines the temporary folder from the Temp pass.
  bool tempDeclined = false;
  // Applied in every pass, but never over a silentMode that is already 1; with -1, silentMode is
  // left alone.
  int32 scriptSilent = -1;  // Silent=N in the script
} g_scenario;

// One object plays every run step; each call echoes to stderr and reads g_scenario, which RunChild
// sets before the session starts.
class FakeSteps : public RunSteps {
 public:
  int32 ReadComment(const char*, char** comment) override {
    TestFrontEnd::Echo("comment", nullptr);
    if (!g_scenario.comment) return 0;
    size_t n = strlen(g_scenario.comment);
    *comment = static_cast<char*>(AllocOrDie(n));
    // Returns 6 for "script", with no terminator written.
    memcpy(*comment, g_scenario.comment, n);  // not terminated: the run copies
    return static_cast<int32>(n);
  }
  void RunScript(WindowHandle, const char* script, ScriptPass pass) override {
    if (strcmp(script, g_scenario.comment) != 0) TestFrontEnd::Echo("wrong script", script);
    TestFrontEnd::Echo("pass", kPassNames[static_cast<int>(pass)]);
    // Once silentMode is 1 it stays 1, so mode 1 from the /s switch outlives a script that asks
    // for 2.
    if (g_scenario.scriptSilent >= 0 && g_sfx.silentMode != 1) g_sfx.silentMode = g_scenario.scriptSilent;
    if (pass == ScriptPass::Init && g_scenario.tempMode) g_sfx.tempMode = true;
    // The Display pass sets "dest", which Install later hands to EnterDestination.
    if (pass == ScriptPass::Display) SetDestination("dest");
    if (pass == ScriptPass::License && g_scenario.hasLicense) {
      // Eight bytes hold "terms" and its terminator; AskLicense echoes it as "{licence terms}".
      g_sfx.licenseText = static_cast<char*>(AllocOrDie(8));
      StrCopy(g_sfx.licenseText, "terms");
    }
    if (pass == ScriptPass::Temp && g_scenario.tempDeclined) {
      g_sfx.tempModeDeclined = true;
      // Declining also requests a cancel, so Prepare answers End and RunChild skips Install.
      g_sfx.runState = RunState::CancelRequested;
    }
    if (pass == ScriptPass::Setup) {
      // The password is still there for Setup and gone at the end.
      TestFrontEnd::Echo("password", g_sfx.password);
    }
  }
  bool EnterDestination(const char* destination) override {
    TestFrontEnd::Echo("enter", destination);
    return g_scenario.destinationOk;
  }
  void ExtractArchive(const char*) override {
    // The clean run expects "extracting", so the session must set the flag before calling this
    // step.
    TestFrontEnd::Echo("extract", g_sfx.extracting ? "extracting" : "not extracting");
    if (g_scenario.extractionError) {
      // Setting the code before ShowError gives the exit codes 3 (BadChecksum) and 9
      // (CreateFailed).
      ErrorReporter::SetCode(g_scenario.extractionError);
      ShowError(nullptr, LoadText(113), "f.txt");
    }
  }
  void RemoveTempFolder() override { TestFrontEnd::Echo("remove temp", nullptr); }
};

class ChildFrontEnd : public TestFrontEnd {
 public:
  // The text itself is dropped, so the patterns expect a bare "{text}".
  void ShowText(const char*) override { Echo("text", nullptr); }
  bool AskLicense(const char*, const char* text) override {
    Echo("licence", text);
    return g_scenario.licenseAccepted;
  }
  // After a failed extraction, the patterns expect "{finished}" between the Shortcut pass and the
  // closing box.
  void ShowFinished() override { Echo("finished", nullptr); }
};

// What a front end does: the start page, then Install or Cancel.
void RunChild(const char* commandLine, const Scenario& scenario) {
  // Both objects are static, so the session's reference and the interface pointer stay valid until
  // the child exits.
  static ChildFrontEnd frontEnd;
  static FakeSteps steps;
  SetUserInterface(&frontEnd);
  g_scenario = scenario;
  ResetSfxState();
  SetupSession session(steps);
  session.StartUp(commandLine);
  // Written after StartUp and before Prepare, so the Setup pass echoes "secret".
  StrCopy(g_sfx.password, "secret");
  // The answer picks the branch below: End skips Install, Show with chooseDestination false
  // cancels, and Show, InstallNow or install-when-shown install.
  StartAction start = session.Prepare(nullptr);
  TestFrontEnd::Echo("page", start == StartAction::Show         ? "show"
                             : start == StartAction::InstallNow ? "install now"
                             : start == StartAction::End        ? "end"
                                                              : "install when shown");
  if (start == StartAction::Show && !g_scenario.chooseDestination) {
    session.Cancel();
  } else if (start != StartAction::End) {
    session.Install(nullptr);
  }
  // Runs on every branch; its "{shutdown}" ends each full-run pattern.
  session.Finish();
}

using ::testing::ExitedWithCode;

TEST(Session, ACleanRunPassesEveryStepInOrder) {
  // Anchored at both ends: the licence is asked after its pass, the page is shown after Temp, and
  // every step appears once in this order.
  EXPECT_EXIT(RunChild("x.exe", Scenario()), ExitedWithCode(0),
              "^\\{comment\\}\\{pass Init\\}\\{text\\}\\{pass Display\\}\\{pass License\\}"
              "\\{licence terms\\}\\{pass Temp\\}\\{page show\\}\\{enter dest\\}"
              "\\{pass Presetup\\}\\{pass Delete\\}\\{extract extracting\\}"
              "\\{pass Shortcut\\}\\{pass Setup\\}\\{password secret\\}\\{shutdown\\}$");
}

TEST(Session, SilentRunSkipsTheLicenceAndInstallsAtOnce) {
  VYX_NATIVE_CHILDREN_ONLY();
  // With /s, the License pass and the question vanish, and Prepare answers install now.
  EXPECT_EXIT(RunChild("x.exe /s", Scenario()), ExitedWithCode(0),
              "^\\{comment\\}\\{pass Init\\}\\{pass Display\\}\\{pass Temp\\}\\{page install now\\}"
              "\\{enter dest\\}\\{pass Presetup\\}");
}

TEST(Session, ScriptSilentModesStartTheInstallation) {
  VYX_NATIVE_CHILDREN_ONLY();
  Scenario s;
  // In mode 2 the licence is still asked, and Prepare answers install when shown.
  s.scriptSilent = 2;
  // The licence is still shown in mode 2; the install starts once the page shows.
  EXPECT_EXIT(RunChild("x.exe", s), ExitedWithCode(0),
              "\\{licence terms\\}\\{pass Temp\\}\\{page install when shown\\}\\{enter dest\\}");
  s.scriptSilent = 1;
  // In mode 1 the License pass is skipped, so Temp follows Display straight away.
  EXPECT_EXIT(RunChild("x.exe", s), ExitedWithCode(0),
              "\\{pass Display\\}\\{pass Temp\\}\\{page install now\\}");
}

TEST(Session, DeclinedLicenceEndsWith255AndNoSetup) {
  VYX_NATIVE_CHILDREN_ONLY();
  Scenario s;
  s.licenseAccepted = false;
  s.tempMode = true;
  // The declined licence makes Prepare answer End; temp mode is on, so "{remove temp}" follows
  // "{shutdown}".
  EXPECT_EXIT(RunChild("x.exe", s), ExitedWithCode(255),
              "\\{licence terms\\}\\{page end\\}\\{shutdown\\}\\{remove temp\\}$");
}

TEST(Session, NoLicenceTextAsksNothing) {
  VYX_NATIVE_CHILDREN_ONLY();
  Scenario s;
  s.hasLicense = false;
  // The License pass runs, but no "{licence}" echo follows it before Temp.
  EXPECT_EXIT(RunChild("x.exe", s), ExitedWithCode(0),
              "\\{pass License\\}\\{pass Temp\\}\\{page show\\}");
}

TEST(Session, DeclinedTemporaryFolderEndsWith255) {
  VYX_NATIVE_CHILDREN_ONLY();
  Scenario s;
  s.tempMode = true;
  s.tempDeclined = true;
  // Declining the folder in the Temp pass ends the page and still removes the folder.
  EXPECT_EXIT(RunChild("x.exe", s), ExitedWithCode(255),
              "\\{pass Temp\\}\\{page end\\}\\{shutdown\\}\\{remove temp\\}$");
}

TEST(Session, CancelBeforeInstallEndsWith255) {
  VYX_NATIVE_CHILDREN_ONLY();
  Scenario s;
  s.chooseDestination = false;
  // Cancel on the start page is followed directly by Finish's "{shutdown}", with exit code 255.
  EXPECT_EXIT(RunChild("x.exe", s), ExitedWithCode(255), "\\{page show\\}\\{shutdown\\}$");
}

TEST(Session, ErrorsDuringExtractionKeepTheirCodeAndSkipSetup) {
  VYX_NATIVE_CHILDREN_ONLY();
  Scenario s;
  s.extractionError = ExitCode::BadChecksum;
  // Shortcut still runs after the error, Setup does not, and "{finished}" comes before box text
  // 132.
  EXPECT_EXIT(RunChild("x.exe", s), ExitedWithCode(3),
              "\\{extract extracting\\}\\{error .*f.txt.*\\}\\{pass Shortcut\\}\\{finished\\}"
              "\\{box #132\\}\\{shutdown\\}$");
  s.extractionError = ExitCode::CreateFailed;
  EXPECT_EXIT(RunChild("x.exe", s), ExitedWithCode(9), "\\{box #131\\}\\{shutdown\\}$");
}

TEST(Session, InaccessibleDestinationIsCode1) {
  VYX_NATIVE_CHILDREN_ONLY();
  Scenario s;
  s.destinationOk = false;
  // The box text begins with the quoted destination, and the exit code is 1.
  EXPECT_EXIT(RunChild("x.exe", s), ExitedWithCode(1),
              "\\{enter dest\\}\\{box \"dest\".*\\}\\{shutdown\\}$");
}

TEST(Session, WithoutCommentNoPassRunsAndTheDefaultTextShows) {
  VYX_NATIVE_CHILDREN_ONLY();
  Scenario s;
  s.comment = nullptr;
  // No pass echoes, yet the page is shown and extraction runs; the exit code is 0.
  EXPECT_EXIT(RunChild("x.exe", s), ExitedWithCode(0),
              "^\\{comment\\}\\{text\\}\\{page show\\}\\{enter .*\\}\\{extract extracting\\}"
              "\\{shutdown\\}$");
}

// The buttons' rules, without ending the process.
TEST(Session, CancelAndCloseFollowTheRunsState) {
  // A session and fresh state per step, with no front-end calls, so the process is never ended.
  static FakeSteps steps;
  SetupSession session(steps);
  ResetSfxState();
  // Before Install, Cancel returns true and the state moves straight to Closing.
  EXPECT_TRUE(session.Cancel());  // before Install: the page ends
  EXPECT_EQ(g_sfx.runState, RunState::Closing);

  ResetSfxState();
  g_sfx.extracting = true;
  // An extraction without error messages also closes at once.
  EXPECT_TRUE(session.Cancel());  // a clean extraction stops and the page ends
  EXPECT_EQ(g_sfx.runState, RunState::Closing);

  ResetSfxState();
  g_sfx.extracting = true;
  g_sfx.errorMessageCount = 1;
  // Once one error message has been shown, Cancel returns false and leaves CancelRequested, so the
  // page stays open.
  EXPECT_FALSE(session.Cancel());  // errors shown: stop, and wait for "close"
  EXPECT_EQ(g_sfx.runState, RunState::CancelRequested);

  ResetSfxState();
  g_sfx.finished = true;
  g_sfx.fatalStop = true;
  // With finished and fatalStop both set, Install acts as "close": it returns Done and moves to
  // Closing.
  EXPECT_EQ(session.Install(nullptr), Installed::Done);  // "close" after a fatal error
  EXPECT_EQ(g_sfx.runState, RunState::Closing);
  ResetSfxState();
}

TEST(Session, StartUpPublishesTheModuleName) {
  ResetSfxState();
  static FakeSteps steps;
  SetupSession session(steps);
  // The quoted module name contains a blank; "-s" still counts as the silent switch, and the tail
  // keeps its leading blank.
  session.StartUp("\"x y.exe\" -s tail");
  EXPECT_TRUE(g_sfx.silentSwitch);
  EXPECT_STREQ(g_sfx.commandTail, " -s tail");
  ASSERT_NE(g_sfx.modulePath[0], 0);
  // Seen as the script and started programs see it (the C library's own
  // copy of the environment is not what Windows programs inherit).
  char published[kNameSize];
  // Read back through the environment that the script and started programs inherit, not through
  // the C library's copy.
  ExpandEnvVars("%sfxname%", published, sizeof(published));
  char modulePath[kNameSize];
  ASSERT_TRUE(ModuleFileName(modulePath, sizeof(modulePath)));
  EXPECT_STREQ(g_sfx.modulePath, modulePath);
  EXPECT_STREQ(published, modulePath);
#ifndef _WIN32
  EXPECT_NE(StrFindLast(published, '\\'), nullptr);  // module paths use "\"
#endif
  // Reset again so that later cases in this process start from a fresh state.
  ResetSfxState();
}

TEST(Session, DefaultTextIsTheSixTextsEachAfterABlank) {
  char text[kLineSize];
  BuildDefaultText(text, sizeof(text));
  std::string expect;
  // Ids 150 to 155, each after one blank: texts A to F give " A B C D E F".
  for (uint32 id = 150; id <= 155; id++) expect += std::string(" ") + LoadText(id);
  EXPECT_EQ(text, expect);
}

}  // namespace
