// The builder's archive writer: marker, main header, comment, entries and end
// block (the layout is drawn in archive/format.h), optionally behind an
// installer module, with encrypted data and headers, and split into volumes.
//
//   ArchiveWriter w(options);
//   w.Create(path, &error);
//   w.AddComment(script, utf16, packedScript, &error);   // optional, first
//   w.AddEntry(meta, data, size, packed, &error);         // in archive order
//   w.Finish(&error);
//
// Output goes to temporary files beside the archive, which Finish renames;
// Abort (or destruction without Finish) removes them, so a failed run never
// leaves a half-written archive behind.
#pragma once

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/base.h"
#include "pack/pack_cipher.h"

// One entry as the writer receives it.
struct EntryMeta {
  std::string name;  // UTF-8 relative path, '\' between components
  bool isDirectory = false;
  uint32 attributes = 0;   // DOS/Windows attribute bits
  int64 mtimeSeconds = 0;  // Unix seconds
  uint32 mtimeNanos = 0;
};

// Header fields of a packed entry, filled by the writer from the method's
// result.
struct PackedData {
  const uint8* data = nullptr;  // packed bytes (or the stored bytes)
  size_t size = 0;
  uint8 method = '0';
  uint8 version = 20;
  bool solid = false;      // continues the previous entry's stream
  uint16 windowBits = 0;   // FileFlags::WindowMask part
};

struct WriterOptions {
  bool solid = false;                // main-header flag only; entries say it themselves
  std::string password;              // entries (and with encryptHeaders, headers) encrypted
  bool encryptHeaders = false;
  std::vector<uint8> module;         // written in front of the archive (installer)
  // A PE module's CheckSum field, recomputed over the finished first
  // volume (0: left as it is).
  size_t moduleChecksumOffset = 0;
  // Volumes: each file at most this many bytes (the first one with the
  // module); 0 writes one file. Entries that do not fit are split.
  uint64 volumeSize = 0;
  // The file name of the volume after `name` (as the extractor derives it).
  std::function<std::string(const std::string& name)> nextVolumeName;
};

class ArchiveWriter {
 public:
  explicit ArchiveWriter(const WriterOptions& options);
  ~ArchiveWriter();
  ArchiveWriter(const ArchiveWriter&) = delete;
  ArchiveWriter& operator=(const ArchiveWriter&) = delete;

  // Creates the temporary output and writes the module, marker and main
  // header. On failure `error` says why.
  bool Create(const std::string& path, std::string* error);

  // The archive comment (setup script), as the "CMT" sub-block right after
  // the main header. `utf16` marks UTF-16LE text; `packed` is the text as
  // stored (the text itself with method 0, or compressed). Must come before
  // any entry.
  bool AddComment(const std::vector<uint8>& text, bool utf16, const PackedData& packed,
                  std::string* error);

  // One file or directory. `unpacked` is the entry's data (for the CRC and its
  // size), `packed` what is written as its data area.
  bool AddEntry(const EntryMeta& meta, const uint8* unpacked, size_t unpackedSize,
                const PackedData& packed, std::string* error);

  // Writes the end block, flushes and renames the output (every volume)
  // into place.
  bool Finish(std::string* error);
  void Abort();

  // Volume files written so far, in order (final names).
  const std::vector<std::string>& VolumeNames() const { return finalPaths; }
  // Device and inode of the temporary output, so a scan can skip it.
  bool OutputIdentity(uint64* device, uint64* inode) const;

 private:
  bool OpenVolume(std::string* error);
  bool CloseVolume(bool more, std::string* error);
  bool NextVolume(std::string* error);
  // Bytes a header of `size` bytes takes in the file (salt and padding
  // when headers are encrypted).
  size_t StoredHeaderSize(size_t size) const;
  bool EncryptData(std::vector<uint8>* data, uint8* salt, std::string* error);
  bool WriteRaw(const void* data, size_t size, std::string* error);
  bool WriteBlock(std::vector<uint8>& header, const uint8* salt, const uint8* data, size_t size,
                  std::string* error);

  WriterOptions options;
  std::vector<std::string> finalPaths;  // one per volume
  std::vector<std::string> tempPaths;   // not yet renamed
  FILE* out = nullptr;
  uint64 written = 0;      // bytes of this volume since its marker
  uint64 volumeUsed = 0;   // bytes of this volume file, module included
  bool entriesStarted = false;
  uint8 sharedSalt[kPackSaltSize] = {};  // headers of blocks without data
  bool hasSharedSalt = false;
  PackCipher cipher;
};

// DOS date-time of a Unix time in local time, clamped to 1980..2107, and the
// extended-time bytes that restore the odd second and the 100 ns fraction
// (empty when the DOS value is exact).
uint32 DosTimeFromUnix(int64 seconds, bool* oddSecond);
std::vector<uint8> ExtendedModTime(bool oddSecond, uint32 nanos);
