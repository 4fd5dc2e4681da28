// vyx: builds archives and installers; lists, tests and extracts archives.
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>

#include "base/base.h"
#include "cli.h"
#include "crypt/password_key.h"
#include "pack/ppm_large_pages.h"

#ifndef VYX_VERSION
// Used when the build defines no version; --version prints it.
#define VYX_VERSION "0"
#endif

namespace {

// Written to stdout for --help and to stderr when no arguments are given.
const char kUsage[] =
    "usage: vyx COMMAND [OPTIONS] ARCHIVE [PATH...]\n"
    "\n"
    "commands:\n"
    "  a   add the files and folders PATH... (recursively) to a new ARCHIVE\n"
    "  l   list the entries of ARCHIVE\n"
    "  t   test ARCHIVE: decode every entry and check its CRC\n"
    "  x   extract ARCHIVE with its stored paths\n"
    "  c   print the comment of ARCHIVE (the setup script; vyx c --help)\n"
    "  sfx OUTPUT PATH...  make an installer (vyx sfx --help)\n"
    "\n"
    "options of a:\n"
    "  -m0 .. -m5     method: 0 store, 1 fastest .. 5 best (default 3)\n"
    "  -s             solid: all entries form one compressed stream\n"
    "  -mt N          compress with N threads (output is identical for every N)\n"
    "  -mc=lz         LZ only (the default at -m1..-m3)\n"
    "  -mc=ppm[:ORDER[:MB]]  context model for every block (order 2..64, 1..256 MB)\n"
    "  -mc=auto       per block, the context model where it is smaller\n"
    "                 (the default at -m4 and -m5)\n"
    "  -f / -f-       detect and filter executables, images, audio (default on)\n"
    "  -f=KIND        one filter over every file: x86, delta:N, rgb:ROWBYTES,\n"
    "                 audio:N (N channels); -f=auto and -f=off as above\n"
    "  -p[PASS]       encrypt file data (without PASS: ask)\n"
    "  -hp[PASS]      encrypt file data and headers (names, sizes, comment)\n"
    "  --password-file FILE  the password is the first line of FILE (a\n"
    "                 descriptor as /dev/fd/N): unlike -pPASS it never shows\n"
    "                 in the process list; with -p, -hp or for l, t, x\n"
    "  -z FILE        archive comment: the setup script, read from FILE\n"
    "  --sfx MODULE   write MODULE in front of the archive: an installer\n"
    "  -v SIZE        split into volumes of SIZE bytes (suffix k, m, g); the\n"
    "                 volumes after ARCHIVE are NAME.v00, NAME.v01, ...\n"
    "options of l, t and x:\n"
    "  -o DIR         x: extract into DIR (default: the current folder)\n"
    "  -y             x: replace existing files without asking\n"
    "  -p[PASS]       password (without PASS: ask first; without -p: ask\n"
    "                 when an encrypted entry or header is met)\n"
    "common:\n"
    "  -q             quiet: errors only\n"
    "  --help, --version\n"
    "\n"
    "exit codes: 0 ok, 1 warnings, 2 failure, 3 CRC error, 7 bad command line\n";

// A decimal count with an optional single suffix k, m or g in either case, each a power of 1024:
// "10m" gives 10 × 1048576 = 10485760. Any other trailing text, or no digits at all, fails.
bool ParseSize(const std::string& text, uint64_t* out) {
  if (text.empty()) return false;
  char* end = nullptr;
  unsigned long long v = std::strtoull(text.c_str(), &end, 10);
  if (end == text.c_str()) return false;
  std::string unit(end);
  uint64_t mul = 1;
  if (unit == "k" || unit == "K") mul = 1024;
  else if (unit == "m" || unit == "M") mul = 1024 * 1024;
  else if (unit == "g" || unit == "G") mul = 1024ull * 1024 * 1024;
  else if (!unit.empty()) return false;
  *out = v * mul;
  // A zero size fails, so "-v 0" is rejected.
  return *out != 0;
}

// Plain digits only, at most 9 of them, so atoi cannot overflow an int (999999999 < 2^31). The
// result must lie in [lo, hi]; `out` is left unchanged on failure.
bool ParseInt(const std::string& text, int lo, int hi, int* out) {
  if (text.empty() || text.size() > 9) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  int v = std::atoi(text.c_str());
  if (v < lo || v > hi) return false;
  *out = v;
  return true;
}

// Accepts "lz", "auto", "ppm", "ppm:ORDER" or "ppm:ORDER:MB": "ppm:8:64" gives Fixed with order 8
// and 64 MB. A part that is left out keeps its current value (defaults 6 and 24).
bool ParseMethodChoice(const std::string& v, CliOptions* o) {
  if (v == "lz") {
    o->ppm = PpmMode::Off;
    return true;
  }
  if (v == "auto") {
    o->ppm = PpmMode::Auto;
    return true;
  }
  if (v.compare(0, 3, "ppm") != 0) return false;
  o->ppm = PpmMode::Fixed;
  std::string rest = v.substr(3);
  if (rest.empty()) return true;
  if (rest[0] != ':') return false;
  rest = rest.substr(1);
  size_t colon = rest.find(':');
  // With no second colon, substr(0, npos) is the whole rest, so "ppm:8" sets only the order.
  if (!ParseInt(rest.substr(0, colon), 2, 64, &o->ppmOrder)) return false;
  if (colon != std::string::npos && !ParseInt(rest.substr(colon + 1), 1, 256, &o->ppmMemoryMb)) return false;
  return true;
}

// Returns kExitOk, or kExitUsage after complaining.
int ParseCommandLine(int argc, char** argv, CliOptions* o) {
  // argv[0] is dropped, so args[0] is the command word.
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) {
    std::fputs(kUsage, stderr);
    return kExitUsage;
  }
  const std::string cmd = args[0];
  // sfx and c never reach this parser, because main routes them to their own commands first.
  if (cmd == "a" || cmd == "l" || cmd == "t" || cmd == "x") {
    o->command = cmd[0];
  } else {
    Complain("unknown command '" + cmd + "' (try vyx --help)");
    return kExitUsage;
  }
  bool optionsDone = false;
  std::vector<std::string> positional;
  for (size_t i = 1; i < args.size(); i++) {
    const std::string& a = args[i];
    // Takes the next word as the option's value and moves i past it; false when the option is the
    // last word.
    auto value = [&](std::string* out) {
      if (i + 1 >= args.size()) return false;
      *out = args[++i];
      return true;
    };
    // After "--", a lone "-" and any word not starting with '-' are positional: the archive first,
    // then the paths.
    if (optionsDone || a.size() < 2 || a[0] != '-') {
      positional.push_back(a);
      continue;
    }
    std::string v;
    bool ok = true;
    if (a == "--") {
      optionsDone = true;
    } else if (a == "-q") {
      o->quiet = true;
    } else if (a == "-y") {
      o->assumeYes = true;
    } else if (a == "-o") {
      ok = value(&o->outputDir);
    } else if (a.compare(0, 2, "-o") == 0 && o->command != 'a') {
      o->outputDir = a.substr(2);
    } else if (a == "-s") {
      o->solid = true;
    } else if (a.size() == 3 && a[1] == 'm' && a[2] >= '0' && a[2] <= '5') {
      o->level = a[2] - '0';
      o->levelGiven = true;
    } else if (a == "-mt") {
      // Both "-mt N" and the glued "-mtN" take 1 to 64 threads.
      ok = value(&v) && ParseInt(v, 1, 64, &o->threads);
    } else if (a.compare(0, 3, "-mt") == 0) {
      ok = ParseInt(a.substr(3), 1, 64, &o->threads);
    } else if (a.compare(0, 4, "-mc=") == 0) {
      ok = ParseMethodChoice(a.substr(4), o);
      // Marks an explicit choice, so the level-based default after the loop leaves it alone.
      o->ppmGiven = true;
    } else if (a == "-f") {
      o->filters = true;
      // A plain -f turns filtering back on and resets any earlier -f=KIND to the FilterOptions
      // defaults.
      o->filter = FilterOptions();
    } else if (a == "-f-") {
      o->filters = false;
    } else if (a.compare(0, 3, "-f=") == 0) {
      std::string why;
      if (!ParseFilterOption(a.substr(3), &o->filter, &why)) {
        Complain("bad filter '" + a.substr(3) + "': " + why);
        return kExitUsage;
      }
      // Filtering follows the parsed choice, so -f=off works like -f-.
      o->filters = o->filter.choice != FilterChoice::Off;
    } else if (a.compare(0, 3, "-hp") == 0) {
      o->encrypt = o->encryptHeaders = true;
      // A bare -hp or -p given after --password-file keeps the file's password, while attached
      // text replaces it. An empty password leaves passwordGiven false, so the command asks for
      // one later.
      if (a.size() > 3 || !o->passwordFromFile) o->password = a.substr(3);
      o->passwordGiven = !o->password.empty();
    } else if (a.compare(0, 2, "-p") == 0) {
      o->encrypt = true;
      if (a.size() > 2 || !o->passwordFromFile) o->password = a.substr(2);
      o->passwordGiven = !o->password.empty();
    } else if (a == "--password-file") {
      // ReadPasswordFile complains by itself; on failure both flags are cleared. Only for a does a
      // password file turn encryption on; l, t and x use the password when they need one.
      ok = value(&v) && ReadPasswordFile(v, &o->password);
      o->passwordGiven = o->passwordFromFile = ok;
      if (ok && o->command == 'a') o->encrypt = true;
    } else if (a == "-z") {
      ok = value(&o->commentFile);
    } else if (a == "--sfx") {
      ok = value(&o->sfxModule);
    } else if (a.compare(0, 6, "--sfx=") == 0) {
      o->sfxModule = a.substr(6);
    } else if (a == "-v") {
      ok = value(&v) && ParseSize(v, &o->volumeSize);
    } else if (a.compare(0, 2, "-v") == 0) {
      // The glued form "-vSIZE", as in -v100m.
      ok = ParseSize(a.substr(2), &o->volumeSize);
    } else {
      Complain("unknown option '" + a + "' (try vyx --help)");
      return kExitUsage;
    }
    if (!ok) {
      Complain("bad or missing value for option '" + a + "'");
      return kExitUsage;
    }
  }
  if (positional.empty()) {
    Complain("no archive named (try vyx --help)");
    return kExitUsage;
  }
  // Levels 4 and 5 default to the automatic context-model choice unless -mc= was given. This runs
  // after the loop, so the order of -m and -mc= does not matter.
  if (!o->ppmGiven && o->level >= 4) o->ppm = PpmMode::Auto;
  o->archive = positional[0];
  o->paths.assign(positional.begin() + 1, positional.end());
  if (o->command == 'a' && o->paths.empty()) {
    Complain("nothing to add: name the files and folders after the archive");
    return kExitUsage;
  }
  // l, t and x take only the archive, so any further word is reported.
  if (o->command != 'a' && !o->paths.empty()) {
    Complain("unexpected argument '" + o->paths[0] + "'");
    return kExitUsage;
  }
  return kExitOk;
}

}  // namespace

