/*
 * Opens an archive, finds its marker (possibly after a leading program) and walks its blocks.
 * ReadBlock reads and parses one header, decrypting it when headers are encrypted, and leaves
 * blockStart, nextBlock, lastBlockType, computedHeaderCrc and the parsed header records set.
 * SkipBlock then seeks to nextBlock, and FindBlock and FindSubBlock repeat that pair. Sub-block
 * data goes through subBlockPipe, either copied or decoded, and its CRC is checked. Comment
 * readers save and restore the file position, so they can run between other block reads.
 */
#include "archive/archive_reader.h"

#include <new>

#include "archive/messages.h"
#include "crypt/crc32.h"
#include "crypt/password_key.h"
#include "platform/keep_alive.h"
#include "platform/paths.h"
#include "run/error_reporter.h"
#include "ui/prompts.h"
#include "ui/texts.h"
#include "unpack/decompressor.h"

namespace {

// Sub-block data read into memory (comments, security descriptors) larger
// than this is refused instead of allocated: no real script or descriptor
// comes near it, and a lying size must not take all memory.
constexpr uint32 kMaxSubBlockInMemory = 64u << 20;

// The bytes of one header as they are read, decrypted when headers are
// encrypted. `total` is the logical header length handed out so far; with
// decryption the buffer can hold more (the padding of the last block).
class HeaderBuffer {
 public:
  HeaderBuffer(DiskFile* file, Aes128Decryptor* decryptor) : file_(file), decryptor_(decryptor) {}

  // Returns false when the file ended before n bytes.
  bool Read(uint32 n) {
    // Plain path: the buffer grows by what actually arrived. A failed read counts as 0 bytes, and
    // total advances only by bytes read.
    if (!decryptor_) {
      size_t at = bytes.size;
      bytes.Add(n);
      int32 r = n ? file_->Read(bytes.data + at, n) : 0;
      if (r < 0) r = 0;
      bytes.size = at + size_t(r);
      total += uint32(r);
      return uint32(r) == n;
    }
    // `have` is decrypted padding left over from the previous call, past `total`; a request that
    // fits inside it reads nothing.
    uint32 have = uint32(bytes.size) - total;
    if (n <= have) {
      total += n;
      return true;
    }
    // Rounds up to whole cipher blocks, which assumes kCipherBlock is a power of two. The first
    // Read(kBaseHeaderSize) therefore decrypts a full block, and its surplus serves the next call.
    uint32 need = (n - have + kCipherBlock - 1) & ~(kCipherBlock - 1);
    size_t at = bytes.size;
    bytes.Add(need);
    // Zeroed so that after a short read the block is still decrypted over defined bytes.
    memset(bytes.data + at, 0, need);
    int32 r = file_->Read(bytes.data + at, need);
    if (r <= 0) {
      bytes.size = at;
      return false;
    }
    decryptor_->DecryptInPlace(bytes.data + at, int32(need));
    // Example: have=2, n=10, r=5. Since 5 < 8, got = 2+5 = 7, so total advances by 7 and the call
    // reports failure.
    if (uint32(r) < need) {
      // Only the bytes that were there count; the rest is missing.
      bytes.size = at + size_t(r);
      uint32 got = uint32(r) > n - have ? n : have + uint32(r);
      total += got;
      return false;
    }
    total += n;
    return true;
  }

  GrowArray<uint8> bytes;
  uint32 total = 0;

 private:
  DiskFile* file_;
  Aes128Decryptor* decryptor_;
};

}  // namespace

// Without caller options, a default set is placement-constructed in AllocOrDie memory. The
// destructor therefore calls ~ExtractOptions and FreeBlock rather than delete.
ArchiveReader::ArchiveReader(ExtractOptions* opts) : options(opts) {
  if (!options) {
    void* mem = AllocOrDie(sizeof(ExtractOptions));
    ownOptions_ = new (mem) ExtractOptions();
    options = ownOptions_;
  }
  shareWrite = options->shareWrite;
}

