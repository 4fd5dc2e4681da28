// vyx sfx: an installer in one command. The script options become the
// archive comment, the module is the Windows one installed beside vyx unless
// --module names another (a Linux vyxsfx makes a native installer), and the
// author's icon, version resource and manifest go into the copy of the
// Windows module; everything else is `vyx a` with the module in front.
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <unistd.h>

#include "cli.h"
#include "pack/name_encoder.h"
#include "pack/pe_module.h"
#include "pack/setup_script.h"
#include "platform/strings.h"

namespace {

// Printed to stdout by --help or -h before "--"; RunSfx checks for them before any other parsing.
const char kSfxUsage[] =
    "usage: vyx sfx [OPTIONS] OUTPUT PATH...\n"
    "\n"
    "Packs PATH... into the installer OUTPUT: the installer module followed by\n"
    "the archive, whose comment is the setup script made from the options below.\n"
    "\n"
    "module:\n"
    "  --module FILE        the installer module (default: the Windows module\n"
    "                       installed beside vyx, ../share/vyx/vyxsfx.exe); the\n"
    "                       Linux vyxsfx makes a native installer\n"
    "setup script (one line each, in this order; or -z SCRIPT for your own):\n"
    "  --title TEXT         Title: the window title\n"
    "  --text FILE          Text: the start page's text (HTML, UTF-8 file)\n"
    "  --license FILE       License: a licence to accept first (HTML, UTF-8 file)\n"
    "  --path DIR           Path: the proposed destination; .\\NAME is relative to\n"
    "                       the folder the installer starts in, a plain NAME lies\n"
    "                       in the program-files folder\n"
    "  --save-path          SavePath: remember the chosen destination\n"
    "  --silent N           Silent: 1 no start page at all, 2 start at once\n"
    "  --overwrite N        Overwrite: 0 ask, 1 replace all, 2 skip existing\n"
    "  --temp-mode[=QUESTION[@CAPTION]]  TempMode: extract into a new temporary\n"
    "                       folder, run the Setup programs, remove the folder\n"
    "  --presetup CMD       Presetup: run CMD before extraction and wait\n"
    "  --delete MASK        Delete: remove matching files from the destination\n"
    "  --shortcut SPEC      Shortcut: LOCATION|TARGET[|SUBFOLDER|DESCRIPTION|NAME|\n"
    "                       ICON]; LOCATION D desktop, P programs menu, S start\n"
    "                       menu, T startup folder\n"
    "  --setup CMD          Setup: run CMD after a successful extraction\n"
    "                       (--presetup, --delete, --shortcut, --setup repeat)\n"
    "  Values pass %NAME% references to the installer, which expands them.\n"
    "Windows module only (rewrites the resources of the copy):\n"
    "  --icon FILE.ico      the installer's icon\n"
    "  --version-info KEY=VALUE  a version resource string (repeatable): ProductName,\n"
    "                       FileDescription, CompanyName, LegalCopyright,\n"
    "                       ProductVersion, FileVersion (the last two also set the\n"
    "                       version numbers), InternalName, OriginalFilename,\n"
    "                       Comments, LegalTrademarks\n"
    "  --manifest FILE      the application manifest (e.g. to ask for elevation)\n"
    "every option of vyx a: -m0..-m5, -s, -mt N, -mc=..., -f..., -p, -hp, -v SIZE, -q\n";

// Holds the options vyx sfx uses itself; everything else goes to vyx a. scriptOptions records
// whether any option that writes a line of the setup script was given, so that -z can be refused
// alongside them.
struct SfxArgs {
  std::string module;
  SetupScriptOptions script;
  bool scriptOptions = false;
  std::string textFile, licenseFile, iconFile, manifestFile;
  std::vector<std::string> versionInfo;
};

// Reads the whole file in binary; an empty file gives an empty vector and true. A file that cannot
// be opened or read is reported here.
bool ReadFile(const std::string& path, std::vector<uint8>* out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    Complain("cannot open " + path);
    return false;
  }
  out->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  if (in.bad()) {
    Complain("cannot read " + path);
    return false;
  }
  return true;
}