// Exposes the file-local parser through cli.h; vyx sfx calls it on a rebuilt "vyx a" command line.
int ParseCliOptions(int argc, char** argv, CliOptions* options) { return ParseCommandLine(argc, argv, options); }

// Every message goes to stderr with the "vyx: " prefix.
void Complain(const std::string& text) { std::fprintf(stderr, "vyx: %s\n", text.c_str()); }

// The first line of a file (or descriptor, as /dev/fd/N), without its end.
bool ReadPasswordFile(const std::string& path, std::string* password) {
  // fopen also opens /dev/fd/N, so a descriptor inherited from a parent process works.
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) {
    Complain("cannot read the password file " + path);
    return false;
  }
  char buf[256];
  // Reads at most 255 characters of the first line; strcspn cuts at the first CR or LF, so
  // "secret\r\n" gives n = 6.
  bool ok = std::fgets(buf, sizeof buf, f) != nullptr;
  std::fclose(f);
  size_t n = ok ? std::strcspn(buf, "\r\n") : 0;
  password->assign(buf, n);
  // Wipes the stack copy whether or not a password was found.
  WipeMemory(buf, sizeof buf);
  // An empty first line or an empty file counts as no password.
  if (n == 0) Complain("the password file " + path + " holds no password");
  return n > 0;
}

