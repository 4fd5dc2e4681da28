// Tests that run the built programs (vyx, the native installer module) as
// a user would: shell commands in a scratch folder, their output and exit
// code, and the files they leave.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace vyx_test {

inline std::string BinaryDir() {
  const char* d = std::getenv("VYX_BINARY_DIR");
  return d ? d : ".";
}
inline std::string SourceDir() {
  const char* d = std::getenv("VYX_SOURCE_DIR");
  return d ? d : "..";
}
inline std::string Vyx() { return BinaryDir() + "/tools/vyx/vyx"; }

// The native installer module to make installers with: VYX_INSTALLER_MODULE
// when it is set (a sanitizer build's own module is too large to carry an
// archive, so scripts/test.sh names a release build's), else this tree's
// own; "" when there is none.
inline std::string NativeModule() {
  const char* named = std::getenv("VYX_INSTALLER_MODULE");
  if (named && *named) return access(named, X_OK) == 0 ? named : "";
  for (const char* rel : {"/vyxsfx", "/src/vyxsfx", "/src/run/vyxsfx"}) {
    const std::string p = BinaryDir() + rel;
    if (access(p.c_str(), X_OK) == 0) return p;
  }
  return "";
}

// A word for the shell, whatever it holds.
inline std::string Quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

inline std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteText(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

inline bool Exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

struct RunResult {
  int code = -1;
  std::string output;  // stdout and stderr
};

// Runs a shell command in `dir` with no input, capturing both streams.
inline RunResult Shell(const std::string& dir, const std::string& command) {
  const std::string log = dir + "/.run.log";
  const std::string full = "cd " + Quote(dir) + " && " + command + " >" + Quote(log) + " 2>&1 </dev/null";
  const int status = std::system(full.c_str());
  RunResult r;
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.output = ReadText(log);
  std::remove(log.c_str());
  return r;
}

// A new folder below the test's temporary folder, removed with everything
// in it (also read-only files) at the end.
class ScratchDir {
 public:
  explicit ScratchDir(const std::string& prefix = "vyx_cli_") {
    std::string templ = testing::TempDir() + prefix + "XXXXXX";
    std::vector<char> buf(templ.begin(), templ.end());
    buf.push_back('\0');
    path = mkdtemp(buf.data());
  }
  ~ScratchDir() { std::system(("chmod -R u+w " + Quote(path) + " 2>/dev/null; rm -rf " + Quote(path)).c_str()); }
  std::string path;
};

}  // namespace vyx_test
