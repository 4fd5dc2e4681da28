// The vyx command line, run as a program: usage errors and exit codes,
// no half-written archives, deterministic output, installer modules, the
// round trip of a tree with Unicode names and fine times through `vyx x` and
// through the native installer, installers made by `vyx sfx` (signed ones
// too) and comments printed by `vyx c`.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "archive/archive_reader.h"
#include "builder/pe_fixture.h"
#include "common/programs.h"
#include "pack/pe_module.h"
#include "platform/strings.h"

namespace {

using namespace vyx_test;

// Leftover temporary outputs ("*.vyxtmp*") in a folder.
int TempFiles(const std::string& dir) {
  int n = 0;
  if (DIR* d = opendir(dir.c_str())) {
    while (struct dirent* e = readdir(d)) n += std::string(e->d_name).find(".vyxtmp") != std::string::npos;
    closedir(d);
  }
  return n;
}

void SetTime(const std::string& path, time_t sec, long nsec) {
  struct timespec ts[2] = {{sec, nsec}, {sec, nsec}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), ts, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// A small tree: Chinese and emoji names, a nested folder, an empty file, an
// empty folder, a read-only file, odd seconds and 100 ns fractions.
void MakeTree(const std::string& root) {
  mkdir(root.c_str(), 0755);
  mkdir((root + "/docs").c_str(), 0755);
  mkdir((root + "/docs/中文目录").c_str(), 0755);
  mkdir((root + "/empty dir").c_str(), 0755);
  WriteText(root + "/readme.txt", "Read me.\n");
  WriteText(root + "/说明.txt", "这是一个示例文件。\n");
  WriteText(root + "/🎉 party.txt", "emoji 🎉\n");
  WriteText(root + "/docs/中文目录/笔记.txt", std::string(3000, 'n'));
  std::string lines;
  for (int i = 0; i < 2000; i++) lines += "line " + std::to_string(i * 7 % 113) + " of the sample text\n";
  WriteText(root + "/docs/lines.txt", lines);
  WriteText(root + "/docs/empty.bin", "");
  WriteText(root + "/docs/readonly.txt", "locked\n");
  chmod((root + "/docs/readonly.txt").c_str(), 0444);
  SetTime(root + "/readme.txt", 1700000001, 123456700);
  SetTime(root + "/说明.txt", 1600000000, 0);
  SetTime(root + "/🎉 party.txt", 1650000003, 999999900);
  SetTime(root + "/docs/lines.txt", 1500000000, 500000000);
  SetTime(root + "/docs/readonly.txt", 1500000007, 100);
  SetTime(root + "/docs/中文目录/笔记.txt", 1400000000, 1);  // below 100 ns: dropped
  SetTime(root + "/docs/中文目录", 1400000002, 200000000);
  SetTime(root + "/empty dir", 1300000001, 0);
  SetTime(root + "/docs", 1200000000, 0);
}

struct Node {
  bool dir = false;
  std::string content;
  long long mtime100ns = 0;  // 100 ns units
  bool writable = true;
};

void Collect(const std::string& root, const std::string& rel, std::map<std::string, Node>* out) {
  DIR* d = opendir((root + rel).c_str());
  ASSERT_NE(d, nullptr) << root + rel;
  std::vector<std::string> names;
  while (struct dirent* e = readdir(d)) {
    std::string n = e->d_name;
    if (n != "." && n != "..") names.push_back(n);
  }
  closedir(d);
  for (const std::string& n : names) {
    const std::string r = rel + "/" + n;
    struct stat st;
    ASSERT_EQ(lstat((root + r).c_str(), &st), 0);
    Node node;
    node.dir = S_ISDIR(st.st_mode);
    node.mtime100ns = static_cast<long long>(st.st_mtim.tv_sec) * 10000000 + st.st_mtim.tv_nsec / 100;
    node.writable = (st.st_mode & S_IWUSR) != 0;
    if (node.dir) Collect(root, r, out);
    else node.content = ReadText(root + r);
    (*out)[r] = node;
  }
}

// Same names, kinds, contents, write permission and modification times (to
// 100 ns, the archive's resolution).
void ExpectSameTree(const std::string& want, const std::string& got) {
  std::map<std::string, Node> a, b;
  Collect(want, "", &a);
  Collect(got, "", &b);
  for (const auto& [name, node] : a) {
    auto it = b.find(name);
    if (it == b.end()) {
      ADD_FAILURE() << "missing " << name;
      continue;
    }
    EXPECT_EQ(it->second.dir, node.dir) << name;
    EXPECT_EQ(it->second.content, node.content) << name;
    EXPECT_EQ(it->second.mtime100ns, node.mtime100ns) << name;
    EXPECT_EQ(it->second.writable, node.writable) << name;
  }
  for (const auto& [name, node] : b) {
    if (a.find(name) == a.end()) ADD_FAILURE() << "unexpected " << name;
  }
}

TEST(VyxCli, UsageAndExitCodes) {
  ScratchDir s;
  WriteText(s.path + "/f.txt", "x");
  struct Case {
    std::string args;
    int code;
    std::string says;
  } cases[] = {
      {"--help", 0, "usage: vyx"},
      {"--version", 0, "vyx "},
      {"", 7, "usage: vyx"},
      {"q x.vyx f.txt", 7, "unknown command"},
      {"a x.vyx", 7, "nothing to add"},
      {"a -m9 x.vyx f.txt", 7, "unknown option"},
      {"a -mt x.vyx f.txt", 7, "bad or missing value"},
      {"a -mc=zip x.vyx f.txt", 7, "bad or missing value"},
      {"a -f=zip x.vyx f.txt", 7, "bad filter 'zip'"},
      {"a -z", 7, "bad or missing value"},
      {"l x.vyx extra", 7, "unexpected argument"},
      {"a x.vyx missing.txt", 2, "cannot find missing.txt"},
      {"a -z missing.txt x.vyx f.txt", 2, "cannot open missing.txt"},
      {"a --sfx missing.bin x.vyx f.txt", 2, "cannot open missing.bin"},
      {"l missing.vyx", 2, "missing.vyx"},
  };
  for (const Case& c : cases) {
    RunResult r = Shell(s.path, Vyx() + " " + c.args);
    EXPECT_EQ(r.code, c.code) << c.args << "\n" << r.output;
    EXPECT_NE(r.output.find(c.says), std::string::npos) << c.args << "\n" << r.output;
    EXPECT_FALSE(Exists(s.path + "/x.vyx")) << c.args;
  }
  EXPECT_EQ(TempFiles(s.path), 0);
}

TEST(VyxCli, FailedRunKeepsPreviousArchive) {
  ScratchDir s;
  WriteText(s.path + "/f.txt", "x");
  ASSERT_EQ(Shell(s.path, Vyx() + " a -q x.vyx f.txt").code, 0);
  const std::string before = ReadText(s.path + "/x.vyx");
  // A name that cannot be stored fails the run after the output was begun.
  WriteText(s.path + "/bad\xFF.txt", "y");
  RunResult r = Shell(s.path, Vyx() + " a -q x.vyx f.txt " + Quote("bad\xFF.txt"));
  EXPECT_EQ(r.code, 2) << r.output;
  EXPECT_NE(r.output.find("name cannot be stored"), std::string::npos) << r.output;
  EXPECT_EQ(ReadText(s.path + "/x.vyx"), before);
  EXPECT_EQ(TempFiles(s.path), 0);
}

// Links to files are packed as the files; links to folders, dangling links
// and special files are left out with a warning and exit code 1.
TEST(VyxCli, LinksAndSpecialFiles) {
  ScratchDir s;
  mkdir((s.path + "/t").c_str(), 0755);
  mkdir((s.path + "/t/sub").c_str(), 0755);
  WriteText(s.path + "/t/real.txt", "real");
  ASSERT_EQ(symlink("real.txt", (s.path + "/t/link.txt").c_str()), 0);
  ASSERT_EQ(symlink("sub", (s.path + "/t/dirlink").c_str()), 0);
  ASSERT_EQ(symlink("gone", (s.path + "/t/dangling").c_str()), 0);
  ASSERT_EQ(mkfifo((s.path + "/t/fifo").c_str(), 0644), 0);
  RunResult r = Shell(s.path, Vyx() + " a -q t.vyx t");
  EXPECT_EQ(r.code, 1) << r.output;
  for (const char* name : {"t/dirlink", "t/dangling", "t/fifo"}) {
    EXPECT_NE(r.output.find(name), std::string::npos) << name << "\n" << r.output;
  }
  const std::string archive = ReadText(s.path + "/t.vyx");
  EXPECT_NE(archive.find("t\\link.txt"), std::string::npos);
  EXPECT_EQ(archive.find("fifo"), std::string::npos);
}

TEST(VyxCli, SameInputSameArchive) {
  ScratchDir s;
  MakeTree(s.path + "/tree");
  for (const char* opts : {"-m0", "-m3", "-m5 -s", "-m3 -mt 2"}) {
    ASSERT_EQ(Shell(s.path, Vyx() + " a -q " + opts + " one.vyx tree").code, 0) << opts;
    ASSERT_EQ(Shell(s.path, Vyx() + " a -q " + opts + " two.vyx tree").code, 0) << opts;
    EXPECT_TRUE(ReadText(s.path + "/one.vyx") == ReadText(s.path + "/two.vyx")) << opts;
  }
  // Threads change the speed, not the bytes.
  ASSERT_EQ(Shell(s.path, Vyx() + " a -q -m3 one.vyx tree").code, 0);
  ASSERT_EQ(Shell(s.path, Vyx() + " a -q -m3 -mt3 two.vyx tree").code, 0);
  EXPECT_TRUE(ReadText(s.path + "/one.vyx") == ReadText(s.path + "/two.vyx"));
  // Neither the archive being written inside the tree nor the one it
  // replaces is packed into it.
  ASSERT_EQ(Shell(s.path, Vyx() + " a -q tree/self.vyx tree").code, 0);
  ASSERT_EQ(Shell(s.path, Vyx() + " a -q tree/self.vyx tree").code, 0);
  const std::string self = ReadText(s.path + "/tree/self.vyx");
  EXPECT_EQ(self.find("self.vyx"), std::string::npos);
  EXPECT_EQ(self.find("Vyx!", 1), std::string::npos);
}

// -m4 and -m5 let each block take the context model where it is smaller;
// the faster levels stay with LZ unless -mc says otherwise.
TEST(VyxCli, MethodChoiceFollowsTheLevel) {
  ScratchDir s;
  std::string text;
  const char* words[] = {"archive", "window", "model", "context", "symbol", "escape", "order",
                         "the", "of", "and", "a", "to", "in", "is", "block", "entry"};
  uint32_t x = 12345;
  while (text.size() < 300000) {
    x = x * 1103515245u + 12345u;
    text += words[(x >> 16) % 16];
    text += (x >> 8) % 11 == 0 ? ".\n" : " ";
  }
  WriteText(s.path + "/text.txt", text);
  auto pack = [&](const std::string& opts) {
    EXPECT_EQ(Shell(s.path, Vyx() + " a -q " + opts + " out.vyx text.txt").code, 0) << opts;
    std::string bytes = ReadText(s.path + "/out.vyx");
    std::remove((s.path + "/out.vyx").c_str());
    return bytes;
  };
  const std::string m5 = pack("-m5"), m5auto = pack("-m5 -mc=auto"), m5lz = pack("-m5 -mc=lz");
  EXPECT_TRUE(m5 == m5auto);
  EXPECT_LT(m5.size(), m5lz.size());
  EXPECT_TRUE(pack("-m4") == pack("-m4 -mc=auto"));
  EXPECT_TRUE(pack("-m3") == pack("-m3 -mc=lz"));
}

TEST(VyxCli, InstallerModuleChecks) {
  ScratchDir s;
  WriteText(s.path + "/f.txt", "x");
  WriteText(s.path + "/good.bin", std::string(4096, 'M'));
  WriteText(s.path + "/marked.bin", std::string(100, 'M') + std::string("Vyx!\x1A\x07\0", 7) + "rest");
  WriteText(s.path + "/huge.bin", std::string(262129, 'M'));
  RunResult r = Shell(s.path, Vyx() + " a -q --sfx marked.bin x.exe f.txt");
  EXPECT_EQ(r.code, 2);
  EXPECT_NE(r.output.find("contains the archive marker at offset 100"), std::string::npos) << r.output;
  r = Shell(s.path, Vyx() + " a -q --sfx huge.bin x.exe f.txt");
  EXPECT_EQ(r.code, 2);
  EXPECT_NE(r.output.find("too large"), std::string::npos) << r.output;
  EXPECT_FALSE(Exists(s.path + "/x.exe"));
  r = Shell(s.path, Vyx() + " a -q --sfx good.bin x.exe f.txt");
  ASSERT_EQ(r.code, 0) << r.output;
  const std::string installer = ReadText(s.path + "/x.exe");
  EXPECT_EQ(installer.substr(0, 4096), std::string(4096, 'M'));
  EXPECT_EQ(installer.substr(4096, 4), "Vyx!");
  EXPECT_EQ(access((s.path + "/x.exe").c_str(), X_OK), 0);
}

// The setup script as the module reads it back: ASCII and other 8-bit text
// as it is, UTF-8 (with or without a byte-order mark) and UTF-16 through the
// system's code page, which is UTF-8 here.
TEST(VyxCli, CommentReadsBackAsTheModuleSeesIt) {
  InitDbcsTable();
  ScratchDir s;
  WriteText(s.path + "/f.txt", "x");
  const std::string chinese = "Title=\xE7\xA4\xBA\xE4\xBE\x8B\r\nSilent=1\r\n";  // 示例
  struct Case {
    std::string file;
    std::string expect;
  } cases[] = {
      {"Title=Plain\nSilent=1\n", "Title=Plain\nSilent=1\n"},
      {chinese, chinese},
      {"\xEF\xBB\xBF" + chinese, chinese},
      {std::string("\xFF\xFET\0=\0\x3A\x79", 8), "T=\xE7\xA4\xBA"},
  };
  for (const Case& c : cases) {
    WriteText(s.path + "/script.txt", c.file);
    for (const char* method : {"-m0", "-m3"}) {
      RunResult r = Shell(s.path, Vyx() + " a -q " + method + " -z script.txt c.vyx f.txt");
      ASSERT_EQ(r.code, 0) << r.output;
      char* comment = nullptr;
      const int32 length = ReadArchiveComment((s.path + "/c.vyx").c_str(), &comment);
      EXPECT_EQ(std::string(comment ? comment : "", length > 0 ? length : 0), c.expect) << method;
      FreeBlock(comment);
      r = Shell(s.path, Vyx() + " l c.vyx");
      EXPECT_NE(r.output.find("Comment (setup script):\n" + c.expect), std::string::npos) << r.output;
    }
  }
}

// Only meaningful once extraction is built in.
bool ExtractionAvailable(const std::string& dir) {
  WriteText(dir + "/probe.txt", "p");
  Shell(dir, Vyx() + " a -q probe.vyx probe.txt");
  RunResult r = Shell(dir, Vyx() + " t -q probe.vyx");
  return r.output.find("not available") == std::string::npos;
}

TEST(VyxCli, RoundTripThroughExtract) {
  ScratchDir s;
  if (!ExtractionAvailable(s.path)) GTEST_SKIP() << "vyx x is not built in yet";
  MakeTree(s.path + "/tree");
  const char* optionSets[] = {"-m0",          "-m1",          "-m3",           "-m5 -s",
                              "-m3 -mc=ppm",  "-m3 -pSecret", "-m3 -s -hpSecret", "-m3 -v 3k",
                              "-m0 -v 2k -hpSecret", "-m3 -f=delta:4"};
  int n = 0;
  for (const char* opts : optionSets) {
    SCOPED_TRACE(opts);
    const std::string archive = "a" + std::to_string(n) + ".vyx";
    const std::string out = s.path + "/out" + std::to_string(n++);
    mkdir(out.c_str(), 0755);
    RunResult r = Shell(s.path, Vyx() + " a -q " + opts + " " + archive + " tree");
    ASSERT_EQ(r.code, 0) << r.output;
    const std::string pass = std::string(opts).find("Secret") != std::string::npos ? " -pSecret" : "";
    r = Shell(s.path, Vyx() + " t -q" + pass + " " + archive);
    EXPECT_EQ(r.code, 0) << r.output;
    r = Shell(s.path, Vyx() + " x -q -y" + pass + " -o " + Quote(out) + " " + archive);
    ASSERT_EQ(r.code, 0) << r.output;
    ExpectSameTree(s.path + "/tree", out + "/tree");
  }
}

// Names are shown with control characters escaped by vyx l and vyx x: an
// archive cannot recolour or retitle the terminal that lists it.
TEST(VyxCli, ControlCharactersInNamesAreEscaped) {
  ScratchDir s;
  if (!ExtractionAvailable(s.path)) GTEST_SKIP() << "vyx x is not built in yet";
  mkdir((s.path + "/in").c_str(), 0755);
  WriteText(s.path + "/in/red\x1b[31m.txt", "x");
  RunResult r = Shell(s.path, Vyx() + " a -q a.vyx in");
  ASSERT_EQ(r.code, 0) << r.output;
  for (const char* command : {" l a.vyx", " x -y -o out a.vyx"}) {
    r = Shell(s.path, Vyx() + command);
    EXPECT_EQ(r.code, 0) << r.output;
    EXPECT_EQ(r.output.find('\x1b'), std::string::npos) << command;
    EXPECT_NE(r.output.find("red\\x1B[31m.txt"), std::string::npos) << command << r.output;
  }
  EXPECT_EQ(ReadText(s.path + "/out/in/red\x1b[31m.txt"), "x");
}

// The password can come from a file (or descriptor) instead of the command
// line, where every user of the machine could read it.
TEST(VyxCli, PasswordFromAFile) {
  ScratchDir s;
  if (!ExtractionAvailable(s.path)) GTEST_SKIP() << "vyx x is not built in yet";
  mkdir((s.path + "/in").c_str(), 0755);
  WriteText(s.path + "/in/f.txt", "secret data");
  WriteText(s.path + "/pw", "Secret\n");
  RunResult r = Shell(s.path, Vyx() + " a -q -hp --password-file pw a.vyx in");
  ASSERT_EQ(r.code, 0) << r.output;
  EXPECT_EQ(Shell(s.path, Vyx() + " t -q -pSecret a.vyx").code, 0);
  EXPECT_EQ(Shell(s.path, Vyx() + " x -q -y -o out --password-file /dev/fd/3 a.vyx 3<pw").code, 0);
  EXPECT_EQ(ReadText(s.path + "/out/in/f.txt"), "secret data");
  EXPECT_NE(Shell(s.path, Vyx() + " t -q -pWrong a.vyx").code, 0);
  EXPECT_NE(Shell(s.path, Vyx() + " t -q --password-file missing a.vyx").code, 0);
}

// Without a terminal an existing file is kept (nothing extracted: code 1);
// -y replaces it.
TEST(VyxCli, ExistingFilesNeedYes) {
  ScratchDir s;
  if (!ExtractionAvailable(s.path)) GTEST_SKIP() << "vyx x is not built in yet";
  WriteText(s.path + "/f.txt", "archived");
  ASSERT_EQ(Shell(s.path, Vyx() + " a -q a.vyx f.txt").code, 0);
  mkdir((s.path + "/o").c_str(), 0755);
  WriteText(s.path + "/o/f.txt", "local");
  EXPECT_EQ(Shell(s.path, Vyx() + " x -q -o o a.vyx").code, 1);
  EXPECT_EQ(ReadText(s.path + "/o/f.txt"), "local");
  EXPECT_EQ(Shell(s.path, Vyx() + " x -q -y -o o a.vyx").code, 0);
  EXPECT_EQ(ReadText(s.path + "/o/f.txt"), "archived");
}

// The sample's script proposes .\vyx-sample, relative to the folder the
// installer starts in; a module that does not act on Path extracts into
// that folder itself.
std::string ExtractedSample(const std::string& start) {
  return Exists(start + "/vyx-sample/sample") ? start + "/vyx-sample/sample" : start + "/sample";
}

TEST(VyxCli, InstallerExtractsSampleSilently) {
  const std::string module = NativeModule();
  if (module.empty()) GTEST_SKIP() << "the native vyxsfx module is not built";
  ScratchDir s;
  // A private copy of the sample, so the times compared are the ones packed.
  ASSERT_EQ(Shell(s.path, "cp -a " + Quote(SourceDir() + "/sample") + " sample").code, 0);
  struct stat st;
  ASSERT_EQ(stat(module.c_str(), &st), 0);
  // One installer file, then an installer whose first volume holds little
  // more than the module, so that the rest follows in setup.v00.
  const std::string volumes = " -v " + std::to_string(st.st_size + 1200);
  for (const std::string& split : {std::string(), volumes}) {
    SCOPED_TRACE(split);
    Shell(s.path, "rm -rf setup setup.v* target");
    RunResult r = Shell(s.path, Vyx() + " a -q -m3" + split + " -z sample/setup-script.txt --sfx " +
                                    Quote(module) + " setup sample");
    // A module that would find a marker inside its own bytes, or whose
    // archive would start beyond the search window, cannot work; vyx refuses
    // it (the sanitizer build's module is too large).
    if (r.code != 0 && (r.output.find("contains the archive marker") != std::string::npos ||
                        r.output.find("too large") != std::string::npos)) {
      GTEST_SKIP() << "this build's module cannot carry an archive: " << r.output;
    }
    ASSERT_EQ(r.code, 0) << r.output;
    EXPECT_EQ(Exists(s.path + "/setup.v00"), !split.empty());
    mkdir((s.path + "/target").c_str(), 0755);
    r = Shell(s.path + "/target", "../setup -s");
    EXPECT_EQ(r.code, 0) << r.output;
    ExpectSameTree(s.path + "/sample", ExtractedSample(s.path + "/target"));
  }
}

// ---- vyx sfx and vyx c ------------------------------------------------------

bool HaveTool(const char* name) { return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0; }

void WriteBytes(const std::string& path, const std::vector<uint8_t>& b) {
  WriteText(path, std::string(b.begin(), b.end()));
}

// A module of ours (the PE fixture), one that is not (no icon group 100), an
// icon, a manifest and a file to pack.
void MakeSfxInputs(const std::string& dir) {
  WriteBytes(dir + "/mod.exe", pe_fixture::Module());
  std::vector<uint8_t> foreign = pe_fixture::Module();
  pe_fixture::Put32(foreign, pe_fixture::kRsrcRaw + 80, 101);
  WriteBytes(dir + "/foreign.exe", foreign);
  WriteBytes(dir + "/app.ico", pe_fixture::IcoFile({pe_fixture::IconImage(0x5A)}));
  WriteText(dir + "/app.manifest", pe_fixture::Manifest());
  WriteText(dir + "/f.txt", "x");
}

TEST(VyxSfx, UsageAndErrors) {
  ScratchDir s;
  MakeSfxInputs(s.path);
  WriteText(s.path + "/plain.bin", std::string(4096, 'M'));
  WriteText(s.path + "/elf", "\x7F" "ELF and more");
  WriteText(s.path + "/latin1.txt", "caf\xE9\n");
  WriteText(s.path + "/s.txt", "Title=x\n");
  const std::string m = " --module mod.exe ";
  struct Case {
    std::string args;
    int code;
    std::string says;
  } cases[] = {
      {"sfx --help", 0, "usage: vyx sfx"},
      {"c --help", 0, "usage: vyx c"},
      {"sfx" + m + "--silent 12 out.exe f.txt", 7, "bad or missing value for option '--silent'"},
      {"sfx" + m + "--overwrite=3 out.exe f.txt", 7, "bad or missing value for option '--overwrite=3'"},
      {"sfx" + m + "out.exe f.txt --title", 7, "bad or missing value for option '--title'"},
      {"sfx --sfx mod.exe out.exe f.txt", 7, "--module FILE"},
      {"sfx" + m + "-z s.txt --title T out.exe f.txt", 7, "exclude each other"},
      {"sfx" + m + "--shortcut D out.exe f.txt", 7, "--shortcut: no target"},
      {"sfx" + m + "--version-info Colour=red out.exe f.txt", 7, "KEY=VALUE"},
      {"sfx" + m + "-m9 out.exe f.txt", 7, "unknown option '-m9'"},
      {"sfx" + m + "out.exe", 7, "nothing to add"},
      {"sfx --module missing.exe out.exe f.txt", 2, "cannot open missing.exe"},
      {"sfx --module plain.bin out.exe f.txt", 2, "plain.bin is not an installer module"},
      {"sfx --module elf --icon app.ico out.exe f.txt", 7, "need the Windows module"},
      {"sfx --module foreign.exe --icon app.ico out.exe f.txt", 2,
       "foreign.exe is not a PE32 installer module of ours: no icon group 100"},
      {"sfx" + m + "--icon f.txt out.exe f.txt", 2, "not an icon file (.ico)"},
      {"sfx" + m + "--manifest f.txt out.exe f.txt", 2, "f.txt is not an application manifest"},
      {"sfx" + m + "--text latin1.txt out.exe f.txt", 2, "latin1.txt is not UTF-8 text"},
      {"sfx" + m + "--license missing.txt out.exe f.txt", 2, "cannot open missing.txt"},
      {"sfx out.exe f.txt", 2, "no installer module at "},
      {"c", 7, "no archive named"},
      {"c -x f.txt", 7, "unknown option '-x'"},
      {"c missing.vyx", 2, "cannot open missing.vyx"},
      {"c f.txt", 2, "f.txt is no archive"},
  };
  for (const Case& c : cases) {
    RunResult r = Shell(s.path, Vyx() + " " + c.args);
    EXPECT_EQ(r.code, c.code) << c.args << "\n" << r.output;
    EXPECT_NE(r.output.find(c.says), std::string::npos) << c.args << "\n" << r.output;
    EXPECT_FALSE(Exists(s.path + "/out.exe")) << c.args;
  }
  EXPECT_EQ(TempFiles(s.path), 0);
}

uint32_t FileChecksum(const std::string& bytes) {
  PeChecksum sum(pe_fixture::kOpt + 64);
  sum.Add(reinterpret_cast<const uint8*>(bytes.data()), bytes.size());
  return sum.Finish();
}

// One command: the options become the script that vyx c prints, the icon,
// version and manifest go into the module copy, the checksum covers the
// whole installer, and the archive extracts to the tree packed.
TEST(VyxSfx, ScriptAndResourcesInOneCommand) {
  ScratchDir s;
  MakeSfxInputs(s.path);
  MakeTree(s.path + "/tree");
  WriteText(s.path + "/welcome.html", "<h3>欢迎</h3>\n}\nSetup=not a command\n");
  WriteText(s.path + "/licence.txt", "\xEF\xBB\xBFTerms, and conditions.\n");
  const std::string options =
      " --module mod.exe --title '示例 Demo' --text welcome.html --license licence.txt --path '.\\Demo'"
      " --save-path --overwrite 1 --shortcut 'D|tree\\readme.txt||Read me, first' --setup 'tree\\readme.txt'"
      " --presetup 'check.exe /q' --delete '*.old' --temp-mode='Go on, then?@Demo' --silent=2"
      " --icon app.ico --version-info productname=Demo --version-info FileVersion=2.1 --manifest app.manifest";
  RunResult r = Shell(s.path, Vyx() + " sfx -q -m3" + options + " out.exe tree");
  ASSERT_EQ(r.code, 0) << r.output;
  const std::string script =
      "Title=示例 Demo\r\n"
      "Text\r\n{\r\n<h3>欢迎</h3>\r\n }\r\n Setup=not a command\r\n}\r\n"
      "License\r\n{\r\nTerms, and conditions.\r\n}\r\n"
      "Path=.\\Demo\r\nSavePath\r\nSilent=2\r\nOverwrite=1\r\n"
      "TempMode=\"Go on, then?\",Demo\r\n"
      "Presetup=check.exe /q\r\nDelete=*.old\r\n"
      "Shortcut=D,tree\\readme.txt,,\"Read me, first\"\r\n"
      "Setup=tree\\readme.txt\r\n";
  r = Shell(s.path, Vyx() + " c out.exe");
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.output, script);

  // The module part is the rewritten module, as the library makes it.
  ModuleCustomization custom;
  custom.icon = pe_fixture::IcoFile({pe_fixture::IconImage(0x5A)});
  custom.manifest.assign(pe_fixture::Manifest(), pe_fixture::Manifest() + std::strlen(pe_fixture::Manifest()));
  custom.versionStrings = {{"ProductName", "Demo"}, {"FileVersion", "2.1"}};
  std::vector<uint8_t> module;
  std::string error;
  ASSERT_TRUE(CustomizeWindowsModule(pe_fixture::Module(), custom, &module, &error)) << error;
  const std::string installer = ReadText(s.path + "/out.exe");
  ASSERT_GT(installer.size(), module.size());
  const size_t sumAt = pe_fixture::kOpt + 64;
  EXPECT_EQ(installer.substr(0, sumAt), std::string(module.begin(), module.begin() + sumAt));
  EXPECT_EQ(installer.substr(sumAt + 4, module.size() - sumAt - 4), std::string(module.begin() + sumAt + 4, module.end()));
  EXPECT_EQ(installer.substr(module.size(), 4), "Vyx!");
  EXPECT_EQ(pe_fixture::Get32(std::vector<uint8_t>(installer.begin(), installer.begin() + 0x200), sumAt),
            FileChecksum(installer));
  if (HaveTool("osslsigncode")) {
    r = Shell(s.path, "osslsigncode verify out.exe");
    EXPECT_EQ(r.output.find("invalid PE checksum"), std::string::npos) << r.output;
  }
  if (ExtractionAvailable(s.path)) {
    mkdir((s.path + "/x").c_str(), 0755);
    r = Shell(s.path, Vyx() + " x -q -o x out.exe");
    ASSERT_EQ(r.code, 0) << r.output;
    ExpectSameTree(s.path + "/tree", s.path + "/x/tree");
  }
  // A hand-written script instead of the options, and every vyx a option.
  WriteText(s.path + "/own.txt", "Title=Own\r\nSilent=1\r\n");
  r = Shell(s.path, Vyx() + " sfx -q --module mod.exe -z own.txt -m5 -s -hpSecret out2.exe tree");
  ASSERT_EQ(r.code, 0) << r.output;
  EXPECT_EQ(Shell(s.path, Vyx() + " c out2.exe").code, 2);
  r = Shell(s.path, Vyx() + " c -pSecret out2.exe");
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.output, "Title=Own\r\nSilent=1\r\n");
}