bool AskPasswordOnTerminal(bool confirm, std::string* password) {
  // /dev/tty is used so prompts and input go to the terminal even when stdin and stdout are
  // redirected.
  FILE* tty = std::fopen("/dev/tty", "r+");
  if (tty == nullptr) {
    Complain("a password is needed and there is no terminal to ask: give it as -pPASS");
    return false;
  }
  const int fd = fileno(tty);
  struct termios saved;
  // When the terminal settings cannot be read, the password is read with echo left on.
  const bool canHide = tcgetattr(fd, &saved) == 0;
  auto readOne = [&](const char* prompt, std::string* out) {
    std::fputs(prompt, tty);
    std::fflush(tty);
    if (canHide) {
      struct termios quiet = saved;
      // TCSAFLUSH throws away typed-ahead input before echo is hidden.
      quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
      tcsetattr(fd, TCSAFLUSH, &quiet);
    }
    char buf[256];
    const bool got = std::fgets(buf, sizeof buf, tty) != nullptr;
    // Echo comes back right after the line is read; the newline below stands in for the Enter key,
    // which was not echoed.
    if (canHide) tcsetattr(fd, TCSAFLUSH, &saved);
    std::fputs("\n", tty);
    out->assign(got ? buf : "");
    while (!out->empty() && (out->back() == '\n' || out->back() == '\r')) out->pop_back();
    WipeMemory(buf, sizeof buf);
    return got;
  };
  bool ok = readOne("Password: ", password);
  if (ok && confirm) {
    std::string again;
    ok = readOne("Again: ", &again);
    if (ok && again != *password) {
      Complain("the passwords differ");
      ok = false;
    }
    // The confirmation copy is wiped whether it matched or not.
    WipeMemory(&again[0], again.size());
  }
  std::fclose(tty);
  // A line of nothing is rejected even when both entries agree.
  if (ok && password->empty()) {
    Complain("empty password");
    ok = false;
  }
  return ok;
}

