// The script's actions on Windows itself (run under Wine): a TempMode run
// whose Setup program writes a marker, Presetup waiting for its program,
// the saved path in the registry, and a shell link read back.
#include <windows.h>
// windows.h first
#include <objidl.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "common/temp_dir.h"
#include "platform/fs.h"
#include "platform/system.h"
#include "script/actions.h"
#include "script/destination.h"
#include "script/run_script.h"
#include "script/script_test_support.h"

using namespace testkit;

namespace {

using script_test::ScriptTest;

// The marker program, copied into the scratch folder as helper.exe.
std::string CopyHelper(const TempDir& dir) {
  std::string built = getenv("VYX_BINARY_DIR") ? getenv("VYX_BINARY_DIR") : "";
  for (char& c : built)
    if (c == '/') c = '\\';
  if (!built.empty() && built[0] == '\\') built = "Z:" + built;  // Wine's view of /
  std::string from = built + "\\tests\\script\\script_marker_helper.exe";
  std::string to = dir.Path() + "\\helper.exe";
  // Without it the shell would report the missing program in a message
  // box that nobody closes.
  if (!CopyFileA(from.c_str(), to.c_str(), FALSE)) {
    ADD_FAILURE() << "cannot copy " << from;
    return "";
  }
  return to;
}

using ScriptWindowsTest = ScriptTest;

TEST_F(ScriptWindowsTest, TempModeRunStartsSetupThereAndRemovesTheFolder) {
  TempDir dir;
  std::string helper = CopyHelper(dir);
  ASSERT_FALSE(helper.empty());
  SetEnvVar("TMP", dir.Path().c_str());
  std::string marker = dir.Path() + "\\setup-marker.txt";
  std::string script = "TempMode\r\nSetup=\"" + helper + "\" \"" + marker + "\" ran\r\n";
  for (ScriptPass pass :
       {ScriptPass::Init, ScriptPass::Display, ScriptPass::License, ScriptPass::Temp})
    RunScript(nullptr, script.c_str(), pass);
  EXPECT_EQ(g_sfx.silentMode, 2);
  ASSERT_TRUE(EnterDestination(g_sfx.destination));
  ASSERT_TRUE(g_sfx.tempFolderCreated);
  std::string folder = g_sfx.tempFolder;
  EXPECT_EQ(folder.rfind(dir.Path(), 0), 0u) << folder;
  for (ScriptPass pass : {ScriptPass::Presetup, ScriptPass::Delete, ScriptPass::Shortcut,
                          ScriptPass::Setup})
    RunScript(nullptr, script.c_str(), pass);
  // Waited for (TempMode), started in the temporary folder.
  EXPECT_EQ(dir.Read("setup-marker.txt"), folder + "|ran");
  RemoveTempFolder();
  EXPECT_EQ(GetFileAttributesA(folder.c_str()), INVALID_FILE_ATTRIBUTES);
  SetEnvVar("TMP", nullptr);
}

TEST_F(ScriptWindowsTest, PresetupWaitsAndFindsTheExeWithoutItsExtension) {
  TempDir dir;
  ASSERT_FALSE(CopyHelper(dir).empty());
  StrCopyBounded(g_sfx.commandTail, " /s", kNameSize);
  RunScript(nullptr, "Presetup=helper pre-marker.txt before\nPresetup=not-there",
            ScriptPass::Presetup);
  // Present as soon as the pass returns: Presetup waits for its program.
  EXPECT_EQ(dir.Read("pre-marker.txt"), dir.Path() + "|before /s");
}

TEST_F(ScriptWindowsTest, SavePathStoresAndReloadsInTheRegistry) {
  const char* proposal = "C:\\VyxScriptTest\\App";
  const char* valueName = "C%%VyxScriptTest%App";
  g_sfx.savePath = true;
  ProposeScriptPath(proposal);
  StoreSavedPath("D:\\Chosen Folder");
  char stored[kNameSize] = "";
  EXPECT_TRUE(ReadSavedPath(valueName, stored, sizeof stored));
  EXPECT_STREQ(stored, "D:\\Chosen Folder");

  ResetSfxState();
  g_sfx.savePath = true;
  ProposeScriptPath(proposal);
  EXPECT_STREQ(g_sfx.destination, "D:\\Chosen Folder");
  ASSERT_EQ(g_sfx.proposalCount, 2);
  EXPECT_STREQ(g_sfx.proposals[0], proposal);

  HKEY key;
  ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Orvex SFX", 0, KEY_SET_VALUE, &key),
            ERROR_SUCCESS);
  RegDeleteValueA(key, valueName);
  RegCloseKey(key);
}

TEST_F(ScriptWindowsTest, ShortcutIsAShellLinkWithTargetAndArguments) {
  TempDir dir;
  std::string helper = CopyHelper(dir);
  ASSERT_FALSE(helper.empty());
  char pid[16];
  FormatText(pid, sizeof pid, "%u", unsigned(GetCurrentProcessId()));
  std::string sub = std::string("VyxScriptTest") + pid;
  // Field 1 is '"helper" --go "x y"', written with the doubled quotes of
  // the field syntax.
  std::string script =
      "Shortcut=D,\"\"\"" + helper + "\"\" --go \"\"x y\"\"\"," + sub + ",Runs it,Helper,";
  RunScript(nullptr, script.c_str(), ScriptPass::Shortcut);

  char desktop[MAX_PATH];
  ASSERT_TRUE(SHGetSpecialFolderPathA(nullptr, desktop, CSIDL_DESKTOPDIRECTORY, FALSE));
  std::string folder = std::string(desktop) + "\\" + sub;
  std::string link = folder + "\\Helper.lnk";
  ASSERT_NE(GetFileAttributesA(link.c_str()), INVALID_FILE_ATTRIBUTES) << link;

  CoInitialize(nullptr);
  IShellLinkA* shellLink = nullptr;
  ASSERT_TRUE(SUCCEEDED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER,
                                         IID_IShellLinkA, reinterpret_cast<void**>(&shellLink))));
  IPersistFile* file = nullptr;
  ASSERT_TRUE(SUCCEEDED(
      shellLink->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file))));
  wchar_t wide[MAX_PATH];
  MultiByteToWideChar(CP_ACP, 0, link.c_str(), -1, wide, MAX_PATH);
  EXPECT_TRUE(SUCCEEDED(file->Load(wide, STGM_READ)));
  char text[MAX_PATH] = "";
  shellLink->GetPath(text, MAX_PATH, nullptr, 0);
  EXPECT_EQ(CompareNoCase(text, helper.c_str()), 0) << text;
  shellLink->GetArguments(text, MAX_PATH);
  EXPECT_STREQ(text, " --go \"x y\"");
  shellLink->GetDescription(text, MAX_PATH);
  EXPECT_STREQ(text, "Runs it");
  shellLink->GetWorkingDirectory(text, MAX_PATH);
  EXPECT_EQ(CompareNoCase(text, dir.Path().c_str()), 0) << text;
  file->Release();
  shellLink->Release();
  CoUninitialize();

  DeleteFileA(link.c_str());
  RemoveDirectoryA(folder.c_str());
}

}  // namespace
