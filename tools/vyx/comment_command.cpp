// vyx c: the archive comment (an installer's setup script), read through the
// module's own reader, so it prints what the installer will see.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "archive/archive_reader.h"
#include "archive/format.h"
#include "cli.h"
#include "extract/extract_options.h"
#include "base/base.h"
#include "platform/strings.h"
#include "run/error_reporter.h"

namespace {

// Printed to stdout by --help or -h, which return kExitOk at once, before any other argument is
// checked.
const char kCommentUsage[] =
    "usage: vyx c [-p[PASS]] ARCHIVE\n"
    "\n"
    "Prints the comment of ARCHIVE (of an installer: its setup script) as it is\n"
    "stored, with nothing added. A comment stored as UTF-16 (vyx stores every\n"
    "comment with non-ASCII text so) is printed as UTF-8; an 8-bit comment is\n"
    "printed byte for byte (the Windows module reads it in the ANSI code page\n"
    "of the system it runs on).\n"
    "  -p[PASS]   password of an archive with encrypted headers (without PASS:\n"
    "             ask)\n"
    "exit codes: 0 printed (or no comment), 2 the archive or its comment cannot\n"
    "be read, 7 bad command line\n";

// Whether the main header says that every later header is encrypted; read
// here so that a missing password is an error rather than a question.
bool HeadersEncrypted(const std::string& path) {
  // A file that cannot be opened counts as not encrypted; the reader's own open then reports the
  // failure.
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return false;
  // Room for a marker starting anywhere in the first kMarkerSearchSize bytes, plus the marker and
  // 13 bytes after it; only bytes 2 to 4 after the marker are examined.
  std::vector<uint8> head(kMarkerSearchSize + kMarkerSize + 13);
  // Shrinks the buffer to what was read, so a short file shortens the search and the loop never
  // reads past the data.
  head.resize(std::fread(head.data(), 1, head.size(), f));
  std::fclose(f);
  for (size_t i = 0; i + kMarkerSize + 13 <= head.size(); i++) {
    // The first-byte test skips most positions before the full memcmp.
    if (head[i] == kMarker[0] && std::memcmp(&head[i], kMarker, kMarkerSize) == 0) {
      const uint8* main = &head[i + kMarkerSize];
      // Only the first marker found decides: byte 2 after it must be the Main block type, and
      // bytes 3 and 4 hold its flags little-endian (bytes 0x34, 0x12 give 0x1234).
      return main[2] == uint8(BlockType::Main) && ((main[3] | main[4] << 8) & MainFlags::EncryptedHeaders) != 0;
    }
  }
  // No marker in the searched range: no question is forced here, and OpenArchive decides.
  return false;
}

}  // namespace

int RunComment(int argc, char** argv) {
  std::string archiveName, password;
  bool askPassword = false;
  // argv[1] is the "c" that main dispatched on, so arguments start at 2.
  for (int i = 2; i < argc; i++) {
    const std::string a = argv[i];
    if (a == "--help" || a == "-h") {
      std::fputs(kCommentUsage, stdout);
      return kExitOk;
    }
    // A bare -p asks on the terminal and -pPASS gives the text; a later -p replaces an earlier
    // one.
    if (a.compare(0, 2, "-p") == 0) {
      password = a.substr(2);
      askPassword = password.empty();
    } else if (a.size() > 1 && a[0] == '-') {
      Complain("unknown option '" + a + "' (try vyx c --help)");
      return kExitUsage;
    } else if (archiveName.empty()) {
      archiveName = a;
    } else {
      Complain("unexpected argument '" + a + "'");
      return kExitUsage;
    }
  }
  if (archiveName.empty()) {
    Complain("no archive named (try vyx c --help)");
    return kExitUsage;
  }
  if (access(archiveName.c_str(), R_OK) != 0) {
    Complain("cannot open " + archiveName);
    return kExitFatal;
  }
  // Encrypted headers and no password: ask when a bare -p was given or stdin is a terminal,
  // otherwise fail at once instead of waiting for input.
  if (password.empty() && HeadersEncrypted(archiveName)) {
    if (!askPassword && isatty(0) == 0) {
      Complain(archiveName + " has encrypted headers: give the password as -pPASS");
      return kExitFatal;
    }
    askPassword = true;
  }
  // A password that cannot be read is reported as a command-line error.
  if (askPassword && !AskPasswordOnTerminal(false, &password)) return kExitUsage;
  SetNoMemoryHandler(ErrorReporter::NoMemory);
  InitDbcsTable();
  ErrorReporter::Reset();
  ExtractOptions options;
  // Copied into the reader's fixed buffer, cut to its size, and the string copy is wiped at once.
  StrCopyBounded(options.password, password.c_str(), sizeof options.password);
  WipeMemory(&password[0], password.size());
  int rc = kExitOk;
  {
    ArchiveReader archive(&options);
    if (!archive.OpenArchive(archiveName.c_str(), nullptr)) {
      Complain(archiveName + " is no archive that vyx can read");
      rc = kExitFatal;
    } else if (archive.encryptedHeaders && (archive.ReadBlock() == 0 || archive.headerBroken)) {
      Complain("wrong password for " + archiveName);
      rc = kExitFatal;
    } else if (archive.hasComment) {
      GrowArray<uint8> text;
      if (archive.FetchComment(text)) {
        // Raw fwrite keeps embedded zero bytes and a missing final newline exactly as stored; an
        // archive without a comment prints nothing and exits 0.
        std::fwrite(text.data, 1, text.size, stdout);
      } else {
        Complain("the comment of " + archiveName + " cannot be read");
        rc = kExitFatal;
      }
    }
  }
  WipeMemory(options.password, sizeof options.password);
  return rc;
}
