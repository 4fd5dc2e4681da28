// vyx l / t / x: archives are read through the module's own reader and
// extraction core, so what vyx accepts is exactly what the installer does.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "archive/archive_reader.h"
#include "archive/format.h"
#include "cli.h"
#include "extract/extract_options.h"
#include "extract/extract_run.h"
#include "platform/strings.h"
#include "run/error_reporter.h"
#include "ui/user_interface.h"
#include "run/sfx_state.h"
#include "ui/console_ui.h"


namespace {

// The core's message lines: errors always, progress lines unless quiet.
// Questions (replace, password, next volume) go to the terminal when there
// is one; boxes are never asked.
class CliFrontEnd : public ConsoleUi {
 public:
  explicit CliFrontEnd(bool quiet) : ConsoleUi(quiet, isatty(0) != 0) {}
  int ShowBox(WindowHandle, const char* text, const char* caption, uint32 style) override {
    std::fprintf(stderr, "%s: %s\n", caption, text);
    return (style & 0xF) == kBoxYesNo ? kAnswerNo : (style & 0xF) == kBoxOk ? kAnswerOk : kAnswerCancel;
  }
};

// `quiet`: only errors from the core (the listing shows no progress lines).
void StartCore(bool quiet) {
  static CliFrontEnd frontEnd(quiet);
  SetUserInterface(&frontEnd);
  SetNoMemoryHandler(ErrorReporter::NoMemory);
  InstallFileErrorHandler();
  InitDbcsTable();
  
  ErrorReporter::Reset();
}

bool FileReadable(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) {
    Complain("cannot open " + path + ": " + std::strerror(errno));
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    Complain(path + " is not a file");
    return false;
  }
  return true;
}

// UTF-8 form of an entry name: the UTF-16 form when present, else the 8-bit
// name as the system's code page gives it.
// Shown with '/' between components, as paths are written here, and with
// control characters escaped.
std::string EntryName(const FileHeader& h) {
  char buf[kNameSize * 3];
  if (!(h.Has(FileFlags::UnicodeName) && h.wideName[0] != 0 && WideToUtf8(h.wideName, buf, sizeof buf))) {
    OemToAnsi(h.name, buf);
  }
  for (char* p = buf; *p; p++) {
    if (*p == '\\') *p = '/';
  }
  char shown[sizeof buf * 4];
  EscapeControls(buf, shown, sizeof shown);
  return shown;
}

std::string AttributeText(uint32 a, bool dir) {
  std::string s;
  s += dir || (a & kAttrDirectory) ? 'D' : '.';
  s += a & kAttrReadOnly ? 'R' : '.';
  s += a & kAttrHidden ? 'H' : '.';
  s += a & kAttrSystem ? 'S' : '.';
  s += a & kAttrArchive ? 'A' : '.';
  return s;
}

}  // namespace

