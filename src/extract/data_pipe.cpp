/*
 * Implements the PackedIo that Decompressor and CopyStored use. ReadPacked reads at most
 * packedLeft bytes of the entry and CRCs the raw bytes of split parts. It switches volumes when a
 * part runs out and decrypts in place. WriteUnpacked sends data to memory, to the file or nowhere,
 * and updates unpackedCrc. Callers reset the counters and CRCs per entry before reading.
 */
#include "extract/data_pipe.h"

#include "archive/archive_reader.h"
#include "crypt/crc32.h"
#include "crypt/password_key.h"
#include "platform/keep_alive.h"
#include "run/error_reporter.h"
#include "ui/user_interface.h"

DataPipe::DataPipe() { Reset(); }

DataPipe::~DataPipe() {}

void DataPipe::Reset() {
  memoryTarget = false;
  memoryLeft = 0;
  memoryPos = nullptr;
  packedLeft = 0;
  progressEnabled = true;
  testMode = false;
  skipMode = false;
  continueInNextVolume = false;
  aborted = false;
  source = nullptr;
  destination = nullptr;
  crcHeader = nullptr;
  command = 0;
  totalArchiveSize = 0;
  packedRead = 0;
  unpackedWritten = 0;
  unpackedCrc = 0xFFFFFFFF;
  packedCrc = 0xFFFFFFFF;
  decryptVersion = 0;
}

// Null keeps the current pointer, so this call cannot detach a source or destination.
void DataPipe::SetSource(ArchiveReader* src, DiskFile* dest) {
  if (src) source = src;
  if (dest) destination = dest;
}

// The memory target stays in force until Reset and takes precedence over the destination file.
void DataPipe::SetMemoryTarget(uint8* buffer, uint32 size) {
  memoryTarget = true;
  memoryPos = buffer;
  memoryLeft = size;
}

void DataPipe::SetDecryption(uint8 version, const char* password, const uint8* salt) {
  // A nonzero version still reaches DerivePasswordKey with an empty password; versions below
  // kVersionCurrent pass skip, so no key is set up.
  decryptVersion = (password && password[0]) ? version : 0;
  if (version == 0) return;
  DerivePasswordKey(&decryptor, password, salt, version < kVersionCurrent, false);
}

int32 DataPipe::ReadPacked(uint8* buffer, uint32 count) {
  int32 total = 0;
  uint8* at = buffer;
  int32 last = 0;
  while (count > 0) {
    uint32 n = count;
    // A request for 65536 bytes with 1000 left reads 1000; with nothing left no read happens, and
    // the loop ends unless a volume switch follows.
    if (packedLeft < int64(n)) n = packedLeft > 0 ? uint32(packedLeft) : 0;
    if (!source || !source->IsOpen()) return -1;
    last = n ? source->Read(at, n) : 0;
    if (last < 0) break;
    const FileHeader* h = crcHeader ? crcHeader : &source->fileHeader;
    // Checked before decryption, so the CRC covers the bytes as stored.
    if (h->flags & FileFlags::SplitAfter) packedCrc = Crc32Update(packedCrc, at, uint32(last));
    packedRead += last;
    at += last;
    total += last;
    count -= uint32(last);
    packedLeft -= last;
    if (packedLeft == 0 && continueInNextVolume) {
      // Switch as soon as the part is used up, even when the request is
      // already complete.
      if (!source->OpenNextVolume(this, command)) {
        aborted = true;
        return -1;
      }
      if (count > 0) continue;
    }
    break;
  }
  if (progressEnabled && source) {
    ShowProgress(totalArchiveSize, source->blockStart + packedRead,
                 int64(source->fileHeader.unpackedSize), unpackedWritten);
  }
  if (decryptVersion != 0 && last != -1 && total > 0) {
    // Rounds up to whole AES blocks, for example 1000 to 1008; this needs a buffer sized to a
    // multiple-of-16 count.
    uint32 whole = (uint32(total) + 15) & ~15u;
    decryptor.DecryptInPlace(buffer, int32(whole));
  }
  KeepAlive();
  return total;
}

void DataPipe::WriteUnpacked(const uint8* data, uint32 size) {
  if (memoryTarget) {
    // A piece that does not fit is dropped whole, yet is still counted and CRCed.
    if (size <= memoryLeft) {
      memcpy(memoryPos, data, size);
      memoryPos += size;
      memoryLeft -= size;
    }
  } else if (!testMode && destination) {
    destination->Write(data, size);
  }
  unpackedWritten += size;
  // Solid entries decoded only to advance the stream are not checksummed.
  if (!skipMode) unpackedCrc = Crc32Update(unpackedCrc, data, size);
  KeepAlive();
}

void DataPipe::CopyStored(int64 size) {
  constexpr uint32 kChunk = 65536;
  uint8* buffer = static_cast<uint8*>(AllocOrDie(kChunk));
  for (;;) {
    int32 r = ReadPacked(buffer, kChunk);
    if (r <= 0) break;
    // After `size` bytes are written, reading goes on and the data is discarded until ReadPacked
    // returns 0 or -1.
    int64 n = r < size ? r : size;
    if (n > 0) WriteUnpacked(buffer, uint32(n));
    size -= n;
  }
  FreeBlock(buffer);
}
