// Faults injected at every site in turn: each allocation, each write, each
// read of an extraction fails (or a read comes back short) in a run of its
// own, and a volume vanishes before the run needs it. Every run is a child
// process, as the module is, so that the fatal exits really end it. Checked
// each time: the exit code and the message line the run must give, no crash
// and no sanitizer report, and no half-written output file left behind:
// every file in the destination is complete.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "common/run_capture.h"
#include "common/temp_dir.h"
#include "archive/messages.h"
#include "extract/extract_run.h"
#include "run/error_reporter.h"
#include "run/sfx_state.h"
#include "ui/texts.h"
#include "ui/user_interface.h"

using namespace testkit;
namespace fs = std::filesystem;

// A fatal path ends the process without freeing what the run holds: that is
// by design, not a leak. Exit 97 marks a sanitizer report.
extern "C" const char* __asan_default_options() { return "detect_leaks=0:exitcode=97"; }
extern "C" const char* __ubsan_default_options() { return "exitcode=97:print_stacktrace=1"; }

namespace {

using Tree = std::map<std::string, std::string>;  // relative path -> content

// The front end of a child run: error lines go straight to a pipe, so that
// they survive a fatal exit; the write box answers Retry `retries` times.
class PipeUi : public QuietUi {
 public:
  explicit PipeUi(int fd) : fd_(fd) {}
  void AppendMessageLine(bool isError, const char* text) override {
    if (!isError) return;
    std::string line = std::string(text) + "\n";
    if (write(fd_, line.data(), line.size()) < 0) _exit(96);
  }
  int ShowBox(WindowHandle, const char*, const char*, uint32) override {
    return retries-- > 0 ? kAnswerRetry : kAnswerCancel;
  }
  int retries = 0;

