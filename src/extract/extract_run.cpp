#include "extract/extract_run.h"

#include <new>

#include "archive/messages.h"
#include "platform/fs.h"
#include "platform/paths.h"
#include "run/error_reporter.h"
#include "ui/user_interface.h"
#include "ui/prompts.h"
#include "ui/run_log.h"
#include "ui/texts.h"
#include "unpack/decompressor.h"

ExtractRun::ExtractRun() {
  decompressor = new Decompressor(this);
  decompressor->SetWindow(nullptr);
  archiveName[0] = 0;
  archiveWideName[0] = 0;
  memset(password, 0, sizeof password);
  outputName[0] = 0;
  outputWideName[0] = 0;
}

ExtractRun::~ExtractRun() {
  delete decompressor;
  WipeMemory(password, sizeof password);
}

ExtractRun* ExtractRun::Create() { return new ExtractRun(); }

void ExtractRun::Destroy(ExtractRun* run) { delete run; }

void ExtractRun::Run(ExtractOptions& options) {
  cancelled = false;
  command = options.command;
  if (!options.TestOnly()) {
    tree.Open(options.destPrefix, options.destPrefixWide[0] ? options.destPrefixWide : nullptr);
  }
  options.archives.Rewind();
  while (options.archives.NextCopy(archiveName, archiveWideName, kNameSize)) {
    ExtractArchive(options);
  }
  tree.Close();
  if (extractedCount == 0) {
    if (!cancelled) ShowError(archiveName, LoadText(kMsgNothingExtracted));
    ErrorReporter::SetCode(ExitCode::NonFatal);
  }
}

void ExtractRun::ExtractArchive(ExtractOptions& options) {
  ArchiveReader* archive = new ArchiveReader(&options);
  if (!archive->OpenOrReport(archiveName, archiveWideName[0] ? archiveWideName : nullptr)) {
    ErrorReporter::SetCode(ExitCode::OpenFailed);
  } else if (!archive->CheckArchive(true)) {
    if (PathHasExtension(archiveName, "vyx")) ErrorReporter::SetCode(ExitCode::NonFatal);
  } else if (archive->IsOpen()) {
    totalArchiveSize = archive->Length();
    if (options.password[0]) memcpy(password, options.password, sizeof password);
    continueInNextVolume = false;
    lastEntryDone = false;
    sealed = false;
    while (ExtractEntry(options, *archive, archive->ReadBlock())) {
    }
  }
  delete archive;
}

bool ExtractRun::ExtractEntry(ExtractOptions& options, ArchiveReader& archive, int32 headerSize) {
  if (headerSize <= 0) {
    if (!continueInNextVolume || !archive.IsOpen()) return false;
    if (!archive.OpenNextVolume(nullptr, command)) {
      ErrorReporter::SetCode(ExitCode::NonFatal);
      return false;
    }
    sealed = false;
  }
  switch (archive.lastBlockType) {
    case uint8(BlockType::File): {
      bool more = ExtractFileEntry(options, archive);
      LogEntryOutcome();
      return more;
    }
    case uint8(BlockType::SealA):
    case uint8(BlockType::SealB):
      sealed = true;
      break;
    case uint8(BlockType::Sub):
      if (StringsEqual(archive.subHeader.name, kSubSeal) == 0) sealed = true;
      // Security data only ever goes to what this run created: an existing
      // folder must not be handed to someone else by an archive.
      if (lastEntryDone &&
          (lastEntryCreated || StringsEqual(archive.subHeader.name, kSubSecurity) != 0)) {
        RestoreSubBlock(options, archive, outputName, outputWideName[0] ? outputWideName : nullptr);
      }
      break;
    case uint8(BlockType::End):
      if (!(archive.endHeader.flags & EndFlags::NextVolume)) return false;
      if (!archive.OpenNextVolume(nullptr, command)) {
        ErrorReporter::SetCode(ExitCode::NonFatal);
        return false;
      }
      sealed = false;
      // The loop reads the first block of the new volume again.
      archive.Seek(archive.blockStart, kSeekSet);
      return true;
    default:
      break;
  }
  if (archive.IsOpen()) archive.SkipBlock();
  return archive.IsOpen();
}

