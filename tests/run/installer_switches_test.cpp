// The module's own switches end to end: native installers made by `vyx sfx`
// run as programs with /log=FILE, /unattended, /password-file=FILE and
// /accept-license. Checked: the log's lines (UTF-8, one per step, never a
// password), a log that cannot be created, the exit code and the outcome of
// each unattended answer, and the command tail the script's programs get.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "common/programs.h"

namespace {

using namespace vyx_test;

const char kPassword[] = "Pw-秘密-42";
const char kWrongPassword[] = "wrong-口令";

// Every line ends with a line feed and is well-formed UTF-8 without
// control characters.
void ExpectLogLines(const std::string& log) {
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back(), '\n');
  size_t i = 0;
  while (i < log.size()) {
    const unsigned char c = log[i];
    if (c == '\n') {
      EXPECT_NE(i == 0 ? '\n' : log[i - 1], '\n') << "empty line at byte " << i;
      i++;
      continue;
    }
    ASSERT_GE(c, 0x20) << "control character at byte " << i;
    const int tail = c < 0x80 ? 0 : (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : -1;
    ASSERT_GE(tail, 0) << "not UTF-8 at byte " << i;
    for (int k = 1; k <= tail; k++) {
      ASSERT_LT(i + k, log.size());
      ASSERT_EQ(log[i + k] & 0xC0, 0x80) << "not UTF-8 at byte " << i + k;
    }
    i += 1 + tail;
  }
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(text.substr(start, end - start));
  }
  return lines;
}