// A text file for the script: UTF-8 (a byte-order mark is dropped) or
// UTF-16LE with its mark.
bool ReadTextFile(const std::string& path, std::string* text) {
  // Raw bytes first; the encoding is then chosen from the byte-order mark.
  std::vector<uint8> raw;
  if (!ReadFile(path, &raw)) return false;
  // A file starting FF FE is read as UTF-16LE in byte pairs, so FF FE 41 00 gives u"A"; an odd
  // trailing byte is dropped.
  if (raw.size() >= 2 && raw[0] == 0xFF && raw[1] == 0xFE) {
    std::u16string wide;
    for (size_t i = 2; i + 1 < raw.size(); i += 2) wide.push_back(char16_t(raw[i] | raw[i + 1] << 8));
    // At most three UTF-8 bytes per UTF-16 unit (a surrogate pair is two units and four bytes),
    // plus the terminating zero.
    std::vector<char> buf(wide.size() * 3 + 1);
    if (!WideToUtf8(wide.c_str(), buf.data(), buf.size())) {
      Complain(path + " is not UTF-16 text");
      return false;
    }
    *text = buf.data();
    return true;
  }
  // A UTF-8 byte-order mark EF BB BF is skipped; text without one is taken as it is.
  size_t skip = raw.size() >= 3 && raw[0] == 0xEF && raw[1] == 0xBB && raw[2] == 0xBF ? 3 : 0;
  text->assign(raw.begin() + skip, raw.end());
  std::u16string check;
  // Checks the text by converting it to UTF-16 and also rejects zero bytes.
  if (!Utf8ToUtf16(*text, &check) || text->find('\0') != std::string::npos) {
    Complain(path + " is not UTF-8 text");
    return false;
  }
  return true;
}

// A single character from '0' to '0' + hi: with hi 2, "0", "1" and "2" pass, while "3" and "10"
// fail.
bool ParseDigit(const std::string& v, int hi, int* out) {
  if (v.size() != 1 || v[0] < '0' || v[0] > '0' + hi) return false;
  *out = v[0] - '0';
  return true;
}