namespace {

// ASCII case-insensitive wildcard match ('*' any run, '?' one byte).
bool MatchMask(const char* mask, const char* name) {
  auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c + 32) : c; };
  const char* star = nullptr;
  const char* resume = nullptr;
  while (*name) {
    if (*mask == '*') {
      star = mask++;
      resume = name;
    } else if (*mask == '?' || (*mask && lower(*mask) == lower(*name))) {
      mask++;
      name++;
    } else if (star) {
      mask = star + 1;
      name = ++resume;
    } else {
      return false;
    }
  }
  while (*mask == '*') mask++;
  return *mask == 0;
}

bool IsSelected(ExtractOptions& options, const FileHeader& h, const char* name) {
  if (h.flags & FileFlags::VersionSuffix) return false;
  // Entries for the installer's own use are never written.
  if (CompareNoCaseN(PathNamePart(name), "__vyx_", 6) == 0) return false;
  if (options.masks.Count() == 0) return true;
  options.masks.Rewind();
  const char* mask;
  const char16_t* unused;
  while (options.masks.Next(&mask, &unused)) {
    if (MatchMask(mask, name)) return true;
  }
  return false;
}

// "\" separators of the module's paths become the system's.
void ToSystemSeparators(char* s) {
  for (; *s; s = CharNextAnsi(s)) {
    if (*s == '\\') *s = kSystemSeparator;
  }
}

void ToSystemSeparatorsW(char16_t* s) {
  for (; *s; s++) {
    if (*s == '\\') *s = char16_t(kSystemSeparator);
  }
}

// A name that equals only the 8.3 alias of another file is freed by giving
// that file a different alias (Windows; elsewhere there are no aliases).
bool FreeShortNameClash(const char* name, const char16_t* wideName) {
  FoundFile found;
  if (!DirScanner::FindSingle(name, &found, wideName)) return false;
  const char* longName = PathNamePart(found.name);
  if (!*longName || !found.shortName[0]) return false;
  if (CompareNoCase(longName, found.shortName) == 0 ||
      CompareNoCase(PathNamePart(name), found.shortName) != 0)
    return false;
  char dir[kNameSize];
  PathDirectoryPart(name, dir, sizeof dir);
  char temp[kNameSize];
  bool free = false;
  for (int n = 0; n < 10000; n += 123) {
    FormatText(temp, sizeof temp, "%srtmp%d", dir, n);
    if (!FileExists(temp, nullptr)) {
      free = true;
      break;
    }
  }
  if (!free) return false;
  char existing[kNameSize];
  StrCopyBounded(existing, dir, sizeof existing);
  StrAppendBounded(existing, longName, sizeof existing);
  if (!RenameFileAnsi(existing, temp)) return false;
  DiskFile placeholder;
  bool made = !FileExists(name, nullptr) && placeholder.Create(name, nullptr);
  RenameFileAnsi(temp, existing);
  if (made) placeholder.CloseAndDelete();
  return true;
}

// How far an output file is made long before its data comes: never beyond
// what the packed data can give (stored: its own length; packed: a generous
// ratio), and never more than 256 MiB at once.
int64 PresizeBound(int64 declared, int64 packed, bool stored) {
  int64 bound = stored ? packed : (packed < (int64(1) << 36) ? packed * 64 : declared);
  if (bound > (int64(256) << 20)) bound = int64(256) << 20;
  return declared < bound ? declared : bound;
}

}  // namespace