bool HasLine(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// `expected` appear in this order among `lines` (others may come between).
void ExpectInOrder(const std::vector<std::string>& lines, const std::vector<std::string>& expected) {
  auto at = lines.begin();
  for (const std::string& e : expected) {
    auto found = std::find(at, lines.end(), e);
    if (found == lines.end()) {
      ADD_FAILURE() << "missing, or out of order: \"" << e << "\"";
      continue;
    }
    at = found + 1;
  }
}

// A scratch folder holding app/ (a.txt, b.txt, 说明.txt and 20000 bytes
// that do not compress), rec.sh (records its arguments as "[arg]..." in
// args-FIRST.txt beside itself and ends with code 3), the password files,
// and the installers the tests make.
class Switches : public testing::Test {
 protected:
  void SetUp() override {
    module_ = NativeModule();
    if (module_.empty()) GTEST_SKIP() << "the native vyxsfx module is not built";
    struct stat st;
    ASSERT_EQ(stat(module_.c_str(), &st), 0);
    moduleSize_ = st.st_size;
    // The archive must start within the first 262128 bytes.
    if (moduleSize_ > 262128) {
      GTEST_SKIP() << module_ << " is too large to carry an archive (a sanitizer build?); name a "
                   << "release build's module with -DVYX_INSTALLER_MODULE";
    }
    dir_ = scratch_.path;
    for (const char* d : {"/app", "/tmp", "/home"}) mkdir((dir_ + d).c_str(), 0755);
    WriteText(dir_ + "/app/a.txt", "archived a\n");
    WriteText(dir_ + "/app/b.txt", "archived b\n");
    WriteText(dir_ + "/app/说明.txt", "说明\n");
    std::string noise;
    for (unsigned x = 12345; noise.size() < 20000;) noise += char((x = x * 1103515245 + 12345) >> 24);
    WriteText(dir_ + "/app/noise.bin", noise);
    WriteText(dir_ + "/rec.sh",
              "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]' \"$a\"; done >\"$(dirname \"$0\")/args-$1.txt\"\n"
              "exit 3\n");
    chmod((dir_ + "/rec.sh").c_str(), 0755);
    WriteText(dir_ + "/pw.txt", std::string(kPassword) + "\n");
    WriteText(dir_ + "/wrong.txt", std::string(kWrongPassword) + "\r\n");
    // A terminal of its own for each run (util-linux script); without one
    // the console asks nothing anyway, and the runs show less.
    ASSERT_EQ(mkfifo((dir_ + "/input").c_str(), 0600), 0);
    haveTerminal_ = Shell(dir_, "script -qec true /dev/null").code == 0;
    if (!haveTerminal_) std::fprintf(stderr, "no terminal for the installers (script): runs without one\n");
  }

  // Installer `name` of app/ with `script` as its setup script.
  void Make(const std::string& name, const std::string& script, const std::string& options = "") {
    WriteText(dir_ + "/" + name + ".script", script);
    RunResult r = Shell(dir_, Vyx() + " sfx -q --module " + Quote(module_) + " -z " + name + ".script " +
                                  options + " " + name + " app");
    ASSERT_EQ(r.code, 0) << r.output;
  }

  // Runs installer `name` with `args` in the new folder run/ (holding
  // dest/app/a.txt "old" when `oldFile`). Temporary folders, the home and
  // the locale are the test's own. The installer gets a terminal whose
  // input never ends, so that it could ask a person: a question that waits
  // holds it until `seconds` have passed (exit 124). `shellFirst` runs in
  // its shell before it.
  RunResult Run(const std::string& name, const std::string& args, bool oldFile = false, int seconds = 120,
                const std::string& shellFirst = "") {
    Shell(dir_, "rm -rf run && mkdir run");
    if (oldFile) {
      Shell(dir_, "mkdir -p run/dest/app");
      WriteText(dir_ + "/run/dest/app/a.txt", "old\n");
    }
    const std::string command = shellFirst + "timeout --foreground " + std::to_string(seconds) +
                                " env LC_ALL=C.UTF-8 TMPDIR=" + Quote(dir_ + "/tmp") + " HOME=" +
                                Quote(dir_ + "/home") + " ../" + name + " " + args;
    if (!haveTerminal_) return Shell(dir_ + "/run", command);
    return Shell(dir_ + "/run", "(script -qec " + Quote(command) + " /dev/null 0<>" + Quote(dir_ + "/input") + ")");
  }

  std::string module_;
  off_t moduleSize_ = 0;
  bool haveTerminal_ = false;
  ScratchDir scratch_{"vyx_switches_"};
  std::string dir_;
};

const char kLicence[] = "License=Terms\n{\nUse it well.\n}\n";

TEST_F(Switches, LogHasOneUtf8LinePerStep) {
  // Programs that run, one that is not there and a file that is no program.
  Make("setup", std::string(kLicence) + "Path=.\\dest\nOverwrite=0\nPresetup=no-such-program\nPresetup=" +
                    dir_ + "/rec.sh pre\nSetup=" + dir_ + "/rec.sh post\nSetup=app\\b.txt\n");
  RunResult r = Run("setup", "/log=../run.log /unattended -x \"a b\" /accept-license", true);
  ASSERT_EQ(r.code, 0) << r.output;
  // Named relative to the folder the run started in, not the destination.
  const std::string log = ReadText(dir_ + "/run.log");
  ExpectLogLines(log);
  const std::vector<std::string> lines = Lines(log);
  ASSERT_FALSE(lines.empty());
  ExpectInOrder(lines, {
      "start: " + dir_ + "/setup (unattended)",
      "pass: Init",
      "command: Overwrite=0",
      "pass: Display",
      "command: Path=./dest",
      "pass: License",
      "command: License=Terms",
      "question: licence Terms -> accepted",
      "destination: " + dir_ + "/run/dest",
      "pass: Presetup",
      "command: Presetup=no-such-program",
      "program: no-such-program -> not found",
      "program: " + dir_ + "/rec.sh pre -x \"a b\" -> exit code 3",
      "pass: Delete",
      "question: replace app/a.txt -> no",
      "entry: app/a.txt -> kept",
      "entry: app/b.txt -> extracted",
      "entry: app/说明.txt -> extracted",
      "pass: Shortcut",
      "pass: Setup",
      "command: Setup=" + dir_ + "/rec.sh post",
      "program: " + dir_ + "/rec.sh post -x \"a b\" -> started",
      "command: Setup=app/b.txt",
      "program: " + dir_ + "/run/dest/app/b.txt -x \"a b\" -> not started",
  });
  EXPECT_EQ(lines.back(), "exit code: 0");
  // Each entry's message line comes before its outcome.
  auto message = std::find_if(lines.begin(), lines.end(), [](const std::string& l) {
    const std::string name = " app/说明.txt";
    return l.rfind("message: ", 0) == 0 && l.size() > name.size() &&
           l.compare(l.size() - name.size(), name.size(), name) == 0;
  });
  auto outcome = std::find(lines.begin(), lines.end(), "entry: app/说明.txt -> extracted");
  EXPECT_TRUE(message < outcome) << log;
  EXPECT_EQ(ReadText(dir_ + "/run/dest/app/a.txt"), "old\n");
  EXPECT_FALSE(Exists(dir_ + "/run/dest/run.log"));
}

// Right and wrong passwords, for data and for encrypted headers: the log
// says whether one was given, never what it was.
TEST_F(Switches, PasswordsNeverReachTheLog) {
  for (const char* encryption : {"-p", "-hp"}) {
    SCOPED_TRACE(encryption);
    Make("enc", "Path=.\\dest\n", std::string(encryption) + " --password-file pw.txt");
    RunResult r = Run("enc", "/unattended /password-file=../pw.txt -log=../right.log");
    EXPECT_EQ(r.code, 0) << r.output;
    EXPECT_EQ(ReadText(dir_ + "/run/dest/app/说明.txt"), "说明\n");
    const std::string right = ReadText(dir_ + "/right.log");
    ExpectLogLines(right);
    EXPECT_NE(right.find(" -> given\n"), std::string::npos) << right;
    EXPECT_NE(right.find("entry: app/a.txt -> extracted\n"), std::string::npos) << right;

    r = Run("enc", "/unattended /password-file=../wrong.txt /log=../wrong.log");
    EXPECT_NE(r.code, 0) << r.output;
    const std::string wrong = ReadText(dir_ + "/wrong.log");
    ExpectLogLines(wrong);
    for (const std::string& text : {right, wrong, r.output}) {
      EXPECT_EQ(text.find(kPassword), std::string::npos) << text;
      EXPECT_EQ(text.find(kWrongPassword), std::string::npos) << text;
      EXPECT_EQ(text.find("秘密"), std::string::npos) << text;
    }
  }
  // A wrong password for the data: each entry is damaged, shown as errors.
  Make("data", "Path=.\\dest\n", "-p --password-file pw.txt");
  RunResult r = Run("data", "/unattended /password-file=../wrong.txt /log=../wrong.log");
  EXPECT_EQ(r.code, 3) << r.output;
  const std::vector<std::string> lines = Lines(ReadText(dir_ + "/wrong.log"));
  EXPECT_TRUE(HasLine(lines, "entry: app/a.txt -> damaged"));
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& l) { return l.rfind("error: ", 0) == 0; }));
  EXPECT_EQ(lines.back(), "exit code: 3");
}