// The Windows module as installed beside this program.
std::string DefaultModule() {
  // /proc/self/exe gives this program's own path; the module is sought in ../share/vyx beside its
  // folder, so /usr/bin/vyx gives /usr/share/vyx/vyxsfx.exe.
  char self[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  // Without the program's path, the relative path is resolved against the current folder.
  if (n <= 0) return "../share/vyx/vyxsfx.exe";
  // readlink does not add a terminator; the size - 1 above leaves room for one.
  self[n] = 0;
  std::string dir(self);
  // Keeps the folder with its trailing '/', so appending ".." gives "/usr/bin/..".
  dir.erase(dir.rfind('/') + 1);
  std::string prefix = dir + "..";
  char real[PATH_MAX];
  // realpath folds the ".."; if it fails, the unresolved "dir.." form is used instead.
  if (realpath(prefix.c_str(), real) != nullptr) prefix = real;
  return prefix + "/share/vyx/vyxsfx.exe";
}

// Splits the command line into our options and those of `vyx a`.
int ParseSfxArgs(int argc, char** argv, SfxArgs* s, std::vector<std::string>* rest) {
  // Skips "vyx" and "sfx"; every word from here on is either used here or passed to vyx a.
  std::vector<std::string> args(argv + 2, argv + argc);
  bool optionsDone = false;
  for (size_t i = 0; i < args.size(); i++) {
    const std::string a = args[i];
    // Words that are not long options pass to rest in their order: short options, OUTPUT, the
    // paths, "--" itself and everything after it.
    if (optionsDone || a.compare(0, 2, "--") != 0 || a == "--") {
      if (a == "--") optionsDone = true;
      rest->push_back(a);
      // Options of vyx a whose value is the next word.
      if (!optionsDone && (a == "-z" || a == "-mt" || a == "-v" || a == "-o") && i + 1 < args.size()) {
        rest->push_back(args[++i]);
      }
      continue;
    }
    std::string name = a, value;
    bool hasValue = false;
    const size_t eq = a.find('=');
    // Splits at the first '=', so "--version-info=ProductName=X" gives the name "--version-info"
    // and the value "ProductName=X".
    if (eq != std::string::npos) {
      name = a.substr(0, eq);
      value = a.substr(eq + 1);
      hasValue = true;
    }
    // The value is the "=value" part when present, otherwise the next word, which is then used up.
    auto need = [&]() {
      if (hasValue) return true;
      if (i + 1 >= args.size()) return false;
      value = args[++i];
      return true;
    };
    bool ok = true;
    SetupScriptOptions& o = s->script;
    // Each branch writes a script line unless it sets this to false.
    bool scriptOption = true;
    if (name == "--module") {
      ok = need();
      s->module = value;
      scriptOption = false;
    } else if (name == "--title") {
      ok = need();
      o.hasTitle = true;
      o.title = value;
    } else if (name == "--path") {
      ok = need();
      o.hasPath = true;
      o.path = value;
    } else if (name == "--silent") {
      // Accepts a single digit from 0 to 9.
      ok = need() && ParseDigit(value, 9, &o.silent);
    } else if (name == "--overwrite") {
      ok = need() && ParseDigit(value, 2, &o.overwrite);
    } else if (name == "--setup") {
      ok = need();
      o.setup.push_back(value);
    } else if (name == "--presetup") {
      ok = need();
      o.presetup.push_back(value);
    } else if (name == "--delete") {
      ok = need() && !value.empty();
      o.deletes.push_back(value);
    } else if (name == "--shortcut") {
      std::vector<std::string> fields;
      std::string why;
      if (!need()) {
        ok = false;
      } else if (!SplitShortcutSpec(value, &fields, &why)) {
        Complain(why);
        return kExitUsage;
      }
      o.shortcuts.push_back(fields);
    } else if (name == "--license") {
      ok = need();
      s->licenseFile = value;
    } else if (name == "--text") {
      ok = need();
      s->textFile = value;
    } else if (name == "--temp-mode") {
      // Takes only the =QUESTION form and never the next word; without it the question stays
      // empty.
      o.tempMode = true;
      o.tempModeQuestion = value;
    } else if (name == "--save-path" && !hasValue) {
      o.savePath = true;
    } else if (name == "--icon") {
      ok = need();
      s->iconFile = value;
      scriptOption = false;
    } else if (name == "--manifest") {
      ok = need();
      s->manifestFile = value;
      scriptOption = false;
    } else if (name == "--version-info") {
      ok = need();
      s->versionInfo.push_back(value);
      scriptOption = false;
    } else if (name == "--sfx") {
      Complain("vyx sfx takes the module as --module FILE");
      return kExitUsage;
    } else {
      // Other long options, such as --password-file, go to vyx a unchanged; their value word
      // follows as an ordinary word.
      rest->push_back(a);  // vyx a says what it makes of it
      scriptOption = false;
    }
    if (!ok) {
      Complain("bad or missing value for option '" + a + "' (try vyx sfx --help)");
      return kExitUsage;
    }
    // One script option anywhere is enough to rule out -z.
    s->scriptOptions |= scriptOption;
  }
  return kExitOk;
}

}  // namespace

