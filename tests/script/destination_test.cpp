// The destination: Path proposals, saved paths, the temporary folder.
#include "script/destination.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "common/temp_dir.h"
#include "platform/fs.h"
#include "platform/system.h"
#include "script/actions.h"
#include "script/script_test_support.h"

using namespace testkit;

namespace {

using script_test::ScriptTest;

// Module form of a native path ("\" separators on every system).
std::string ModuleForm(std::string path) {
  // Turns every "/" into "\" so that a native path from TempDir can be compared with what the
  // destination functions hold. A "\" already present is left as it is.
  for (char& c : path)
    if (c == '/') c = '\\';
  return path;
}

// Reads the process's current folder through CurrentDirectory and records a test failure if the
// folder cannot be read.
std::string Current() {
  char buf[kNameSize];
  EXPECT_TRUE(CurrentDirectory(buf, sizeof buf));
  return buf;
}

// Points the system's temporary folder at `folder` for the test's lifetime.
class TempBase {
 public:
  // Saves TMPDIR and TMP before overriding both, so that whichever name the platform reads for its
  // temporary folder points at `folder`.
  explicit TempBase(const std::string& folder) {
    Save("TMPDIR", &tmpdir_);
    Save("TMP", &tmp_);
    SetEnvVar("TMPDIR", folder.c_str());
    SetEnvVar("TMP", folder.c_str());
  }
  // Restores each saved value. A variable that was unset, or empty, before is removed by passing
  // nullptr.
  ~TempBase() {
    SetEnvVar("TMPDIR", tmpdir_.empty() ? nullptr : tmpdir_.c_str());
    SetEnvVar("TMP", tmp_.empty() ? nullptr : tmp_.c_str());
  }