ArchiveReader::~ArchiveReader() {
  if (ownOptions_) {
    ownOptions_->~ExtractOptions();
    FreeBlock(ownOptions_);
  }
  Close();
}

// On a format failure the error is shown and the file closed. A false return always leaves the
// reader closed.
bool ArchiveReader::OpenArchive(const char* archiveName, const char16_t* archiveWideName) {
  if (!OpenOrReport(archiveName, archiveWideName)) return false;
  if (!CheckArchive(false)) {
    ShowError(name, LoadText(kMsgUnknownFormat));
    Close();
    return false;
  }
  return true;
}

void ArchiveReader::CheckArchiveOrExit(bool allowBrokenMainHeader) {
  if (!CheckArchive(allowBrokenMainHeader)) {
    ShowError(name, LoadText(kMsgUnknownFormat));
    ErrorReporter::FatalExit(ExitCode::Fatal);
  }
}

bool ArchiveReader::CheckArchive(bool allowBrokenMainHeader) {
  // Cleared first so the main header is never treated as encrypted because of an earlier archive.
  encryptedHeaders = false;
  if (Read(marker, kMarkerSize) != int32(kMarkerSize)) return false;
  archiveStart = 0;
  uint8 want[kMarkerSize];
  LoadMarker(want);
  if (memcmp(marker, want, kMarkerSize) != 0) {
    // The marker may follow the module's own program. The 16 spare bytes
    // of the buffer are never part of a match.
    int64 at = Tell();
    uint8* buf = static_cast<uint8*>(AllocOrDie(kMarkerSearchBuffer));
    int32 got = Read(buf, kMarkerSearchSize);
    bool found = false;
    // The search begins right after the first kMarkerSize bytes, which were already compared. The
    // bound keeps a match whole within `got`.
    for (int32 i = 0; got >= int32(kMarkerSize) && i <= got - int32(kMarkerSize); i++) {
      if (buf[i] == want[0] && memcmp(buf + i, want, kMarkerSize) == 0) {
        archiveStart = uint32(at + i);
        found = true;
        break;
      }
    }
    FreeBlock(buf);
    if (!found) return false;
    // Re-reads the marker so the position sits just past it, where ReadBlock expects the main
    // header.
    Seek(archiveStart, kSeekSet);
    if (Read(marker, kMarkerSize) != int32(kMarkerSize)) return false;
  }
  if (ReadBlock() == 0 || lastBlockType != uint8(BlockType::Main)) return false;
  SkipBlock();
  // A main header with a bad CRC is reported either way, and is accepted only when the caller
  // allows it.
  if (computedHeaderCrc != mainHeader.crc) {
    ShowError(name, LoadText(kMsgBrokenMainHeader));
    if (!allowBrokenMainHeader) return false;
  }
  isSolid = (mainHeader.flags & MainFlags::Solid) != 0;
  hasComment = (mainHeader.flags & MainFlags::Comment) != 0;
  encryptedHeaders = (mainHeader.flags & MainFlags::EncryptedHeaders) != 0;

  // Note a comment sub-block among the blocks right after the main header.
  {
    // blockStart and nextBlock are restored by hand so callers still see the main header's values
    // after this scan.
    FilePositionGuard guard(*this);
    int64 savedStart = blockStart;
    int64 savedNext = nextBlock;
    while (IsOpen() && ReadBlock() != 0) {
      if (lastBlockType != uint8(BlockType::Sub)) break;
      // StringsEqual returns 0 on a match. The scan stops at the first block that is not a
      // sub-block.
      if (StringsEqual(subHeader.name, kSubComment) == 0) hasComment = true;
      SkipBlock();
    }
    blockStart = savedStart;
    nextBlock = savedNext;
  }
  // ReadBlock can close the file (encrypted header CRC failure), so success also depends on it
  // still being open.
  return IsOpen();
}

void ArchiveReader::ReportBrokenHeader() {
  ShowError(name, LoadText(kMsgBrokenHeader), "???");
  headerBroken = true;
  ErrorReporter::SetCode(ExitCode::BadChecksum);
}