int RunSfx(int argc, char** argv) {
  // The scan stops at "--", so a path named --help after it is not taken for the option.
  for (int i = 2; i < argc && std::strcmp(argv[i], "--") != 0; i++) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      std::fputs(kSfxUsage, stdout);
      return kExitOk;
    }
  }
  SfxArgs s;
  std::vector<std::string> rest;
  int rc = ParseSfxArgs(argc, argv, &s, &rest);
  if (rc != kExitOk) return rc;
  // Rebuilds "vyx a REST..." so ParseCliOptions treats the words exactly as vyx a would; av points
  // into `words`, which lives until the function returns.
  std::vector<std::string> words = {"vyx", "a"};
  words.insert(words.end(), rest.begin(), rest.end());
  std::vector<char*> av;
  for (std::string& w : words) av.push_back(&w[0]);
  CliOptions o;
  rc = ParseCliOptions(int(av.size()), av.data(), &o);
  if (rc != kExitOk) return rc;
  // -z and the script options exclude each other, because each supplies the archive comment.
  if (!o.commentFile.empty() && s.scriptOptions) {
    Complain("-z SCRIPT and the script options exclude each other");
    return kExitUsage;
  }

  // The script first: its errors are the author's, before any packing.
  if (!s.textFile.empty() && !ReadTextFile(s.textFile, &s.script.text)) return kExitFatal;
  if (!s.licenseFile.empty() && !ReadTextFile(s.licenseFile, &s.script.license)) return kExitFatal;
  // These are set only after both files have been read without error.
  s.script.hasText = !s.textFile.empty();
  s.script.hasLicense = !s.licenseFile.empty();
  if (s.scriptOptions) {
    std::string error;
    // The script built from the options becomes the comment text, and commentTextGiven marks it as
    // supplied.
    if (!MakeSetupScript(s.script, &o.commentText, &error)) {
      Complain(error);
      return kExitUsage;
    }
    o.commentTextGiven = true;
  }

  ModuleCustomization custom;
  // Each entry splits at its first '=', so the value itself may contain '='; the key must be one
  // that NormalizeVersionKey accepts.
  for (const std::string& kv : s.versionInfo) {
    const size_t eq = kv.find('=');
    std::string key;
    if (eq == std::string::npos || !NormalizeVersionKey(kv.substr(0, eq), &key)) {
      Complain("--version-info " + kv + ": KEY=VALUE with KEY one of ProductName, FileDescription, CompanyName, "
               "LegalCopyright, ProductVersion, FileVersion, InternalName, OriginalFilename, Comments, "
               "LegalTrademarks");
      return kExitUsage;
    }
    custom.versionStrings.emplace_back(key, kv.substr(eq + 1));
  }
  // The icon file is read as it is; CustomizeWindowsModule checks it later.
  if (!s.iconFile.empty() && !ReadFile(s.iconFile, &custom.icon)) return kExitFatal;
  if (!s.manifestFile.empty()) {
    if (!ReadFile(s.manifestFile, &custom.manifest)) return kExitFatal;
    // A manifest is accepted when its text contains "<assembly" anywhere.
    const std::string text(custom.manifest.begin(), custom.manifest.end());
    if (text.find("<assembly") == std::string::npos) {
      Complain(s.manifestFile + " is not an application manifest (no <assembly> element)");
      return kExitFatal;
    }
  }

  // Only the default module is checked for existence first; for a module named with --module,
  // ReadFile reports a missing file.
  const std::string modulePath = s.module.empty() ? DefaultModule() : s.module;
  if (s.module.empty() && access(modulePath.c_str(), F_OK) != 0) {
    Complain("no installer module at " + modulePath +
             ": install vyx with its modules (cmake --install) or name one with --module FILE");
    return kExitFatal;
  }
  if (!ReadFile(modulePath, &o.moduleBytes)) return kExitFatal;
  const std::vector<uint8>& m = o.moduleBytes;
  // ELF files begin with the bytes 7F 'E' 'L' 'F'.
  const bool elf = m.size() >= 4 && std::memcmp(m.data(), "\x7F" "ELF", 4) == 0;
  if (elf) {
    // Icon, version strings and manifest can only go into the Windows module.
    if (!custom.Empty()) {
      Complain("--icon, --version-info and --manifest need the Windows module; " + modulePath + " is a Linux program");
      return kExitUsage;
    }
  } else if (LooksLikePe(m)) {
    std::string error;
    if (!custom.Empty()) {
      std::vector<uint8> changed;
      // The resources are rewritten into a new buffer, which is then swapped in as the module.
      if (!CustomizeWindowsModule(m, custom, &changed, &error)) {
        Complain(modulePath + " is not a PE32 installer module of ours: " + error);
        return kExitFatal;
      }
      o.moduleBytes.swap(changed);
    }
    // The checksum offset is taken from the final bytes; 0 means no checksum field, and such a
    // module is refused.
    o.moduleChecksumOffset = PeChecksumOffset(o.moduleBytes);
    if (o.moduleChecksumOffset == 0) {
      Complain(modulePath + " is not a PE32 installer module of ours");
      return kExitFatal;
    }
  } else {
    Complain(modulePath + " is not an installer module (neither a Windows nor a Linux program)");
    return kExitFatal;
  }
  // moduleGiven makes the prepared moduleBytes the module, and sfxModule keeps its path.
  o.sfxModule = modulePath;
  o.moduleGiven = true;
  // From here the work is the same as vyx a, with the module written in front of the archive.
  return RunAdd(o);
}
