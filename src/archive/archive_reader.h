// The archive object: a DiskFile that finds the archive inside a file (the
// module's own, or a volume), reads and checks its block headers one by one
// (decrypting them when the archive encrypts headers), and reads sub-block
// data. The extraction run and the comment reader are its users; a listing
// walks it like this:
//
//   ArchiveReader archive(&options);           // options may be null
//   if (!archive.OpenArchive(name, nullptr)) return;
//   while (archive.ReadBlock() > 0) {
//     if (archive.lastBlockType == uint8(BlockType::File)) use(archive.fileHeader);
//     else if (archive.lastBlockType == uint8(BlockType::End)) break;
//     archive.SkipBlock();
//   }
#pragma once

#include "archive/format.h"
#include "archive/headers.h"
#include "base/base.h"
#include "crypt/aes.h"
#include "extract/data_pipe.h"
#include "extract/extract_options.h"
#include "platform/disk_file.h"
#include "platform/grow_array.h"

class ArchiveReader : public DiskFile {
 public:
  explicit ArchiveReader(ExtractOptions* options);
  ~ArchiveReader() override;

  // Opens (message 109 on failure) and locates the archive; a file that is
  // no archive gets message 120 and is closed again.
  bool OpenArchive(const char* name, const char16_t* wideName);
  // CheckArchive; failure: message 120, then the fatal exit with code 2.
  void CheckArchiveOrExit(bool allowBrokenMainHeader);
  // Finds the marker (at 0, or within the first 262,135 bytes), reads the
  // main header and notes whether a comment sub-block follows.
  bool CheckArchive(bool allowBrokenMainHeader);

  // Reads the block at the current position. Returns the logical header
  // length, or 0 at the end of the data or for a rejected header.
  int32 ReadBlock();
  void SkipBlock();
  // Reads headers until one of `type` (0 at the end, and at an end block
  // unless `type` is End).
  int32 FindBlock(uint8 type);
  int32 FindSubBlock(const char* name);
  // Data of the current sub-block into `out` (when `file` is null) or into
  // `file`: header CRC, method and version checked, data CRC verified.
  bool ReadSubBlockData(GrowArray<uint8>* out, DiskFile* file);
  // The archive comment in the ANSI code page; true when non-empty. The
  // file position is the same afterwards.
  bool FetchComment(GrowArray<uint8>& text);
  // Closes this volume and opens the next; false when the user declined
  // (the previous volume is then open again at the same place).
  bool OpenNextVolume(DataPipe* pipe, char command);

  bool IsDirectory() const { return fileHeader.IsDirectory(); }
  bool IsVolumeLabel() const {
    return fileHeader.hostOs <= kHostLastWithDosAttributes &&
           (fileHeader.attributes & kAttrVolumeLabel) != 0;
  }
  // Host systems 3 and above carry no DOS attributes.
  void NormalizeAttributes();

  Aes128Decryptor headerDecryptor;
  uint8 headerSalt[kSaltSize] = {};
  DataPipe subBlockPipe;
  ExtractOptions* options;  // the run's, or ownOptions_
  uint8 marker[kMarkerSize] = {};
  uint8 lastBlockType = 0;
  BaseHeader base;
  MainHeader mainHeader;
  FileHeader fileHeader;
  EndHeader endHeader;
  FileHeader subHeader;
  int64 blockStart = 0;
  int64 nextBlock = 0;
  bool isSolid = false;
  bool hasComment = false;
  bool encryptedHeaders = false;
  uint32 archiveStart = 0;
  bool headerBroken = false;
  uint16 computedHeaderCrc = 0;

 private:
  bool ReadCommentText(GrowArray<uint8>& text);
  void ReportBrokenHeader();
  ExtractOptions* ownOptions_ = nullptr;
};

// The volume after `name` (1024-byte buffer): extension style (.vyx, .v00,
// .v01, ... .v99, .w00) or numbered style (part1 -> part2, part9 -> part10).
void NextVolumeFileName(char* name, bool extensionStyle);

// The run control's comment hook: opens `archive`, reads its comment and
// returns it in a new AllocOrDie block (zero-terminated, owned by the
// caller) with its length; 0 and a null block when there is none.
int32 ReadArchiveComment(const char* archive, char** comment);
