// The only path between an entry's packed bytes and its destination: reads
// the archive (continuing into the next volume), decrypts whole 16-byte
// blocks, counts, CRCs the unpacked data (and the packed data of split
// parts), reports progress and keeps the window alive.
//
//   archive --ReadPacked--> [AES-CBC] --> Decompressor / CopyStored
//                                               |
//   file or memory <--WriteUnpacked-- CRC-32 <--+
#pragma once

#include "base/base.h"
#include "crypt/aes.h"
#include "unpack/packed_io.h"

class ArchiveReader;
class DiskFile;
struct FileHeader;

class DataPipe : public PackedIo {
 public:
  DataPipe();
  ~DataPipe();
  DataPipe(const DataPipe&) = delete;
  DataPipe& operator=(const DataPipe&) = delete;

  void Reset();
  // Each non-null argument replaces the current one.
  void SetSource(ArchiveReader* source, DiskFile* destination);
  void SetMemoryTarget(uint8* buffer, uint32 size);
  // version 0 (or an empty password) turns decryption off; versions below
  // 29 set up no key.
  void SetDecryption(uint8 version, const char* password, const uint8* salt);

  // count must be a multiple of 16 with decryption on. Returns the bytes
  // placed, 0 when the entry is exhausted, -1 when the source is closed or
  // the next volume could not be opened.
  int32 ReadPacked(uint8* buffer, uint32 count) override;
  void WriteUnpacked(const uint8* data, uint32 size) override;
  // Stored entry: never writes more than size bytes, reads the packed data
  // to its end.
  void CopyStored(int64 size);

  bool memoryTarget = false;
  uint32 memoryLeft = 0;
  uint8* memoryPos = nullptr;
  int64 packedLeft = 0;
  bool progressEnabled = true;
  bool testMode = false;
  bool skipMode = false;
  ArchiveReader* source = nullptr;  // not owned
  DiskFile* destination = nullptr;  // not owned
  const FileHeader* crcHeader = nullptr;  // null: the source's fileHeader
  Aes128Decryptor decryptor;
  char command = 0;
  bool continueInNextVolume = false;
  bool aborted = false;
  int64 totalArchiveSize = 0;
  int64 packedRead = 0;
  int64 unpackedWritten = 0;
  uint32 unpackedCrc = 0xFFFFFFFF;
  uint32 packedCrc = 0xFFFFFFFF;
  uint8 decryptVersion = 0;
};