// Returns the header length read, or 0 at the end of data or on any failure. nextBlock becomes
// header plus data size, and also salt and padding when encrypted.
int32 ArchiveReader::ReadBlock() {
  blockStart = Tell();
  // Headers before kEncryptedHeadersFrom past archiveStart stay in clear. Every encrypted header
  // has its own salt in front and so its own key.
  bool encrypted = encryptedHeaders && blockStart >= int64(archiveStart) + kEncryptedHeadersFrom;
  if (encrypted) {
    if (Read(headerSalt, kSaltSize) != int32(kSaltSize)) return 0;
    if (!options->password[0]) {
      if (!AskPassword(options->password, name)) {
        Close();
        ErrorReporter::FatalExit(ExitCode::Cancelled);
        return 0;  // only when cancelling does not end the process
      }
    }
    DerivePasswordKey(&headerDecryptor, options->password, headerSalt, false, false);
  }
  HeaderBuffer hb(this, encrypted ? &headerDecryptor : nullptr);

  if (!hb.Read(kBaseHeaderSize)) {
    // No bytes at all is the normal end. It is reported only when a previous size claimed data
    // past the file length.
    if (hb.total == 0) {
      int64 length = Length();
      if (blockStart > length || nextBlock > length) {
        ShowError(name, LoadText(kMsgUnexpectedEnd));
        ErrorReporter::SetCode(ExitCode::NonFatal);
      }
      return 0;
    }
    ReportBrokenHeader();  // 1 to 6 bytes left: a torn header
    return 0;
  }
  {
    HeaderCursor c(hb.bytes.data, kBaseHeaderSize);
    base = ParseBaseHeader(c);
  }
  // A size below the base header would underflow `rest`.
  if (base.size < kBaseHeaderSize) {
    ReportBrokenHeader();
    return 0;
  }
  uint32 rest = base.size - kBaseHeaderSize;
  // Old-form comments are read at a fixed length, whatever base.size says. nextBlock still follows
  // base.size.
  if (base.type == uint8(BlockType::OldComment) ||
      (base.type == uint8(BlockType::Main) && (base.flags & MainFlags::Comment)))
    rest = kOldCommentReadSize - kBaseHeaderSize;
  if (!hb.Read(rest)) {
    ReportBrokenHeader();  // the file ends inside the header
    return 0;
  }
  nextBlock = blockStart + base.size;

  const uint8* bytes = hb.bytes.data;
  HeaderCursor c(bytes, hb.total);
  c.Bytes(nullptr, kBaseHeaderSize);
  BlockFields fields = ParseBlockFields(c, base, &mainHeader, &fileHeader, &subHeader, &endHeader);
  // Rejects data sizes that would overflow nextBlock as an int64.
  bool broken = fields.broken || fields.dataSize > uint64(INT64_MAX - nextBlock);
  if (!broken) nextBlock += int64(fields.dataSize);
  if (!broken && fields.crcMismatch) {
    bool isFile = base.type == uint8(BlockType::File);
    FileHeader* h = isFile ? &fileHeader : &subHeader;
    if (!isFile) StrAppendBounded(h->name, "- ???", sizeof h->name);
    headerBroken = true;
    ErrorReporter::SetCode(ExitCode::NonFatal);
    char shown[kNameSize];
    EscapeControls(OemToAnsi(h->name), shown, sizeof shown);
    ShowError(name, LoadText(kMsgBrokenHeader), shown);
  }
  if (broken) {
    ReportBrokenHeader();
    return 0;
  }
  // Computed over the logical header length only, never over cipher padding.
  computedHeaderCrc = HeaderCrc16(bytes, hb.total);
  lastBlockType = base.type;

  if (encrypted) {
    // blockStart lies before the salt, so the salt and the unused padding of the last cipher block
    // are added to reach the next header.
    nextBlock += int64(hb.bytes.size - hb.total) + kSaltSize;
    if (base.crc != computedHeaderCrc) {
      bool accept = false;
      // An end block flagged ZeroTailOk passes a CRC mismatch if the 7 raw bytes before the
      // current position are all zero.
      if (base.type == uint8(BlockType::End) && (endHeader.flags & EndFlags::ZeroTailOk)) {
        // The last block's padding may be all there is of it.
        int64 here = Tell();
        accept = here >= 7;
        if (accept) {
          Seek(here - 7, kSeekSet);
          for (int i = 0; i < 7; i++) {
            if (ReadByte() != 0) accept = false;
          }
          Seek(here, kSeekSet);
        }
      }
      // Closing here is why CheckArchive returns IsOpen(), and why callers must not assume the
      // file stays open.
      if (!accept) {
        ShowError(name, LoadText(kMsgEncryptedCrc), name);
        Close();
        headerBroken = true;
        ErrorReporter::SetCode(ExitCode::BadChecksum);
        return 0;
      }
    }
  }
  // Keeps every step moving forward, so FindBlock and FindSubBlock cannot loop on one position.
  if (nextBlock <= blockStart) {
    ReportBrokenHeader();
    return 0;
  }
  return int32(hb.total);
}