 private:
  int fd_;
};

struct Outcome {
  int code = -1;          // exit code; -1 after a signal
  std::string errors;     // error lines
  std::string sanitizer;  // the child's stderr when it holds a report
  PlatformFaults left;    // the counters at the end of a run that returned
};

// One extraction of `archive` into `dest` in a child process with `faults`
// set; `retries` Retry answers to a failed write.
Outcome RunChild(const std::string& archive, const std::string& dest, PlatformFaults faults,
                 int retries = 0) {
  int lines[2], counters[2];
  if (pipe(lines) != 0 || pipe(counters) != 0) abort();
  std::string errFile = dest + ".stderr";
  fflush(stdout);
  pid_t pid = fork();
  if (pid == 0) {
    close(lines[0]);
    close(counters[0]);
    int err = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(err, 2);
    if (chdir(dest.c_str()) != 0) _exit(95);
    PipeUi ui(lines[1]);
    ui.retries = retries;
    ResetSfxState();
    ErrorReporter::Reset();  // the fatal exits end the process, as in the module
    SetUserInterface(&ui);
    SetNoMemoryHandler(ErrorReporter::NoMemory);
    InstallFileErrorHandler();
    ExtractOptions* options = new ExtractOptions();
    options->command = 'X';
    options->overwrite = OverwriteMode::All;
    options->masks.Add("*", nullptr);
    options->archives.Add(archive.c_str(), nullptr);
    ExtractRun* run = ExtractRun::Create();
    g_faults = faults;
    run->Run(*options);
    PlatformFaults left = g_faults;
    g_faults = PlatformFaults();
    ExtractRun::Destroy(run);
    delete options;
    if (write(counters[1], &left, sizeof left) != sizeof left) _exit(96);
    _exit(ErrorReporter::code);
  }
  close(lines[1]);
  close(counters[1]);
  Outcome out;
  char buf[4096];
  ssize_t n;
  while ((n = read(lines[0], buf, sizeof buf)) > 0) out.errors.append(buf, size_t(n));
  if (read(counters[0], &out.left, sizeof out.left) != sizeof out.left) out.left = PlatformFaults();
  close(lines[0]);
  close(counters[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  out.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  std::ifstream in(errFile, std::ios::binary);
  std::string err((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (out.code == 97 || err.find("Sanitizer") != std::string::npos ||
      err.find("runtime error") != std::string::npos)
    out.sanitizer = err;
  fs::remove(errFile);
  return out;
}

Tree ReadTree(const std::string& root) {
  Tree t;
  for (auto& e : fs::recursive_directory_iterator(root)) {
    if (!e.is_regular_file()) continue;
    std::ifstream in(e.path(), std::ios::binary);
    t[fs::relative(e.path(), root).generic_string()] =
        std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  return t;
}

// Names and sizes, for a failure message that stays readable.
std::string Describe(const Tree& t) {
  std::string s;
  for (auto& [name, data] : t) s += "  " + name + " (" + std::to_string(data.size()) + " bytes)\n";
  return s.empty() ? "  (nothing)\n" : s;
}

// Every file the run left is one of the complete files.
void ExpectOnlyCompleteFiles(const Tree& got, const Tree& complete) {
  for (auto& [name, data] : got) {
    auto it = complete.find(name);
    if (it == complete.end()) {
      ADD_FAILURE() << "unexpected file left: " << name;
    } else if (it->second != data) {
      ADD_FAILURE() << "half-written file left: " << name << " (" << data.size() << " of "
                    << it->second.size() << " bytes)";
    }
  }
}

// Message `id` with any argument: the text before and after its %s.
bool HasMessage(const std::string& lines, uint32 id) {
  std::string shown = Msg(id, "\x01");
  size_t cut = shown.find('\x01');
  std::string head = shown.substr(0, cut), tail = cut == std::string::npos ? "" : shown.substr(cut + 1);
  size_t start = 0;
  while (start < lines.size()) {
    size_t end = lines.find('\n', start);
    std::string line = lines.substr(start, end - start);
    if (line.size() >= head.size() + tail.size() && line.compare(0, head.size(), head) == 0 &&
        line.compare(line.size() - tail.size(), tail.size(), tail) == 0)
      return true;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return false;
}

std::string Vyx() {
  const char* d = getenv("VYX_BINARY_DIR");
  return std::string(d ? d : ".") + "/tools/vyx/vyx";
}

class FaultInjection : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir();
    std::mt19937 rng(29);
    std::string text, noise(150000, '\0');
    for (int i = 0; text.size() < 60000; i++)
      text += "line " + std::to_string(i) + " of the sample, word " + std::to_string(rng() % 97) + "\n";
    for (char& c : noise) c = char(rng());
    dir_->Write("in/text.txt", text);
    dir_->Write("in/sub/noise.bin", noise);
    dir_->Write("in/sub/empty.txt", "");
    dir_->Write("in/small.txt", "small");
    std::string cmd = "cd '" + dir_->Path() + "' && '" + Vyx() + "' a -q -m3 -s one.vyx in && '" +
                      Vyx() + "' a -q -m1 -v 40k multi.vyx in && '" + Vyx() +
                      "' a -q -m3 -mc=ppm:6:2 ppm.vyx in && '" + Vyx() + "' a -q -m0 stored.vyx in";
    ASSERT_EQ(system(cmd.c_str()), 0) << cmd;
    complete_ = new Tree(ReadTree(dir_->Path() + "/in"));
    for (auto& [name, data] : Tree(*complete_)) {
      complete_->erase(name);
      (*complete_)["in/" + name] = data;
    }
  }
  static void TearDownTestSuite() {
    delete complete_;
    delete dir_;
  }

  std::string Archive(const char* name) { return dir_->Path() + "/" + name; }
  // A fresh, empty destination.
  std::string Dest() {
    std::string d = dir_->Path() + "/dest";
    fs::remove_all(d);
    fs::create_directory(d);
    return d;
  }
  // The calls of each kind in a clean run (which must succeed).
  PlatformFaults Count(const std::string& archive) {
    PlatformFaults counting;
    counting.allocCountdown = counting.readCountdown = counting.writeCountdown = 1 << 30;
    std::string dest = Dest();
    Outcome o = RunChild(archive, dest, counting);
    EXPECT_EQ(o.code, 0) << o.errors << o.sanitizer;
    Tree got = ReadTree(dest);
    EXPECT_TRUE(got == *complete_) << Describe(got);
    PlatformFaults calls;
    calls.allocCountdown = (1 << 30) - o.left.allocCountdown;
    calls.readCountdown = (1 << 30) - o.left.readCountdown;
    calls.writeCountdown = (1 << 30) - o.left.writeCountdown;
    return calls;
  }

  // Fails call k (0-based) of the kind that `field` selects, for every k
  // below `count`, and checks each run with `check`.
  void EachSite(const std::string& archive, int32 PlatformFaults::*field, int32 count,
                const std::function<void(int32, const Outcome&, const Tree&)>& check) {
    for (int32 k = 0; k < count; k++) {
      PlatformFaults faults;
      faults.*field = k;
      std::string dest = Dest();
      Outcome o = RunChild(archive, dest, faults);
      SCOPED_TRACE("site " + std::to_string(k) + " of " + std::to_string(count) + "\n" + o.errors);
      EXPECT_NE(o.code, -1) << "crashed";
      EXPECT_EQ(o.sanitizer, "");
      check(k, o, ReadTree(dest));
      if (HasFailure()) return;  // one broken site tells enough
    }
  }

  static TempDir* dir_;
  static Tree* complete_;
};

TempDir* FaultInjection::dir_ = nullptr;
Tree* FaultInjection::complete_ = nullptr;

// Solid LZ, LZ in volumes, the context model (its arena is a large block),
// and stored data (copied in 64 KiB pieces: a write fails inside a file).
const char* const kArchives[] = {"one.vyx", "multi.vyx", "ppm.vyx", "stored.vyx"};

// A failure of one call ends the run with its own code and message.
struct FatalFault {
  const char* kind;
  int32 PlatformFaults::*site;
  int32 code;
  uint32 message;
};

const FatalFault kFatalFaults[] = {
    {"allocation", &PlatformFaults::allocCountdown, ExitCode::OutOfMemory, kMsgNoMemory},
    {"write (disk full)", &PlatformFaults::writeCountdown, ExitCode::WriteFailed, kMsgWriteError},
    {"read", &PlatformFaults::readCountdown, ExitCode::Fatal, kMsgReadError},
};

TEST_F(FaultInjection, EachAllocationWriteAndReadFailsInTurn) {
  for (const char* name : kArchives) {
    PlatformFaults calls = Count(Archive(name));
    for (const FatalFault& fault : kFatalFaults) {
      SCOPED_TRACE(std::string(name) + ", failed " + fault.kind);
      int32 count = calls.*fault.site;
      ASSERT_GT(count, 0);
      printf("%s: %d sites of %s\n", name, count, fault.kind);
      EachSite(Archive(name), fault.site, count, [&](int32, const Outcome& o, const Tree& left) {
        EXPECT_EQ(o.code, fault.code);
        if (HaveTexts()) {
          EXPECT_TRUE(HasMessage(o.errors, fault.message));
        }
        ExpectOnlyCompleteFiles(left, *complete_);
      });
    }
  }
}

// Retry in the write box after a failed write: the run goes on as if
// nothing had happened.
TEST_F(FaultInjection, RetryAfterAFailedWriteFinishesTheRun) {
  PlatformFaults calls = Count(Archive("one.vyx"));
  for (int32 k : {0, calls.writeCountdown / 2, calls.writeCountdown - 1}) {
    PlatformFaults faults;
    faults.writeCountdown = k;
    std::string dest = Dest();
    Outcome o = RunChild(Archive("one.vyx"), dest, faults, 1);
    EXPECT_EQ(o.code, 0) << "write " << k << "\n" << o.errors << o.sanitizer;
    Tree got = ReadTree(dest);
    EXPECT_TRUE(got == *complete_) << "write " << k << "\n" << Describe(got);
  }
}

// A read that stops short is no error: the run must come out exactly as a
// clean one.
TEST_F(FaultInjection, EveryReadComesBackShortInTurn) {
  for (const char* name : kArchives) {
    SCOPED_TRACE(name);
    PlatformFaults calls = Count(Archive(name));
    EachSite(Archive(name), &PlatformFaults::shortReadCountdown, calls.readCountdown,
             [&](int32, const Outcome& o, const Tree& left) {
               EXPECT_EQ(o.code, 0);
               EXPECT_TRUE(left == *complete_) << Describe(left);
             });
  }
}

// The next volume is gone when the run needs it (and the user, asked for
// it, gives up). The volumes here all end inside an entry: that entry comes
// out short, fails its CRC (exit 3, message 113) and is deleted, and the run
// ends there.
TEST_F(FaultInjection, VolumeVanishesBetweenVolumes) {
  std::vector<std::string> volumes;
  for (auto& e : fs::directory_iterator(dir_->Path()))
    if (e.path().filename().string().rfind("multi.v", 0) == 0 && e.path().extension() != ".vyx")
      volumes.push_back(e.path().string());
  std::sort(volumes.begin(), volumes.end());
  ASSERT_GE(volumes.size(), 2u) << "the archive should span at least three volumes";
  for (const std::string& gone : volumes) {
    SCOPED_TRACE(gone);
    std::string kept = gone + ".kept";
    fs::rename(gone, kept);
    std::string dest = Dest();
    Outcome o = RunChild(Archive("multi.vyx"), dest, PlatformFaults());
    fs::rename(kept, gone);
    EXPECT_EQ(o.code, ExitCode::BadChecksum) << o.errors;
    if (HaveTexts()) {
      EXPECT_TRUE(HasMessage(o.errors, kMsgCrcFailed)) << o.errors;
    }
    EXPECT_EQ(o.sanitizer, "");
    Tree left = ReadTree(dest);
    ExpectOnlyCompleteFiles(left, *complete_);
    EXPECT_LT(left.size(), complete_->size());
  }
}

}  // namespace