bool CreateOutputFile(ExtractOptions& options, OutputTree& tree, DiskFile* file, char* name,
                      char16_t* wideName, uint32 dosTime, int64 unpackedSize, bool* skipped) {
  *skipped = false;
  bool triedClash = false;
  for (;;) {
    const char16_t* wide = (wideName && wideName[0]) ? wideName : nullptr;
    OutputKind kind = tree.Probe(name, wide);
    if (kind == OutputKind::Missing) break;
    if (kind == OutputKind::Blocked || kind == OutputKind::Folder) return false;
    if (!triedClash) {
      triedClash = true;
      char full[kNameSize];
      StrCopyBounded(full, options.destPrefix, sizeof full);
      StrAppendBounded(full, name, sizeof full);
      if (!wide && FreeShortNameClash(full, nullptr)) continue;
    }
    char answer = 'N';  // also what a question that cannot be shown means
    char newName[kNameSize];
    StrCopyBounded(newName, name, sizeof newName);
    if (options.overwrite == OverwriteMode::All) {
      answer = 'Y';
    } else if (options.overwrite == OverwriteMode::Ask) {
      AskOverwrite(&answer, newName, uint32(unpackedSize), dosTime);
    }
    if (answer == 'Y') {
      // Replace the entry itself: never write through a link or into a file
      // that shares its data with another name (a hard link elsewhere).
      if (!tree.Remove(name, wide)) return false;
      break;
    }
    if (answer == 'R') {
      // The new name stays below the destination like any stored one.
      char clean[kNameSize];
      if (PathNamePart(newName) == newName) {
        StrCopyBounded(clean, name, sizeof clean);
        char* part = PathNamePart(clean);
        StrCopyBounded(part, newName, size_t(kNameSize - (part - clean)));
      } else {
        SafeRelativePath(newName, clean);
      }
      if (!MakeEntryNameSafe(clean, kWindowsNameRules)) return false;
      StrCopyBounded(name, clean, kNameSize);
      if (wideName) wideName[0] = 0;
      continue;
    }
    if (answer == 'C') {
      ErrorReporter::FatalExit(ExitCode::Cancelled);
      return false;
    }
    *skipped = true;
    return false;
  }
  if (!file) return true;
  return tree.CreateFile(name, (wideName && wideName[0]) ? wideName : nullptr, file);
}

bool ExtractRun::MakeOutputNames(ExtractOptions& options, ArchiveReader& archive,
                                 char* localName, char16_t* localWideName, bool* useWide) {
  FileHeader& h = archive.fileHeader;
  OemToAnsi(h.name, h.name);
  StrCopyBounded(localName, h.name, kNameSize);
  localWideName[0] = 0;
  *useWide = (h.flags & FileFlags::UnicodeName) != 0;
  bool any;
  if (*useWide) {
    // The UTF-16 name decides everything about this entry: the 8-bit name
    // stored beside it is never used, not even for showing or matching, so
    // that no step can act on a different entry than the others. The 8-bit
    // form here is only the UTF-16 name for display and masks.
    SafeRelativePathW(h.wideName, localWideName);
    any = MakeEntryNameSafeW(localWideName, kWindowsNameRules);
    if (!WideToAnsi(localWideName, localName, kNameSize)) localName[0] = 0;
    ReplaceInvalidChars(localName, true);
    if (!any) *useWide = false;
  } else {
    char safe[kNameSize];
    SafeRelativePath(localName, safe);
    any = MakeEntryNameSafe(safe, kWindowsNameRules);
    StrCopy(localName, safe);
  }

  StrCopyBounded(outputName, options.destPrefix, kNameSize);
  StrAppendBounded(outputName, localName, kNameSize);
  outputWideName[0] = 0;
  if (*useWide) {
    char16_t prefix[kNameSize];
    if (options.destPrefixWide[0]) {
      WStrCopyBounded(prefix, options.destPrefixWide, kNameSize);
    } else if (!AnsiToWide(options.destPrefix, prefix, kNameSize)) {
      prefix[0] = 0;
    }
    WStrCopyBounded(outputWideName, prefix, kNameSize);
    size_t used = WStrLength(outputWideName);
    WStrCopyBounded(outputWideName + used, localWideName, kNameSize - used);
  }
  ToSystemSeparators(outputName);
  ToSystemSeparatorsW(outputWideName);
  return any;
}

const char* ExtractRun::ShownOutput() {
  EscapeControls(outputName, shownOutput, sizeof shownOutput);
  return shownOutput;
}

void ExtractRun::SetOutputName(ExtractOptions& options, const char* localName) {
  StrCopyBounded(outputName, options.destPrefix, kNameSize);
  StrAppendBounded(outputName, localName, kNameSize);
  outputWideName[0] = 0;
  ToSystemSeparators(outputName);
}