TEST(VyxSfx, DefaultModuleBesideVyx) {
  ScratchDir s;
  MakeSfxInputs(s.path);
  mkdir((s.path + "/bin").c_str(), 0755);
  ASSERT_EQ(Shell(s.path, "mkdir -p share/vyx && cp " + Quote(Vyx()) + " bin/vyx && cp mod.exe share/vyx/vyxsfx.exe").code, 0);
  RunResult r = Shell(s.path, "bin/vyx sfx -q --title T out.exe f.txt");
  ASSERT_EQ(r.code, 0) << r.output;
  r = Shell(s.path, Vyx() + " l out.exe");
  EXPECT_NE(r.output.find("Installer module: " + std::to_string(pe_fixture::Module().size()) + " bytes"),
            std::string::npos)
      << r.output;
}

// vyx c prints the comment as stored: UTF-16 comments as UTF-8, 8-bit ones
// byte for byte, nothing for an archive without one.
TEST(VyxComment, PrintsTheStoredComment) {
  ScratchDir s;
  WriteText(s.path + "/f.txt", "x");
  const std::string chinese = "Title=\xE7\xA4\xBA\xE4\xBE\x8B\r\n";
  struct Case {
    std::string file, printed;
  } cases[] = {
      {"Title=Plain", "Title=Plain"},
      {chinese, chinese},
      {std::string("\xFF\xFET\0=\0\x3A\x79", 8), "T=\xE7\xA4\xBA"},
      {"Title=\xCA\xBE\r\n", "Title=\xCA\xBE\r\n"},  // GBK bytes, not UTF-8: as stored
  };
  for (const Case& c : cases) {
    WriteText(s.path + "/script.txt", c.file);
    ASSERT_EQ(Shell(s.path, Vyx() + " a -q -z script.txt c.vyx f.txt").code, 0);
    RunResult r = Shell(s.path, Vyx() + " c c.vyx");
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.output, c.printed);
  }
  ASSERT_EQ(Shell(s.path, Vyx() + " a -q none.vyx f.txt").code, 0);
  RunResult r = Shell(s.path, Vyx() + " c none.vyx");
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.output, "");
}