 private:
  // Leaves *out untouched when the variable is unset, so the member stays empty and the destructor
  // removes the variable.
  static void Save(const char* name, std::string* out) {
    const char* v = getenv(name);
    if (v) *out = v;
  }
  std::string tmpdir_, tmp_;
};

using DestinationTest = ScriptTest;

// Pairs script Path values with the proposal ResolveScriptPath makes for each. A leading ".\" is
// dropped, and drive, drive-relative, UNC and rooted forms pass through. Anything else is appended
// to the program-files folder.
TEST_F(DestinationTest, ResolveScriptPath) {
#if !defined(_WIN32)
  // Outside Windows the program-files folder is read from this variable, which makes `base`
  // predictable for the cases below.
  SetEnvVar("VYXSFX_PROGRAM_FILES", "/srv/programs");
#endif
  char programs[kNameSize] = "";
  ProgramFilesFolder(programs, sizeof programs);
  std::string base = programs;
  // Adds a trailing "\" unless one is there, so "Tool" becomes base + "Tool" and an empty value
  // yields base itself.
  if (!base.empty() && base.back() != '\\') base += '\\';
  struct Case {
    const char* value;
    std::string proposal;
  } cases[] = {
      {".\\Sub", "Sub"},
      {"C:\\Tools\\App", "C:\\Tools\\App"},
      {"d:rel", "d:rel"},
      {"\\\\server\\share\\App", "\\\\server\\share\\App"},
      {"\\Abs", "\\Abs"},
      {"Tool", base + "Tool"},
      {"", base},
      {".Sub", base + ".Sub"},
#if !defined(_WIN32)
      // Linux scripts may write "/".
      {"./Sub", "Sub"},
      {"/usr/local/app", "\\usr\\local\\app"},
#endif
  };
  // ResolveScriptPath takes no size, only the kNameSize result buffer. The value is streamed on
  // failure so that the failing case is named.
  for (const Case& c : cases) {
    char result[kNameSize];
    ResolveScriptPath(c.value, result);
    EXPECT_EQ(result, c.proposal) << c.value;
  }
#if !defined(_WIN32)
  EXPECT_EQ(base, "\\srv\\programs\\");
  // With the variable removed the fallback is "\opt", and ProgramFilesFolder adds no trailing
  // separator itself.
  SetEnvVar("VYXSFX_PROGRAM_FILES", nullptr);
  ProgramFilesFolder(programs, sizeof programs);
  EXPECT_STREQ(programs, "\\opt");
#endif
}

// Value names replace ":" and each separator, "\" or "/", with "%", so "D:\Tools\App" becomes
// "D%%Tools%App". Blanks are kept.
TEST_F(DestinationTest, SavedPathValueName) {
  char name[kNameSize];
  SavedPathValueName("D:\\Tools\\App", name, sizeof name);
  EXPECT_STREQ(name, "D%%Tools%App");
  SavedPathValueName("a/b c", name, sizeof name);
  EXPECT_STREQ(name, "a%b c");
}

#if !defined(_WIN32)
// Linux keeps saved paths in a file of the configuration folder (Windows:
// the registry, tested with the Windows programs).
TEST_F(DestinationTest, SavePathStoresAndProposesTheChosenFolder) {
  TempDir dir;
  // Points the saved-paths file at a scratch configuration folder; the file is expected at
  // config/vyxsfx/saved-paths below it.
  SetEnvVar("XDG_CONFIG_HOME", (dir.Path() + "/config").c_str());
  // The flag has to be on before ProposeScriptPath, because a saved choice is looked up only while
  // it is set.
  g_sfx.savePath = true;
  ProposeScriptPath("\\opt\\App");
  EXPECT_STREQ(g_sfx.destination, "\\opt\\App");  // nothing saved yet
  // The chosen folder is keyed by the latest proposal, so the second store writes a separate entry
  // for "\opt\Other".
  StoreSavedPath("\\home\\me\\App");
  ProposeScriptPath("\\opt\\Other");  // another installer's proposal
  StoreSavedPath("\\home\\me\\Other");

  // A reset state stands for a later run. The saved choice becomes the destination and is appended
  // as a second proposal after the script's own.
  ResetSfxState();
  g_sfx.savePath = true;
  ProposeScriptPath("\\opt\\App");
  EXPECT_STREQ(g_sfx.destination, "\\home\\me\\App");
  ASSERT_EQ(g_sfx.proposalCount, 2);
  EXPECT_STREQ(g_sfx.proposals[0], "\\opt\\App");  // the script's own still offered
  EXPECT_STREQ(g_sfx.proposals[1], "\\home\\me\\App");
  // One line per entry, holding the value name, a tab and the chosen folder, in the order the
  // entries were stored.
  EXPECT_EQ(dir.Read("config/vyxsfx/saved-paths"),
            "%opt%App\t\\home\\me\\App\n%opt%Other\t\\home\\me\\Other\n");

  // Without SavePath nothing is read or written.
  ResetSfxState();
  // After the reset savePath is false, so the proposal stands and the store below leaves the file
  // as it was.
  ProposeScriptPath("\\opt\\App");
  EXPECT_STREQ(g_sfx.destination, "\\opt\\App");
  StoreSavedPath("\\elsewhere");
  EXPECT_EQ(dir.Read("config/vyxsfx/saved-paths"),
            "%opt%App\t\\home\\me\\App\n%opt%Other\t\\home\\me\\Other\n");
  // Removes the override so that later tests use the normal configuration folder.
  SetEnvVar("XDG_CONFIG_HOME", nullptr);
}
#endif

// The relative path resolves against the scratch folder the test is in. Each missing component is
// created, and the last one becomes current.
TEST_F(DestinationTest, EnterDestinationCreatesTheWholeChain) {
  TempDir dir;
  EXPECT_TRUE(EnterDestination("a\\b\\c"));
  EXPECT_EQ(Current(), ModuleForm(dir.Path() + "/a/b/c"));
  dir.Write("file", "x");
  // A component that exists as a file cannot become a folder, so entering a path through it fails.
  EXPECT_FALSE(EnterDestination(ModuleForm(dir.Path() + "/file/sub").c_str()));
}

TEST_F(DestinationTest, TemporaryFolderIsCreatedNewAndOnlyItIsRemoved) {
  TempDir dir;
  TempBase base(dir.Path());
  dir.Make("VyxSFX0");
  char name[kNameSize];
  ASSERT_TRUE(MakeTempFolderName(name));
  EXPECT_EQ(std::string(name), ModuleForm(dir.Path() + "/VyxSFX1"));

  // The Temp pass proposes VyxSFX1; someone takes that name (and the next,
  // as a file) before Install.
  g_sfx.tempMode = true;
  // tempFolder holds the proposed name. EnterDestination matches the entered destination against
  // it to treat this entry as the temporary folder.
  StrCopyBounded(g_sfx.tempFolder, name, kNameSize);
  SetDestination(name);
  dir.Write("VyxSFX1/planted.txt", "not ours");
  dir.Write("VyxSFX2", "a file");
  // Handed back by a front end that shows "/" separators.
  std::string shown = g_sfx.destination;
  for (char& c : shown)
    if (c == '\\') c = '/';
  // The "/" form still matches tempFolder, so the match treats both separators alike.
  ASSERT_TRUE(EnterDestination(shown.c_str()));
  EXPECT_TRUE(g_sfx.tempFolderCreated);
  // VyxSFX1 is taken by a folder and VyxSFX2 by a file, so the folder made is VyxSFX3. Both
  // tempFolder and destination are updated to it.
  EXPECT_EQ(std::string(g_sfx.tempFolder), ModuleForm(dir.Path() + "/VyxSFX3"));
  EXPECT_EQ(Current(), g_sfx.tempFolder);
  EXPECT_STREQ(g_sfx.destination, g_sfx.tempFolder);

  dir.Write("VyxSFX3/sub/out.txt", "extracted");
  // Deletes VyxSFX3 with its nested contents and clears tempFolderCreated. The other VyxSFX
  // entries were not made by this run and stay.
  RemoveTempFolder();
  EXPECT_FALSE(dir.Exists("VyxSFX3"));
  EXPECT_TRUE(dir.Exists("VyxSFX1/planted.txt"));
  EXPECT_TRUE(dir.Exists("VyxSFX0"));
  EXPECT_TRUE(dir.Exists("VyxSFX2"));
  EXPECT_FALSE(g_sfx.tempFolderCreated);
}

// Removal needs both tempFolderCreated, which only EnterDestination sets when it makes the folder,
// and a TempMode question that was not declined.
TEST_F(DestinationTest, NoTemporaryFolderIsRemovedUnlessThisRunMadeIt) {
  TempDir dir;
  TempBase base(dir.Path());
  std::string planted = dir.Make("VyxSFX0");
  dir.Write("VyxSFX0/keep", "x");
  // Entered as an ordinary destination (the user typed it): kept.
  g_sfx.tempMode = true;
  // tempFolder is still empty here, so the planted folder counts as an ordinary destination and is
  // not marked as created.
  ASSERT_TRUE(EnterDestination(ModuleForm(planted).c_str()));
  EXPECT_FALSE(g_sfx.tempFolderCreated);
  RemoveTempFolder();
  EXPECT_TRUE(dir.Exists("VyxSFX0/keep"));

  // Made by this run, but the question was declined: kept as well.
  ResetSfxState();
  g_sfx.tempMode = true;
  ASSERT_TRUE(MakeTempFolderName(g_sfx.tempFolder));
  ASSERT_TRUE(EnterDestination(g_sfx.tempFolder));
  // The folder was made by this run, but the declined question alone keeps RemoveTempFolder from
  // touching it.
  g_sfx.tempModeDeclined = true;
  RemoveTempFolder();
  EXPECT_TRUE(dir.Exists("VyxSFX1"));
}

#if !defined(_WIN32)
// Removal must delete a link inside the folder without entering it, and must get through a folder
// that has no write permission.
TEST_F(DestinationTest, RemovingTheTemporaryFolderNeverFollowsLinks) {
  TempDir dir;
  TempBase base(dir.Path());
  dir.Write("outside/precious.txt", "keep");
  g_sfx.tempMode = true;
  ASSERT_TRUE(MakeTempFolderName(g_sfx.tempFolder));
  ASSERT_TRUE(EnterDestination(g_sfx.tempFolder));
  // Following this link during removal would delete outside/precious.txt.
  std::filesystem::create_directory_symlink(dir.Path() + "/outside", dir.Path() + "/VyxSFX0/link");
  dir.Write("VyxSFX0/ro/file", "x");
  // Read and execute only: entries cannot be unlinked from ro as it stands, yet the whole tree is
  // expected to go.
  std::filesystem::permissions(dir.Path() + "/VyxSFX0/ro", std::filesystem::perms::owner_read |
                                                              std::filesystem::perms::owner_exec);
  RemoveTempFolder();
  EXPECT_FALSE(dir.Exists("VyxSFX0"));
  EXPECT_EQ(dir.Read("outside/precious.txt"), "keep");
}
#endif

}  // namespace