TEST_F(Switches, LogThatCannotBeCreatedIsReportedAndTheRunGoesOn) {
  Make("setup", "Path=.\\dest\n");
  for (const std::string& log : {dir_ + "/no/such/folder/run.log", dir_ + "/app"}) {
    SCOPED_TRACE(log);
    RunResult r = Run("setup", "/unattended /log=" + Quote(log));
    EXPECT_EQ(r.code, 0) << r.output;
    EXPECT_NE(r.output.find(log), std::string::npos) << r.output;
    EXPECT_EQ(ReadText(dir_ + "/run/dest/app/b.txt"), "archived b\n");
  }
  EXPECT_FALSE(Exists(dir_ + "/no"));
}

// What /unattended answers, with the exit code each answer leads to and the
// log line that shows it.
TEST_F(Switches, UnattendedAnswersEachQuestion) {
  const struct {
    const char* what;
    std::string script, options, args;
    bool oldFile;
    int code;
    std::string line;  // in the log
    const char* a;     // dest/app/a.txt afterwards, or null when missing
  } cases[] = {
      {"replace, Overwrite=1", "Overwrite=1\n", "", "", true, 0, "entry: app/a.txt -> extracted", "archived a\n"},
      {"replace, Overwrite=0", "Overwrite=0\n", "", "", true, 0, "question: replace app/a.txt -> no", "old\n"},
      {"replace, no Overwrite", "", "", "", true, 0, "question: replace app/a.txt -> no", "old\n"},
      {"replace, Overwrite=2", "Overwrite=2\n", "", "", true, 0, "entry: app/a.txt -> kept", "old\n"},
      {"password file", "", "-p --password-file pw.txt", "/password-file=../pw.txt", false, 0,
       "question: password for app/a.txt -> given", "archived a\n"},
      {"no password file", "", "-p --password-file pw.txt", "", false, 1,
       "question: password for app/a.txt -> cancelled", nullptr},
      {"missing password file", "", "-p --password-file pw.txt", "/password-file=../none.txt", false, 1,
       "question: password for app/a.txt -> cancelled", nullptr},
      {"no password for encrypted headers", "", "-hp --password-file pw.txt", "", false, 255,
       "question: password for " + dir_ + "/setup -> cancelled", nullptr},
      {"licence", kLicence, "", "", false, 255, "question: licence Terms -> declined", nullptr},
      {"licence accepted", kLicence, "", "/accept-license", false, 0, "question: licence Terms -> accepted",
       "archived a\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Make("setup", "Path=.\\dest\n" + c.script, c.options);
    RunResult r = Run("setup", "/unattended /log=../run.log " + c.args, c.oldFile);
    EXPECT_EQ(r.code, c.code) << r.output;
    const std::vector<std::string> lines = Lines(ReadText(dir_ + "/run.log"));
    EXPECT_TRUE(HasLine(lines, c.line)) << ReadText(dir_ + "/run.log");
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "exit code: " + std::to_string(c.code));
    if (c.a) {
      EXPECT_EQ(ReadText(dir_ + "/run/dest/app/a.txt"), c.a);
    } else {
      EXPECT_FALSE(Exists(dir_ + "/run/dest/app/a.txt"));
    }
  }
}