int RunList(CliOptions& o) {
  if (!FileReadable(o.archive)) return kExitFatal;
  StartCore(true);
  ExtractOptions options;
  if (o.encrypt && !o.passwordGiven && !AskPasswordOnTerminal(false, &o.password)) return kExitUsage;
  StrCopyBounded(options.password, o.password.c_str(), sizeof options.password);
  ArchiveReader archive(&options);
  if (!archive.OpenArchive(o.archive.c_str(), nullptr)) return kExitFatal;
  std::printf("Archive %s%s%s%s\n", o.archive.c_str(), archive.isSolid ? ", solid" : "",
              archive.encryptedHeaders ? ", encrypted headers" : "", archive.hasComment ? ", comment" : "");
  if (archive.archiveStart != 0) std::printf("Installer module: %u bytes\n", archive.archiveStart);
  if (archive.hasComment && !o.quiet) {
    GrowArray<uint8> text;
    if (archive.FetchComment(text)) {
      std::printf("Comment (setup script):\n%.*s%s", static_cast<int>(text.size),
                  reinterpret_cast<const char*>(text.data),
                  text.size > 0 && text.data[text.size - 1] == '\n' ? "" : "\n");
    }
  }
  std::printf("%-5s %12s %12s  %-19s  %-8s  %s\n", "Attr", "Size", "Packed", "Modified", "CRC", "Name");
  uint64 files = 0, size = 0, packed = 0;
  bool reachedEnd = false;
  while (archive.ReadBlock() > 0) {
    if (archive.lastBlockType == uint8(BlockType::End)) {
      if (!(archive.endHeader.flags & EndFlags::NextVolume)) {
        reachedEnd = true;
        break;
      }
      // Go on in the next volume; the switch has read its first block.
      if (!archive.OpenNextVolume(nullptr, 'L')) break;
      archive.Seek(archive.blockStart, kSeekSet);
      continue;
    }
    if (archive.lastBlockType == uint8(BlockType::File) && archive.fileHeader.Has(FileFlags::SplitBefore)) {
      packed += archive.fileHeader.packedSize;  // the rest of an entry listed in an earlier volume
    } else if (archive.lastBlockType == uint8(BlockType::File)) {
      const FileHeader& h = archive.fileHeader;
      const bool dir = h.IsDirectory();
      char when[32];
      std::snprintf(when, sizeof when, "%04d-%02d-%02d %02d:%02d:%02d", h.modified.year, h.modified.month,
                    h.modified.day, h.modified.hour, h.modified.minute, h.modified.second);
      std::string flags;
      if (h.Has(FileFlags::Encrypted)) flags += '*';
      if (h.Has(FileFlags::Solid)) flags += '+';
      if (h.Has(FileFlags::SplitAfter)) flags += '>';
      // A first part that goes on holds the CRC of its packed bytes only.
      char crc[16];
      if (h.Has(FileFlags::SplitAfter)) std::snprintf(crc, sizeof crc, "--------");
      else std::snprintf(crc, sizeof crc, "%08X", h.fileCrc);
      std::printf("%-5s %12llu %12llu  %s  %s  %s%s%s\n", AttributeText(h.attributes, dir).c_str(),
                  static_cast<unsigned long long>(h.unpackedSize), static_cast<unsigned long long>(h.packedSize),
                  when, crc, EntryName(h).c_str(), dir ? "/" : "", flags.empty() ? "" : ("  " + flags).c_str());
      if (!dir) files++;
      size += h.unpackedSize;
      packed += h.packedSize;
    }
    archive.SkipBlock();
  }
  std::printf("%llu files, %llu bytes, %llu packed\n", static_cast<unsigned long long>(files),
              static_cast<unsigned long long>(size), static_cast<unsigned long long>(packed));
  if (!reachedEnd && ErrorReporter::code == 0) {
    Complain("the archive ends without its end block");
    return kExitWarning;
  }
  return ErrorReporter::code;
}

int RunExtract(CliOptions& o) {
  if (!FileReadable(o.archive)) return kExitFatal;
  if (o.encrypt && !o.passwordGiven && !AskPasswordOnTerminal(false, &o.password)) return kExitUsage;
  char archivePath[PATH_MAX];
  if (realpath(o.archive.c_str(), archivePath) == nullptr) {
    Complain("cannot open " + o.archive + ": " + std::strerror(errno));
    return kExitFatal;
  }
  // Output names are relative to the current folder: enter the destination.
  if (o.command == 'x' && !o.outputDir.empty()) {
    const std::string mk = "mkdir -p -- '" + o.outputDir + "'";
    struct stat st;
    if (stat(o.outputDir.c_str(), &st) != 0 && (o.outputDir.find('\'') != std::string::npos || std::system(mk.c_str()) != 0)) {
      Complain("cannot create " + o.outputDir);
      return kExitFatal;
    }
    if (chdir(o.outputDir.c_str()) != 0) {
      Complain("cannot enter " + o.outputDir + ": " + std::strerror(errno));
      return kExitFatal;
    }
  }
  StartCore(o.quiet);
  ExtractOptions options;
  options.command = o.command == 't' ? 'T' : 'X';
  options.archives.Add(archivePath, nullptr);
  options.overwrite = o.assumeYes ? OverwriteMode::All : OverwriteMode::Ask;
  StrCopyBounded(options.password, o.password.c_str(), sizeof options.password);
  ExtractRun* run = ExtractRun::Create();
  run->Run(options);
  const int32 count = run->extractedCount;
  const int32 bad = run->crcFailedCount;
  ExtractRun::Destroy(run);
  WipeMemory(&o.password[0], o.password.size());
  const int32 code = ErrorReporter::code;
  if (!o.quiet) {
    std::printf("%d entries %s%s\n", count, o.command == 't' ? "tested" : "extracted",
                bad ? (", " + std::to_string(bad) + " with CRC errors").c_str() : "");
  }
  return code;
}