void ArchiveReader::SkipBlock() {
  // A lying size can point past what the system can seek to; that is the
  // end of the data (the next ReadBlock reports it), not a fatal seek error.
  if (!TrySeek(nextBlock, kSeekSet)) Seek(0, kSeekEnd);
}

// Stops at the end block unless that is the type sought. KeepAlive runs once every 128 blocks
// during long scans.
int32 ArchiveReader::FindBlock(uint8 type) {
  for (uint32 count = 1;; count++) {
    int32 size = ReadBlock();
    if (size == 0) return 0;
    if (lastBlockType == type) return size;
    if (type != uint8(BlockType::End) && lastBlockType == uint8(BlockType::End)) return 0;
    if (count % 128 == 0) KeepAlive();
    SkipBlock();
  }
}

int32 ArchiveReader::FindSubBlock(const char* subName) {
  for (;;) {
    int32 size = ReadBlock();
    if (size == 0 || lastBlockType == uint8(BlockType::End)) return 0;
    if (lastBlockType == uint8(BlockType::Sub) && StringsEqual(subHeader.name, subName) == 0)
      return size;
    SkipBlock();
  }
}

void ArchiveReader::NormalizeAttributes() {
  // For hosts without DOS attributes, only the directory/archive distinction is kept.
  if (fileHeader.hostOs > kHostLastWithDosAttributes)
    fileHeader.attributes = IsDirectory() ? kAttrDirectory : kAttrArchive;
}

// With `file` null the data lands in `out`, up to kMaxSubBlockInMemory; otherwise the pipe's
// source is given `file`. Returns false on a bad header CRC, an unsupported method or version, a
// missing password or a data CRC mismatch.
bool ArchiveReader::ReadSubBlockData(GrowArray<uint8>* out, DiskFile* file) {
  const FileHeader& h = subHeader;
  if (computedHeaderCrc != h.crc) {
    ShowError(name, LoadText(kMsgSubBlockHeader));
    ErrorReporter::SetCode(ExitCode::BadChecksum);
    return false;
  }
  if (h.method < kMethodStore || h.method > kMethodBest || h.version > kVersionCurrent ||
      (!file && h.unpackedLow > kMaxSubBlockInMemory)) {
    ShowError(name, LoadText(kMsgSubBlockMethod));
    return false;
  }
  // An empty block that does not continue in the next volume succeeds with `out` untouched.
  if (h.packedLow == 0 && !(h.flags & FileFlags::SplitAfter)) return true;

  subBlockPipe.Reset();
  if (!file) {
    out->size = 0;
    out->Add(h.unpackedLow);
    subBlockPipe.SetMemoryTarget(out->data, h.unpackedLow);
  }
  if (h.flags & FileFlags::Encrypted) {
    if (!options->password[0]) {
      if (out) out->Free();
      return false;
    }
    subBlockPipe.SetDecryption(h.version, options->password,
                               (h.flags & FileFlags::Salt) ? h.salt : nullptr);
  }
  subBlockPipe.packedLeft = h.packedLow;
  subBlockPipe.progressEnabled = false;
  subBlockPipe.SetSource(this, file);
  subBlockPipe.continueInNextVolume = (h.flags & FileFlags::SplitAfter) != 0;
  subBlockPipe.crcHeader = &subHeader;
  if (h.method == kMethodStore) {
    subBlockPipe.CopyStored(h.unpackedLow);
  } else {
    // Only compressed data needs a decoder (and its 4 MiB window).
    Decompressor* decompressor = new Decompressor(&subBlockPipe);
    decompressor->SetWindow(nullptr);
    decompressor->destSize = h.unpackedLow;
    decompressor->Decompress(h.version, false);
    delete decompressor;
  }
  // The pipe keeps the running CRC inverted, so it is complemented before comparing.
  if (~subBlockPipe.unpackedCrc != h.fileCrc) {
    ShowError(name, LoadText(kMsgSubBlockCrc), h.name);
    ErrorReporter::SetCode(ExitCode::BadChecksum);
    if (out) out->Free();
    return false;
  }
  return true;
}