// A volume that is not there: the question is cancelled and the entry that
// continues in it is damaged (exit 3).
TEST_F(Switches, UnattendedCancelsTheNextVolume) {
  Make("vol", "Path=.\\dest\n", "-m0 -v " + std::to_string(moduleSize_ + 8000));
  ASSERT_TRUE(Exists(dir_ + "/vol.v00"));
  ASSERT_EQ(rename((dir_ + "/vol.v00").c_str(), (dir_ + "/vol.away").c_str()), 0);
  RunResult r = Run("vol", "/unattended /log=../run.log");
  EXPECT_EQ(r.code, 3) << r.output;
  const std::vector<std::string> lines = Lines(ReadText(dir_ + "/run.log"));
  ExpectInOrder(lines, {"question: next volume " + dir_ + "/vol.v00 -> cancel", "entry: app/noise.bin -> damaged",
                        "exit code: 3"});
}

// A file that cannot be written (larger than the file size limit): the
// retry is declined and the run stops with the write error's code.
TEST_F(Switches, UnattendedGivesUpAFailedWrite) {
  Make("setup", "Path=.\\dest\n");
  // 16 blocks (8 or 16 KiB, by the shell) hold the log, not app/noise.bin.
  RunResult r = Run("setup", "/unattended /log=../run.log", false, 120, "trap '' XFSZ; ulimit -f 16; ");
  EXPECT_EQ(r.code, 5) << r.output;
  const std::vector<std::string> lines = Lines(ReadText(dir_ + "/run.log"));
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
    return l.rfind("box: ", 0) == 0 && l.find("app/noise.bin") != std::string::npos && l.size() > 10 &&
           l.compare(l.size() - 10, 10, " -> cancel") == 0;
  })) << ReadText(dir_ + "/run.log");
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "exit code: 5");
}

// The runs have a terminal: without /unattended a question waits there for
// a person (else the tests above would show nothing), here the licence.
TEST_F(Switches, WithoutUnattendedTheTerminalIsAsked) {
  if (!haveTerminal_) GTEST_SKIP() << "no terminal (script)";
  Make("setup", "Path=.\\dest\n" + std::string(kLicence));
  EXPECT_EQ(Run("setup", "/accept-license /log=../run.log", false, 2).code, 124);
  const std::string log = ReadText(dir_ + "/run.log");
  EXPECT_NE(log.find("pass: License\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("question: licence"), std::string::npos) << log;  // still unanswered
}

// Setup and Presetup programs get the command tail without our switches
// (either form, anywhere in the line, a value with blanks quoted as a shell
// user writes it); the TempMode question says yes.
TEST_F(Switches, OwnSwitchesAreTakenOutOfTheProgramsTail) {
  Make("temp", "TempMode=Go on?@Cap\nPresetup=" + dir_ + "/rec.sh pre\nSetup=" + dir_ + "/rec.sh post\n");
  mkdir((dir_ + "/my logs").c_str(), 0755);
  RunResult r = Run("temp", "first /LOG=\"../my logs/run.log\" -x \"a b\" -unattended /password-file=../pw.txt "
                            "-accept-license last");
  EXPECT_EQ(r.code, 0) << r.output;
  EXPECT_EQ(ReadText(dir_ + "/args-pre.txt"), "[pre][first][-x][a b][last]");
  EXPECT_EQ(ReadText(dir_ + "/args-post.txt"), "[post][first][-x][a b][last]");
  const std::vector<std::string> lines = Lines(ReadText(dir_ + "/my logs/run.log"));
  ExpectInOrder(lines, {
      "command tail: first -x \"a b\" last",
      "question: Cap: Go on? -> yes",
      "program: " + dir_ + "/rec.sh post first -x \"a b\" last -> exit code 3",
      "exit code: 0",
  });
  // The temporary folder was used and is gone.
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& l) {
    return l.rfind("destination: " + dir_ + "/tmp/", 0) == 0;
  })) << ReadText(dir_ + "/my logs/run.log");
  EXPECT_EQ(Shell(dir_, "ls -A tmp").output, "");
}

}  // namespace
