// The order of a whole run without windows, with every subsystem replaced
// by a fake that announces itself on stderr ("{pass Init}", "{extract}",
// ...). Each run ends the process, so each runs in a child.
#include "run/lifecycle.h"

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

namespace {

// Indexed by the pass value cast to int in FakeRunScript, so the names must follow RunPass's own
// order: RunPass::Init is entry 0 and RunPass::Setup is entry 7.
const char* const kPassNames[] = {"Init",     "Display", "License",  "Temp",
                                  "Presetup", "Delete",  "Shortcut", "Setup"};

// What the fakes do; set by each case before the run.
struct Scenario {
  // Handed back as the script by FakeReadComment; null reports an archive without a comment, after
  // which no pass runs.
  const char* comment = "script";
  // FakeLicense's answer; false ends the run with code 255 before any Setup pass.
  bool licenseAccepted = true;
  // FakeEnterDestination's result; false ends the run with code 1 and a box that names "dest".
  bool destinationOk = true;
  // ChildFrontEnd's answer when a destination is asked for; false cancels before anything is
  // installed.
  bool chooseDestination = true;
  int32 extractionError = 0;  // a code raised with an error line
  // Applied only in the Init pass, so every later step sees temp mode on, and "{remove temp}" must
  // then follow "{shutdown}".
  bool tempMode = false;
} g_scenario;

// Echoes "{comment}" before anything else, which is why the anchored run patterns start with it.
// The length is returned without a terminator: 6 for "script".
int32 FakeReadComment(const char*, char** comment) {
  TestFrontEnd::Echo("comment", nullptr);
  // Zero leaves *comment untouched.
  if (!g_scenario.comment) return 0;
  size_t n = strlen(g_scenario.comment);
  *comment = static_cast<char*>(AllocOrDie(n));
  memcpy(*comment, g_scenario.comment, n);  // not terminated: the run copies
  return static_cast<int32>(n);
}

// A script that differs from the scenario's text echoes "{wrong script ...}", which no expected
// pattern allows, so a mangled copy fails the case.
void FakeRunScript(WindowHandle, const char* script, RunPass pass) {
  if (strcmp(script, g_scenario.comment) != 0) TestFrontEnd::Echo("wrong script", script);
  TestFrontEnd::Echo("pass", kPassNames[static_cast<int>(pass)]);
  // Set from the Init pass, so the Temp pass and the final cleanup both see temp mode as the
  // script's choice.
  if (pass == RunPass::Init && g_scenario.tempMode) g_sfx.tempMode = true;
  if (pass == RunPass::Setup) {
    // The password is still there for Setup and gone at the end.
    TestFrontEnd::Echo("password", g_sfx.password);
  }
}

// Echoes the destination it was given, which the patterns expect to be "dest".
bool FakeEnterDestination(const char* destination) {
  TestFrontEnd::Echo("enter", destination);
  return g_scenario.destinationOk;
}

void FakeExtract(const char*) {
  // Reports g_sfx.extracting at call time; the clean run expects "extracting", so the run must set
  // the flag before calling this hook.
  TestFrontEnd::Echo("extract", g_sfx.extracting ? "extracting" : "not extracting");
  if (g_scenario.extractionError) {
    // Set before ShowError so the process exits with this code: BadChecksum ends with 3 and
    // CreateFailed with 9.
    ErrorReporter::SetCode(g_scenario.extractionError);
    ShowError(nullptr, LoadText(113), "f.txt");
  }
}

// Its echo shows whether the run cleans the temporary folder, and whether that happens after
// "{shutdown}".
void FakeRemoveTemp() { TestFrontEnd::Echo("remove temp", nullptr); }

// In the declined case, the pattern expects "{shutdown}" to come right after the licence step.
bool FakeLicense(WindowHandle) {
  TestFrontEnd::Echo("pass", "License");
  return g_scenario.licenseAccepted;
}

// The proposed destination that "{choose dest}" and "{enter dest}" later show.
void FakePropose(char* destination) { StrCopy(destination, "dest"); }

class ChildFrontEnd : public TestFrontEnd {
 public:
  // Compares pointers, not text: only the exact defaultText buffer prints "default". With
  // defaultText left null here, only a null html would.
  void ShowText(const char* html) override { Echo("text", html == defaultText ? "default" : html); }
  // Echoes the proposal it was given ("dest") and returns the scenario's answer.
  bool ChooseDestination(char* destination) override {
    Echo("choose", destination);
    return g_scenario.chooseDestination;
  }
  const char* defaultText = nullptr;
};

// The front end, the scenario, the reset state and the hooks are all in place before StartUp. The
// password is written after StartUp and before the run, so the Setup pass can echo "secret".
void RunChild(const char* commandLine, const Scenario& scenario) {
  // Static, so the pointer handed to SetFrontEnd stays valid until the child process exits.
  static ChildFrontEnd frontEnd;
  SetFrontEnd(&frontEnd);
  g_scenario = scenario;
  ResetSfxState();
  // Aggregate initialisation is positional, so this list must follow RunHooks' member order.
  g_runHooks = RunHooks{FakeReadComment, FakeRunScript, FakeEnterDestination, FakeExtract,
                        FakeRemoveTemp,  FakePropose,   FakeLicense};
  StartUp(commandLine);
  StrCopy(g_sfx.password, "secret");
  RunWithoutWindows();
}

using ::testing::ExitedWithCode;

TEST(Lifecycle, ACleanRunPassesEveryStepInOrder) {
  // Anchored at both ends, the pattern covers all of stderr, so any extra, missing or reordered
  // step fails; "{text .*}" accepts any shown text.
  EXPECT_EXIT(RunChild("x.exe", Scenario()), ExitedWithCode(0),
              "^\\{comment\\}\\{pass Init\\}\\{text .*\\}\\{pass Display\\}\\{pass License\\}"
              "\\{pass Temp\\}\\{choose dest\\}\\{enter dest\\}\\{pass Presetup\\}"
              "\\{pass Delete\\}\\{extract extracting\\}\\{pass Shortcut\\}"
              "\\{pass Setup\\}\\{password secret\\}\\{shutdown\\}$");
}

TEST(Lifecycle, SilentRunSkipsTheLicenceAndTheQuestions) {
  VYX_NATIVE_CHILDREN_ONLY();
  // With /s, no "{text}", licence or "{choose}" appears. The pattern is anchored only at the
  // start, so it checks nothing after Presetup.
  EXPECT_EXIT(RunChild("x.exe /s", Scenario()), ExitedWithCode(0),
              "^\\{comment\\}\\{pass Init\\}\\{pass Display\\}\\{pass Temp\\}\\{enter dest\\}"
              "\\{pass Presetup\\}");
}

TEST(Lifecycle, DeclinedLicenceEndsWith255AndNoSetup) {
  VYX_NATIVE_CHILDREN_ONLY();
  Scenario s;
  s.licenseAccepted = false;
  // Temp mode is on, so the expected "{remove temp}" after "{shutdown}" shows the folder is still
  // cleaned after a decline.
  s.tempMode = true;
  EXPECT_EXIT(RunChild("x.exe", s), ExitedWithCode(255),
              "\\{pass License\\}\\{shutdown\\}\\{remove temp\\}$");
}

TEST(Lifecycle, CancelBeforeInstallEndsWith255) {
  VYX_NATIVE_CHILDREN_ONLY();
  Scenario s;
  s.chooseDestination = false;
  EXPECT_EXIT(RunChild("x.exe", s), ExitedWithCode(255), "\\{choose dest\\}\\{shutdown\\}$");
}

TEST(Lifecycle, ErrorsDuringExtractionKeepTheirCodeAndSkipSetup) {
  VYX_NATIVE_CHILDREN_ONLY();
  Scenario s;
  s.extractionError = ExitCode::BadChecksum;
  // After an extraction error the Shortcut pass still runs but Setup does not; the run ends on box
  // text 132.
  EXPECT_EXIT(RunChild("x.exe", s), ExitedWithCode(3),
              "\\{extract extracting\\}\\{error .*f.txt.*\\}\\{pass Shortcut\\}\\{box #132\\}"
              "\\{shutdown\\}$");
  s.extractionError = ExitCode::CreateFailed;
  // A create failure ends on box text 131 instead, with exit code 9.
  EXPECT_EXIT(RunChild("x.exe", s), ExitedWithCode(9), "\\{box #131\\}\\{shutdown\\}$");
}

TEST(Lifecycle, InaccessibleDestinationIsCode1) {
  VYX_NATIVE_CHILDREN_ONLY();
  Scenario s;
  s.destinationOk = false;
  // The box text begins with the quoted destination.
  EXPECT_EXIT(RunChild("x.exe", s), ExitedWithCode(1),
              "\\{enter dest\\}\\{box \"dest\".*\\}\\{shutdown\\}$");
}

TEST(Lifecycle, WithoutCommentNoPassRunsAndTheDefaultTextShows) {
  VYX_NATIVE_CHILDREN_ONLY();
  Scenario s;
  s.comment = nullptr;
  // With no comment, no "{pass ...}" appears, yet the text, the destination questions and the
  // extraction still run, and the exit code is 0.
  EXPECT_EXIT(RunChild("x.exe", s), ExitedWithCode(0),
              "^\\{comment\\}\\{text .*\\}\\{choose .*\\}\\{enter .*\\}\\{extract extracting\\}"
              "\\{shutdown\\}$");
}

TEST(Lifecycle, StartUpPublishesTheModuleName) {
  ResetSfxState();
  g_runHooks = RunHooks();
  // The quoted module name contains a blank; "-s" is still recognised, and the tail keeps its
  // leading blank.
  StartUp("\"x y.exe\" -s tail");
  EXPECT_TRUE(g_sfx.silentSwitch);
  EXPECT_STREQ(g_sfx.commandTail, " -s tail");
  // StartUp fills modulePath even with g_runHooks reset to its defaults.
  ASSERT_NE(g_sfx.modulePath[0], 0);
  // Seen as the script and started programs see it (the C library's own
  // copy of the environment is not what Windows programs inherit).
  char published[kNameSize];
  ExpandEnvVars("%sfxname%", published, sizeof(published));
  char modulePath[kNameSize];
  ASSERT_TRUE(ModuleFileName(modulePath, sizeof(modulePath)));
  EXPECT_STREQ(g_sfx.modulePath, modulePath);
  EXPECT_STREQ(published, modulePath);
#ifndef _WIN32
  EXPECT_NE(StrFindLast(published, '\\'), nullptr);  // module paths use "\"
#endif
  // Cleared again so that later cases in this process start from a fresh state.
  ResetSfxState();
}

TEST(Lifecycle, DefaultTextIsTheSixTextsEachAfterABlank) {
  char text[kLineSize];
  BuildDefaultText(text, sizeof(text));
  std::string expect;
  // Each text id from 150 to 155 is appended after one blank; six texts A to F give " A B C D E
  // F".
  for (uint32 id = 150; id <= 155; id++) expect += std::string(" ") + LoadText(id);
  EXPECT_EQ(text, expect);
}

}  // namespace