bool ArchiveReader::FetchComment(GrowArray<uint8>& text) {
  if (!hasComment) return false;
  FilePositionGuard guard(*this);
  bool result = false;
  // Old-form comments sit at a fixed offset after the marker and main header.
  if (mainHeader.flags & MainFlags::Comment) {
    // Old-form comment inside the main header: its data is not decoded.
    Seek(int64(archiveStart) + kMarkerSize + kMainHeaderSize, kSeekSet);
    ReadBlock();
    if (text.size) {
      // Terminated for OemToAnsi, which converts in place. size is then reset to the string
      // length, without the terminator.
      text.Push(0);
      OemToAnsi(reinterpret_cast<char*>(text.data), reinterpret_cast<char*>(text.data));
      text.size = StrLength(reinterpret_cast<char*>(text.data));
    }
    result = text.size > 0;
  } else {
    Seek(int64(archiveStart) + kMarkerSize + mainHeader.size, kSeekSet);
    if (FindSubBlock(kSubComment)) result = ReadCommentText(text);
  }
  return result;
}

bool ArchiveReader::ReadCommentText(GrowArray<uint8>& text) {
  bool unicode = (subHeader.attributes & kCommentAttrUtf16) != 0;
  if (!ReadSubBlockData(&text, nullptr)) return false;
  if (!unicode) return text.size > 0;
  // An odd trailing byte is dropped.
  size_t units = text.size / 2;
  char16_t* wide = static_cast<char16_t*>(AllocOrDie((units + 1) * sizeof(char16_t)));
  BytesLEToWide(text.data, wide, units);
  wide[units] = 0;
  // Up to 3 bytes per unit (UTF-8 on Linux; at most 2 in the ANSI pages).
  size_t room = units * 3 + 1;
  text.size = 0;
  text.Add(room);
  if (!WideToAnsi(wide, reinterpret_cast<char*>(text.data), room)) text.data[0] = 0;
  text.data[room - 1] = 0;
  text.size = StrLength(reinterpret_cast<char*>(text.data));
  FreeBlock(wide);
  return text.size > 0;
}

// Returns the comment length and a copy the caller releases with FreeBlock. Returns 0 with
// *comment null when there is no comment or the archive does not open.
int32 ReadArchiveComment(const char* archive, char** comment) {
  *comment = nullptr;
  ArchiveReader reader(nullptr);
  if (!reader.OpenArchive(archive, nullptr)) return 0;
  GrowArray<uint8> text;
  if (!reader.FetchComment(text) || text.size == 0) return 0;
  char* copy = static_cast<char*>(AllocOrDie(text.size + 1));
  memcpy(copy, text.data, text.size);
  copy[text.size] = 0;
  *comment = copy;
  return int32(text.size);
}