// Authenticode appends its certificate table after the archive: the archive
// is still found and extracted, never read into the table; the signature
// covers the archive, so one changed byte fails verification.
TEST(VyxSfx, SignedInstallerStillExtracts) {
  if (!HaveTool("osslsigncode") || !HaveTool("openssl")) GTEST_SKIP() << "osslsigncode or openssl not installed";
  ScratchDir s;
  MakeSfxInputs(s.path);
  ASSERT_EQ(Shell(s.path, "cp -a " + Quote(SourceDir() + "/sample") + " sample").code, 0);
  RunResult r = Shell(s.path,
                      "openssl req -x509 -newkey rsa:2048 -nodes -keyout key.pem -out cert.pem -days 2"
                      " -subj '/CN=Throwaway Test Signer'");
  ASSERT_EQ(r.code, 0) << r.output;
  ASSERT_EQ(Shell(s.path, Vyx() + " sfx -q -m3 --module mod.exe --title Signed setup.exe sample").code, 0);
  r = Shell(s.path, "osslsigncode sign -certs cert.pem -key key.pem -n Demo -in setup.exe -out signed.exe");
  ASSERT_EQ(r.code, 0) << r.output;
  r = Shell(s.path, "osslsigncode verify -CAfile cert.pem signed.exe");
  EXPECT_EQ(r.code, 0) << r.output;
  EXPECT_NE(r.output.find("Signature verification: ok"), std::string::npos) << r.output;
  const std::string unsigned_ = ReadText(s.path + "/setup.exe"), signed_ = ReadText(s.path + "/signed.exe");
  ASSERT_GT(signed_.size(), unsigned_.size() + 8);

  // One byte of the archive changed: the signature no longer holds.
  std::string flipped = signed_;
  flipped[unsigned_.size() - 40] ^= 0x01;
  WriteText(s.path + "/flipped.exe", flipped);
  r = Shell(s.path, "osslsigncode verify -CAfile cert.pem flipped.exe");
  EXPECT_NE(r.code, 0) << r.output;

  EXPECT_EQ(Shell(s.path, Vyx() + " c signed.exe").output, "Title=Signed\r\n");
  if (ExtractionAvailable(s.path)) {
    mkdir((s.path + "/x").c_str(), 0755);
    r = Shell(s.path, Vyx() + " x -o x signed.exe");
    EXPECT_EQ(r.code, 0) << r.output;
    ExpectSameTree(s.path + "/sample", s.path + "/x/sample");
  }
  // The native installer with the same table appended the same way (padded
  // to 8 bytes) runs as before.
  const std::string module = NativeModule();
  if (module.empty()) return;
  r = Shell(s.path, Vyx() + " sfx -q -m3 --module " + Quote(module) + " --title Native native sample");
  if (r.code != 0 && r.output.find("too large") != std::string::npos) return;  // the sanitizer build's module
  ASSERT_EQ(r.code, 0) << r.output;
  std::string native = ReadText(s.path + "/native");
  native.resize((native.size() + 7) & ~size_t(7), '\0');
  native += signed_.substr((unsigned_.size() + 7) & ~size_t(7));
  WriteText(s.path + "/native", native);
  mkdir((s.path + "/target").c_str(), 0755);
  r = Shell(s.path + "/target", "../native -s");
  EXPECT_EQ(r.code, 0) << r.output;
  ExpectSameTree(s.path + "/sample", ExtractedSample(s.path + "/target"));
}

}  // namespace