bool ExtractRun::ExtractFileEntry(ExtractOptions& options, ArchiveReader& archive) {
  lastEntryDone = false;
  lastEntryCreated = false;
  entryOutcome = Outcome::None;
  if (sealed) return false;
  FileHeader& h = archive.fileHeader;
  char localName[kNameSize];
  char16_t localWideName[kNameSize];
  bool useWide = false;
  bool nameLeft = MakeOutputNames(options, archive, localName, localWideName, &useWide);
  bool selected = IsSelected(options, h, localName);
  // What messages show: no control character of a name reaches a terminal.
  char shown[kNameSize];
  EscapeControls(localName, shown, sizeof shown);
  if (options.onEntry) options.onEntry(options.onEntryContext, archive, localName);

  if (archive.IsVolumeLabel()) {
    archive.SkipBlock();  // a label has no data; a lying one must not be parsed
    return true;
  }
  archive.NormalizeAttributes();
  continueInNextVolume = (h.flags & FileFlags::SplitAfter) != 0;
  aborted = false;
  archive.Seek(archive.nextBlock - int64(h.packedSize), kSeekSet);

  bool testOnly = options.TestOnly();
  bool doExtract = false;
  bool skipSolid = false;
  bool crcBad = false;
  const char16_t* wide = nullptr;
  DiskFile file;
  if (!selected) {
    if (!archive.isSolid) goto finish;
    skipSolid = true;
  }
  if (!ShowEntryName(shown, skipSolid)) return false;
  StrCopyBounded(shownEntry, shown, sizeof shownEntry);
  entryOutcome = skipSolid ? Outcome::Skipped : Outcome::NotExtracted;
  if ((h.flags & FileFlags::Encrypted) && !password[0]) {
    if (!AskPassword(password, shown)) {
      cancelled = true;
      entryOutcome = Outcome::Cancelled;
      return false;
    }
  }
  doExtract = !skipSolid;
  if (h.version != kVersionCurrent && h.method != kMethodStore) {
    ShowError(archiveName, LoadText(kMsgUnknownMethod), shown);
    doExtract = false;
    ErrorReporter::SetCode(ExitCode::NonFatal);
  }
  wide = useWide ? localWideName : nullptr;
  // Nothing of the name was left (it was all drive, dots and separators),
  // or a folder on its way is a link that may lead out of the destination.
  if (doExtract && !testOnly && (!nameLeft || tree.Probe(localName, wide) == OutputKind::Blocked)) {
    if (!h.IsDirectory() || nameLeft) {
      ErrorReporter::ReportCreateFailure(outputName[0] ? ShownOutput() : shown);
      ErrorReporter::SetCode(ExitCode::CreateFailed);
    }
    doExtract = false;
  }

  if (h.IsDirectory()) {
    if (doExtract && !skipSolid) {
      extractedCount++;
      if (!testOnly) {
        // A file or link where the folder goes is replaced like a file would be.
        OutputKind kind = tree.Probe(localName, wide);
        if (kind == OutputKind::File || kind == OutputKind::Link) {
          bool skipped;
          CreateOutputFile(options, tree, nullptr, localName, useWide ? localWideName : nullptr,
                           h.dosTime, int64(h.unpackedSize), &skipped);
        }
        bool created = false;
        bool ok = tree.MakeFolder(localName, wide, &created);
        if (!ok) {
          ShowError(archiveName, LoadText(kMsgCannotCreateFolder), ShownOutput());
          ErrorReporter::SetCode(ExitCode::CreateFailed);
        } else {
          lastEntryDone = true;
          lastEntryCreated = created;
          entryOutcome = Outcome::Extracted;
          tree.SetFolderMeta(localName, wide, options.restoreModifiedTime ? &h.modified : nullptr,
                             h.attributes);
        }
      }
    }
    archive.SkipBlock();  // a folder has no data; a lying one must not be parsed
    return archive.IsOpen();
  }

  if (doExtract && !testOnly) {
    bool skipped = false;
    if (!CreateOutputFile(options, tree, &file, localName, useWide ? localWideName : nullptr,
                          h.dosTime, int64(h.unpackedSize), &skipped)) {
      doExtract = false;
      if (!skipped) {
        ErrorReporter::ReportCreateFailure(ShownOutput());
        ErrorReporter::SetCode(ExitCode::CreateFailed);
        if (!IsValidFileName(localName)) {
          // The cleaned name goes the same guarded way as any other.
          ShowError(archiveName, LoadText(kMsgInvalidName));
          ReplaceInvalidChars(localName, true);
          useWide = false;
          localWideName[0] = 0;
          SetOutputName(options, localName);
          if (CreateOutputFile(options, tree, &file, localName, nullptr, h.dosTime,
                               int64(h.unpackedSize), &skipped)) {
            doExtract = true;
          } else if (!skipped) {
            ErrorReporter::ReportCreateFailure(ShownOutput());
          }
        }
      }
    }
    if (doExtract) {
      lastEntryCreated = true;
      SetOutputName(options, localName);  // a rename answer may have changed it
    }
    if (skipped) entryOutcome = Outcome::Kept;
  }
  if (!doExtract && archive.isSolid) {
    skipSolid = true;
    testOnly = true;
    doExtract = true;
  }
  if (doExtract) {
    if (!skipSolid) {
      if (!testOnly && file.IsStreamDevice()) {
        ShowError(archiveName, LoadText(kMsgOutputIsDevice));
        ErrorReporter::FailWrite(outputName);
      }
      extractedCount++;
    }
    packedRead = 0;
    unpackedWritten = 0;
    unpackedCrc = 0xFFFFFFFF;
    packedCrc = 0xFFFFFFFF;
    SetDecryption((h.flags & FileFlags::Encrypted) ? h.version : 0, password,
                  (h.flags & FileFlags::Salt) ? h.salt : nullptr);
    packedLeft = int64(h.packedSize);
    SetSource(&archive, &file);
    crcHeader = nullptr;
    testMode = testOnly;
    skipMode = skipSolid;
    const int64 declared = int64(h.unpackedSize);
    if (!testOnly && !archive.headerBroken && h.packedSize > h.unpackedSize / 2048 &&
        (h.unpackedSize < 100000000 || uint64(archive.Length()) > h.packedSize)) {
      // Reserving the space avoids fragments, but only as far as the data
      // present can fill it: a declared size is not a promise. Whatever is
      // written, the file is cut to it at the end.
      file.SetLengthAndRewind(PresizeBound(declared, int64(h.packedSize),
                                           h.method == kMethodStore));
    }
    bool wrongLength = false;
    if (!(h.flags & FileFlags::SplitBefore)) {
      if (h.method == kMethodStore) {
        CopyStored(declared);
        wrongLength = unpackedWritten != declared;
      } else {
        decompressor->destSize = declared;
        decompressor->Decompress(h.version, (h.flags & FileFlags::Solid) != 0);
        // Output stops at the declared size; an entry that is longer or
        // shorter is damaged whatever its CRC says.
        wrongLength = h.version == kVersionCurrent && decompressor->writtenSize != declared;
      }
    }
    if (!testOnly && file.IsOpen()) file.Truncate();
    if (archive.IsOpen()) archive.SkipBlock();
    if (!skipSolid && (wrongLength || ~unpackedCrc != archive.fileHeader.fileCrc)) {
      bool encrypted = (archive.fileHeader.flags & FileFlags::Encrypted) != 0;
      ShowError(archiveName, LoadText(encrypted ? kMsgEncryptedCrc : kMsgCrcFailed), shown);
      crcBad = true;
      crcFailedCount++;
      entryOutcome = Outcome::Damaged;
      ErrorReporter::SetCode(ExitCode::BadChecksum);
    }
    if (!testOnly && (!crcBad || options.keepBroken)) {
      // Through the open file, never again by name.
      if (options.restoreModifiedTime) file.SetTimes(&archive.fileHeader.modified, nullptr, nullptr);
      file.SetAttributes(archive.fileHeader.attributes);
      file.Close();
      lastEntryDone = true;
      if (!crcBad) entryOutcome = Outcome::Extracted;
    }
  }
finish:
  // `file` still open here is incomplete and is deleted with it.
  if (aborted || !archive.IsOpen()) return false;
  if (!doExtract) archive.SkipBlock();
  return true;
}

void ExtractRun::LogEntryOutcome() {
  static const char* const kNames[] = {"",        "extracted",     "kept",     "skipped",
                                       "not extracted", "damaged", "cancelled"};
  if (entryOutcome != Outcome::None) {
    RunLog::Line("entry: %s -> %s", shownEntry, kNames[static_cast<int>(entryOutcome)]);
  }
}

ExtractResult RunExtraction(ExtractOptions& options) {
  ExtractRun* run = ExtractRun::Create();
  run->Run(options);
  ExtractResult result;
  result.extracted = run->extractedCount;
  result.crcFailed = run->crcFailedCount;
  result.cancelled = run->cancelled;
  ExtractRun::Destroy(run);
  return result;
}

void ExtractModuleArchive(const char* archive) {
  ExtractOptions* options = new ExtractOptions();
  options->command = 'X';
  options->masks.Add("*", nullptr);
  options->archives.Add(archive, nullptr);
  options->restoreSecurity = true;
  ExtractRun* run = ExtractRun::Create();
  run->Run(*options);
  ExtractRun::Destroy(run);
  delete options;
}