// Installs the large-page allocator before any command can build a context model.
int main(int argc, char** argv) {
  // The context model's arena (up to 256 MiB) is walked at random: huge
  // pages spare it most of its TLB misses.
  InstallPpmLargePageAllocator();
  // Commands with their own options and help.
  if (argc > 1 && std::strcmp(argv[1], "sfx") == 0) return RunSfx(argc, argv);
  // sfx and c parse their own arguments, including --help, so they are dispatched before the
  // general help scan.
  if (argc > 1 && std::strcmp(argv[1], "c") == 0) return RunComment(argc, argv);
  // --help, -h or --version anywhere on the line wins over everything else, even after "--".
  for (int i = 1; i < argc; i++) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      std::fputs(kUsage, stdout);
      return kExitOk;
    }
    if (std::strcmp(argv[i], "--version") == 0) {
      std::printf("vyx %s\n", VYX_VERSION);
      return kExitOk;
    }
  }
  CliOptions options;
  // Either a usage error or options for a, l, t or x.
  int rc = ParseCommandLine(argc, argv, &options);
  if (rc != kExitOk) return rc;
  switch (options.command) {
    case 'a':
      rc = RunAdd(options);
      break;
    case 'l':
      rc = RunList(options);
      break;
    // Covers t and x, the only other commands ParseCommandLine accepts; RunExtract tells them
    // apart.
    default:
      rc = RunExtract(options);
      break;
  }
  // Derived keys and the password do not outlive the command.
  KeyCacheWipe();
  // Wipes the password for every command, including when it came from a file or the terminal.
  if (!options.password.empty()) WipeMemory(&options.password[0], options.password.size());
  return rc;
}
