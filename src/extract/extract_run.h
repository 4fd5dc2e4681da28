// One extraction run over the archives named in the options: walks every
// block, extracts (or tests) the file headers, applies security and stream
// sub-blocks to the entry just written, follows the archive into further
// volumes, and leaves the outcome in ErrorReporter (and the counters).
//
//   ExtractOptions options;
//   options.archives.Add(moduleName, nullptr);
//   options.restoreSecurity = true;
//   ExtractResult result = RunExtraction(options);
//
// Output names are the options' destPrefix followed by the entry's name after
// the safety passes; with an empty prefix they are relative to the current
// directory. Nothing is ever created or changed outside that folder.
#pragma once

#include "archive/archive_reader.h"
#include "base/base.h"
#include "extract/data_pipe.h"
#include "extract/extract_options.h"
#include "platform/disk_file.h"
#include "platform/output_tree.h"
#include "platform/strings.h"

class Decompressor;

class ExtractRun final : public DataPipe {
 public:
  ExtractRun();
  ~ExtractRun();
  static ExtractRun* Create();
  static void Destroy(ExtractRun* run);

  void Run(ExtractOptions& options);
  void ExtractArchive(ExtractOptions& options);
  // One block; false ends the archive.
  bool ExtractEntry(ExtractOptions& options, ArchiveReader& archive, int32 headerSize);

  Decompressor* decompressor = nullptr;
  int32 extractedCount = 0;
  int32 crcFailedCount = 0;  // entries whose CRC check failed
  char archiveName[kNameSize];
  char16_t archiveWideName[kNameSize];
  char password[128];
  bool lastEntryDone = false;
  bool lastEntryCreated = false;  // the last entry did not exist before this run
  bool sealed = false;
  char outputName[kNameSize];
  char16_t outputWideName[kNameSize];
  bool cancelled = false;
  OutputTree tree;  // the destination

 private:
  void SetOutputName(ExtractOptions& options, const char* localName);
  const char* ShownOutput();  // outputName with its control characters escaped
  char shownOutput[kNameSize];
  // What became of the file entry just walked, for the run's log.
  enum class Outcome { None, Extracted, Kept, Skipped, NotExtracted, Damaged, Cancelled };
  Outcome entryOutcome = Outcome::None;
  char shownEntry[kNameSize];
  void LogEntryOutcome();
  bool ExtractFileEntry(ExtractOptions& options, ArchiveReader& archive);
  bool MakeOutputNames(ExtractOptions& options, ArchiveReader& archive, char* localName,
                       char16_t* localWideName, bool* useWide);
};

// Creates the output file `name` (relative to the tree, may be changed by a
// rename answer) after asking about an existing one; false when the entry
// is to be skipped (*skipped) or could not be created. With a null file it
// only clears the way.
bool CreateOutputFile(ExtractOptions& options, OutputTree& tree, DiskFile* file, char* name,
                      char16_t* wideName, uint32 dosTime, int64 unpackedSize, bool* skipped);

// Applies an "ACL" or "STM" sub-block to the entry extracted just before
// (Windows NT only; other systems ignore both).
void RestoreSubBlock(ExtractOptions& options, ArchiveReader& archive, const char* name,
                     const char16_t* wideName);

// A whole run for front ends other than the module's (the builder's x and
// t commands, the fuzzer): the outcome is the ErrorReporter code plus these
// counters. Code built with RTTI should use this rather than touch
// ExtractRun, whose base is built without type information.
struct ExtractResult {
  int32 extracted = 0;  // files and folders extracted or tested
  int32 crcFailed = 0;  // entries whose CRC check failed
  bool cancelled = false;
};
ExtractResult RunExtraction(ExtractOptions& options);

// The run control's extraction hook: "X" with stored paths, mask "*", into
// the current directory, security data restored.
void ExtractModuleArchive(const char* archive);
