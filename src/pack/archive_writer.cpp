/*
 * Writes an archive as a chain of sealed blocks into temporary files, one per volume, and renames
 * them into place only when Finish succeeds. Create opens the first volume, and OpenVolume writes
 * the optional module, the marker and the main header. AddComment and AddEntry append blocks
 * through WriteBlock, which seals each header with its size and CRC and, when headers are
 * encrypted, writes it behind a salt in whole cipher blocks. With a volume size set, AddEntry cuts
 * entry data into parts, and NextVolume closes the current file with an end block and opens the
 * next. The counters written and volumeUsed, the shared salt and the one cipher are shared by all
 * of these, and AddComment is refused once any AddEntry call has run.
 */
#include "pack/archive_writer.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>

#include "archive/format.h"
#include "crypt/crc32.h"
#include "pack/name_encoder.h"
#include "pack/pe_module.h"

namespace {

// Little-endian header assembly.
class HeaderBytes {
 public:
  // Starts a header: CRC and size are filled in by SealHeader.
  HeaderBytes(std::vector<uint8>* out, BlockType type, uint16 flags) : b(out) {
    // Clears the buffer and lays down the common prefix: a CRC placeholder at 0, the type at 2,
    // the flags at 3 and 4 and a size placeholder at 5 and 6, so each header's own fields start at
    // offset 7.
    b->clear();
    U16(0);
    U8(static_cast<uint8>(type));
    U16(flags);
    U16(0);
  }
  void U8(uint8 v) { b->push_back(v); }
  // Low byte first: U16(0x1234) appends 0x34 then 0x12, and U32 chains two U16 calls the same way.
  void U16(uint16 v) {
    U8(static_cast<uint8>(v));
    U8(static_cast<uint8>(v >> 8));
  }
  void U32(uint32 v) {
    U16(static_cast<uint16>(v));
    U16(static_cast<uint16>(v >> 16));
  }
  void Bytes(const void* p, size_t n) {
    const uint8* s = static_cast<const uint8*>(p);
    b->insert(b->end(), s, s + n);
  }

 private:
  std::vector<uint8>* b;
};

// Size at +5, then the CRC over bytes 2..end at +0.
void SealHeader(std::vector<uint8>& h) {
  // Must run after the last field is appended, because both stored values depend on the whole
  // buffer. The size fits 16 bits only for headers up to 65535 bytes, which AddEntry checks
  // against kMaxHeaderSize. The CRC skips its own two bytes and keeps only the low half of the
  // CRC-32.
  StoreLE16(h.data() + 5, static_cast<uint16>(h.size()));
  const uint32 crc = Crc32Update(0xFFFFFFFFu, h.data() + 2, h.size() - 2) ^ 0xFFFFFFFFu;
  StoreLE16(h.data(), static_cast<uint16>(crc));
}

std::string ErrnoText(const std::string& what, const std::string& path) {
  // Reads errno when called, so the text must be built before any other call can change errno.
  return what + " " + path + ": " + std::strerror(errno);
}

}  // namespace

// Packs local time into the DOS layout: year minus 1980 in bits 25-31, month in 21-24, day in
// 16-20, hour in 11-15, minute in 5-10 and halved seconds in 0-4. Example: 14:30:45 stores hour
// 14, minute 30 and seconds field 22, and sets *oddSecond because 45 is odd.
uint32 DosTimeFromUnix(int64 seconds, bool* oddSecond) {
  time_t t = static_cast<time_t>(seconds);
  struct tm tm;
  // A failed conversion or a year before 1980 gives the earliest value, with no odd second.
  if (localtime_r(&t, &tm) == nullptr || tm.tm_year < 80) {
    *oddSecond = false;
    return (1u << 21) | (1u << 16);  // 1980-01-01 00:00:00
  }
  // Years past 2107 do not fit the seven year bits, so the latest value, 2107-12-31 23:59:58, is
  // returned.
  if (tm.tm_year > 80 + 127) {
    *oddSecond = false;
    return (127u << 25) | (12u << 21) | (31u << 16) | (23u << 11) | (59u << 5) | 29u;
  }
  // A second of 60 is clamped so the halved field stays below 30.
  const int sec = tm.tm_sec > 59 ? 59 : tm.tm_sec;  // leap second
  *oddSecond = (sec & 1) != 0;
  return (static_cast<uint32>(tm.tm_year - 80) << 25) | (static_cast<uint32>(tm.tm_mon + 1) << 21) |
         (static_cast<uint32>(tm.tm_mday) << 16) | (static_cast<uint32>(tm.tm_hour) << 11) |
         (static_cast<uint32>(tm.tm_min) << 5) | static_cast<uint32>(sec / 2);
}

// Extended time with the modification time only:
//   u16 descriptor: bits 12-15 = 8 (present) | 4 (one second more) | count
//   count bytes: the top bytes of the 24-bit fraction (100 ns units), the
//   lowest stored byte first; trailing zero bytes of the fraction are left out.
std::vector<uint8> ExtendedModTime(bool oddSecond, uint32 nanos) {
  // The fraction counts 100 ns units below the second. Zero bytes are dropped from its least
  // significant end: for a fraction of 0x120000 both low bytes are zero, count falls from 3 to 1
  // and only 0x12 is stored.
  const uint32 fraction = (nanos / 100) & 0xFFFFFF;
  uint32 count = 3;
  while (count > 0 && ((fraction >> (8 * (3 - count))) & 0xFF) == 0) count--;
  // Nothing to add: the DOS value alone restores the time exactly.
  if (count == 0 && !oddSecond) return {};
  const uint32 group = kExtTimePresent | (oddSecond ? kExtTimePlusOne : 0) | count;
  std::vector<uint8> out;
  // The group sits in the descriptor's top four bits, and the descriptor is written low byte
  // first.
  const uint16 descriptor = static_cast<uint16>(group << 12);
  out.push_back(static_cast<uint8>(descriptor));
  out.push_back(static_cast<uint8>(descriptor >> 8));
  // Byte j comes from bit position 8*(j+3-count), so the kept bytes go out from the lowest kept
  // byte up to the top byte.
  for (uint32 j = 0; j < count; j++) out.push_back(static_cast<uint8>(fraction >> (8 * (j + 3 - count))));
  return out;
}

ArchiveWriter::ArchiveWriter(const WriterOptions& opts) : options(opts) {}

// Destruction without a successful Finish removes every temporary file still listed.
ArchiveWriter::~ArchiveWriter() { Abort(); }

bool ArchiveWriter::Create(const std::string& path, std::string* error) {
  // Restarts the volume list with the first final name; OpenVolume derives each later name from
  // the one before.
  finalPaths.assign(1, path);
  // Splitting needs nextVolumeName to name the following files, so this is checked before anything
  // is created.
  if (options.volumeSize != 0 && !options.nextVolumeName) {
    *error = "volumes need a naming rule";
    return false;
  }
  return OpenVolume(error);
}

// Volume file: [module, first volume only] marker, main header, blocks, end.
bool ArchiveWriter::OpenVolume(std::string* error) {
  // No temporary file yet means this is the first volume, the only one that gets the module and
  // the FirstVolume flag.
  const bool first = tempPaths.empty();
  if (!first) {
    const std::string next = options.nextVolumeName(finalPaths.back());
    // A naming rule that returns a name already used would make a later rename overwrite an
    // earlier volume, so the chain stops with an error.
    for (const std::string& p : finalPaths) {
      if (p == next) {
        *error = "too many volumes: the name " + next + " comes round again";
        return false;
      }
    }
    finalPaths.push_back(next);
  }
  // A unique temporary name beside the volume, so that two runs never
  // write into each other's file.
  std::string temp = finalPaths.back() + ".vyxtmpXXXXXX";
  // mkstemp replaces the six X characters in place and creates the file readable and writable by
  // its owner only.
  const int fd = mkstemp(&temp[0]);
  if (fd < 0) {
    *error = ErrnoText("cannot create", finalPaths.back());
    return false;
  }
  // umask can only be read by setting it, so it is set to zero and put back at once.
  const mode_t mask = umask(0);
  umask(mask);
  // The file gets the permissions a plain creation would give under the umask, with execute bits
  // only when the first volume starts with the module.
  const mode_t mode = (first && !options.module.empty() ? 0777 : 0666) & ~mask;  // an installer runs
  fchmod(fd, mode);
  out = fdopen(fd, "wb");
  // On fdopen failure the descriptor and the file are released here, because the path is not yet
  // in tempPaths for Abort to find.
  if (out == nullptr) {
    close(fd);
    std::remove(temp.c_str());
    *error = ErrnoText("cannot create", finalPaths.back());
    return false;
  }
  tempPaths.push_back(temp);
  // volumeUsed counts the whole file including the module, while written is reset after the module
  // so it counts from the marker.
  volumeUsed = 0;
  if (first && !options.module.empty() && !WriteRaw(options.module.data(), options.module.size(), error)) {
    return false;
  }
  written = 0;
  if (!WriteRaw(kMarker, kMarkerSize, error)) return false;

  uint16 flags = 0;
  if (options.solid) flags |= MainFlags::Solid;
  if (options.encryptHeaders) flags |= MainFlags::EncryptedHeaders;
  // Each volume of a split archive gets Volume; only the first also gets FirstVolume.
  if (options.volumeSize != 0) flags |= MainFlags::Volume | (first ? MainFlags::FirstVolume : 0);
  std::vector<uint8> h;
  HeaderBytes hb(&h, BlockType::Main, flags);
  hb.U16(0);  // reserved
  hb.U32(0);  // reserved
  return WriteBlock(h, nullptr, nullptr, 0, error);
}

bool ArchiveWriter::CloseVolume(bool more, std::string* error) {
  std::vector<uint8> h;
  // The end block's flag tells the reader whether another volume follows.
  HeaderBytes hb(&h, BlockType::End, more ? EndFlags::NextVolume : 0);
  if (!WriteBlock(h, nullptr, nullptr, 0, error)) return false;
  // Flush and close are both attempted and out is cleared either way, so Abort never closes this
  // stream again.
  const bool flushed = std::fflush(out) == 0;
  const bool closed = std::fclose(out) == 0;
  out = nullptr;
  if (!flushed || !closed) {
    *error = ErrnoText("cannot write", tempPaths.back());
    return false;
  }
  return true;
}

// Short-circuits: a failed close opens no further volume.
bool ArchiveWriter::NextVolume(std::string* error) { return CloseVolume(true, error) && OpenVolume(error); }

size_t ArchiveWriter::StoredHeaderSize(size_t size) const {
  // Encrypted headers take a salt plus the header padded to cipher blocks; plain headers take just
  // their own size.
  return options.encryptHeaders ? kPackSaltSize + PaddedHeaderSize(size) : size;
}

bool ArchiveWriter::WriteRaw(const void* data, size_t size, std::string* error) {
  // A zero size writes nothing, so data may be null, as for blocks without a data area.
  if (size != 0 && std::fwrite(data, 1, size, out) != size) {
    *error = ErrnoText("cannot write", tempPaths.back());
    return false;
  }
  // Both counters grow by what was written; AddComment and AddEntry use volumeUsed to decide
  // whether a block still fits.
  written += size;
  volumeUsed += size;
  return true;
}

bool ArchiveWriter::WriteBlock(std::vector<uint8>& header, const uint8* salt, const uint8* data,
                               size_t size, std::string* error) {
  // Sealing comes first, so the CRC covers the plain header even when it is then encrypted.
  SealHeader(header);
  // Headers starting below kEncryptedHeadersFrom bytes past the marker are written plain.
  if (options.encryptHeaders && written >= kEncryptedHeadersFrom) {
    // salt[8] | header, zero padded to whole cipher blocks, encrypted.
    // Blocks without data of their own (folders, the end block) share one
    // salt per archive: each new salt costs the extractor a key derivation,
    // and a header's first cipher block already differs through its CRC.
    if (salt == nullptr) {
      if (!hasSharedSalt) {
        if (!RandomSalt(sharedSalt)) {
          *error = "no random source for the salt";
          return false;
        }
        hasSharedSalt = true;
      }
      salt = sharedSalt;
    }
    // The cipher is started again with this block's salt for each encrypted header.
    if (!cipher.Start(options.password, salt)) {
      *error = "the password cannot be used: at most 127 bytes";
      return false;
    }
    // Only the padded copy is encrypted; the caller's buffer keeps the sealed plain header.
    std::vector<uint8> sealed(header);
    sealed.resize(PaddedHeaderSize(header.size()), 0);
    cipher.Encrypt(sealed.data(), sealed.size());
    if (!WriteRaw(salt, kPackSaltSize, error) || !WriteRaw(sealed.data(), sealed.size(), error)) return false;
  } else if (!WriteRaw(header.data(), header.size(), error)) {
    return false;
  }
  // The data area is written as given; encrypted entries arrive here already encrypted by
  // EncryptData.
  return WriteRaw(data, size, error);
}

// A fresh salt, then the data zero padded to whole cipher blocks and
// encrypted in place.
bool ArchiveWriter::EncryptData(std::vector<uint8>* data, uint8* salt, std::string* error) {
  // Each encrypted data area gets its own salt; the caller stores it in the header and passes it
  // to WriteBlock, so that block's header is encrypted with the same salt.
  if (!RandomSalt(salt)) {
    *error = "no random source for the salt";
    return false;
  }
  if (!cipher.Start(options.password, salt)) {
    *error = "the password cannot be used: at most 127 bytes";
    return false;
  }
  data->resize(PaddedDataSize(data->size()), 0);
  cipher.Encrypt(data->data(), data->size());
  return true;
}

bool ArchiveWriter::AddComment(const std::vector<uint8>& text, bool utf16, const PackedData& packed,
                               std::string* error) {
  // The comment must directly follow the main header; any AddEntry call, even a failed one, rules
  // it out.
  if (entriesStarted) {
    *error = "the comment must precede the entries";
    return false;
  }
  // The comment is encrypted only when headers are; a password alone leaves it plain.
  const bool encrypt = options.encryptHeaders && !options.password.empty();
  uint8 salt[kPackSaltSize];
  std::vector<uint8> data(packed.data, packed.data + packed.size);
  if (encrypt && !EncryptData(&data, salt, error)) return false;
  // A comment is never split, so the current volume must hold its header (fixed part, name bytes
  // and salt), its data and the end block.
  if (options.volumeSize != 0 && volumeUsed + StoredHeaderSize(kFileHeaderFixedSize + 3 + kPackSaltSize) +
                                         data.size() + StoredHeaderSize(kBaseHeaderSize) > options.volumeSize) {
    *error = "the volume size leaves no room for the comment in the first volume";
    return false;
  }
  uint16 flags = FileFlags::HasData;
  if (encrypt) flags |= FileFlags::Encrypted | FileFlags::Salt;
  std::vector<uint8> h;
  HeaderBytes hb(&h, BlockType::Sub, flags);
  hb.U32(static_cast<uint32>(data.size()));
  hb.U32(static_cast<uint32>(text.size()));
  hb.U8(kHostWin32);
  // The CRC and the unpacked size are those of the text, while the packed size is that of the
  // stored data.
  hb.U32(Crc32Update(0xFFFFFFFFu, text.data(), text.size()) ^ 0xFFFFFFFFu);
  hb.U32(0);  // DOS time: none
  // Encryption forces kVersionCurrent, as in AddEntry.
  hb.U8(encrypt ? kVersionCurrent : packed.version);
  hb.U8(packed.method);
  hb.U16(static_cast<uint16>(sizeof(kSubComment) - 1));
  hb.U32(utf16 ? kCommentAttrUtf16 : 0);
  hb.Bytes(kSubComment, sizeof(kSubComment) - 1);
  // The salt is written into the header and also passed to WriteBlock for the header's own
  // encryption.
  if (encrypt) hb.Bytes(salt, kPackSaltSize);
  return WriteBlock(h, encrypt ? salt : nullptr, data.data(), data.size(), error);
}

bool ArchiveWriter::AddEntry(const EntryMeta& meta, const uint8* unpacked, size_t unpackedSize,
                             const PackedData& packed, std::string* error) {
  // Set before any check, so even a failed entry stops a later AddComment.
  entriesStarted = true;
  StoredName name;
  if (!MakeStoredName(meta.name, &name)) {
    *error = "name cannot be stored (not UTF-8 or too long): " + meta.name;
    return false;
  }
  // Directories carry no data and are never encrypted.
  const bool encrypt = !options.password.empty() && !meta.isDirectory;
  uint8 salt[kPackSaltSize];
  std::vector<uint8> cipherData;
  const uint8* data = packed.data;
  size_t dataSize = meta.isDirectory ? 0 : packed.size;
  if (encrypt) {
    cipherData.assign(packed.data, packed.data + packed.size);
    if (!EncryptData(&cipherData, salt, error)) return false;
    data = cipherData.data();
    dataSize = cipherData.size();
  }

  bool oddSecond = false;
  const uint32 dosTime = DosTimeFromUnix(meta.mtimeSeconds, &oddSecond);
  const std::vector<uint8> extTime = ExtendedModTime(oddSecond, meta.mtimeNanos);
  const uint64 packedSize = dataSize;
  const uint64 unpacked64 = meta.isDirectory ? 0 : unpackedSize;
  // Sizes needing more than 32 bits add high halves to the header; an unpacked size of exactly
  // 0xFFFFFFFF also counts as large.
  const bool large = (packedSize >> 32) != 0 || unpacked64 >= 0xFFFFFFFFull;

  uint16 flags = FileFlags::HasData;
  if (meta.isDirectory) flags |= FileFlags::Directory;
  else flags |= packed.windowBits & FileFlags::WindowMask;
  if (packed.solid && !meta.isDirectory) flags |= FileFlags::Solid;
  if (encrypt) flags |= FileFlags::Encrypted | FileFlags::Salt;
  if (name.hasUnicode) flags |= FileFlags::UnicodeName;
  if (!extTime.empty()) flags |= FileFlags::ExtTime;
  if (large) flags |= FileFlags::LargeSizes;

  // Directories store CRC 0; files store the CRC-32 of their unpacked bytes.
  const uint32 crc =
      meta.isDirectory ? 0 : Crc32Update(0xFFFFFFFFu, unpacked, unpackedSize) ^ 0xFFFFFFFFu;
  uint8 version = meta.isDirectory ? 20 : packed.version;
  if (encrypt) version = kVersionCurrent;  // older versions set up no key

  // The header of one part; parts differ in flags, packed size and CRC.
  std::vector<uint8> h;
  // Every field has a fixed width, so the header has the same size for every part whatever size
  // and CRC it holds, which lets one build measure all of them.
  auto buildHeader = [&](uint16 partFlags, uint64 partSize, uint32 partCrc) {
    HeaderBytes hb(&h, BlockType::File, partFlags);
    hb.U32(static_cast<uint32>(partSize));
    hb.U32(static_cast<uint32>(unpacked64));
    hb.U8(kHostWin32);
    hb.U32(partCrc);
    hb.U32(dosTime);
    hb.U8(version);
    hb.U8(meta.isDirectory ? kMethodStore : packed.method);
    hb.U16(static_cast<uint16>(name.field.size()));
    hb.U32(meta.attributes);
    if (large) {
      hb.U32(static_cast<uint32>(partSize >> 32));
      hb.U32(static_cast<uint32>(unpacked64 >> 32));
    }
    hb.Bytes(name.field.data(), name.field.size());
    if (encrypt) hb.Bytes(salt, kPackSaltSize);
    hb.Bytes(extTime.data(), extTime.size());
  };
  // This first build, with zero size and CRC, only measures the header.
  buildHeader(flags, 0, 0);
  if (h.size() > kMaxHeaderSize) {
    *error = "header too large: " + meta.name;
    return false;
  }
  if (options.volumeSize == 0) {
    buildHeader(flags, packedSize, crc);
    // Without volumes the whole data area follows one header.
    return WriteBlock(h, encrypt ? salt : nullptr, data, dataSize, error);
  }

  // Volumes: the data goes into parts, one header each. A part that
  // continues in the next volume carries the CRC of its own packed bytes,
  // the last part the CRC of the whole entry. Encrypted data is cut at
  // cipher blocks. A volume that cannot take the header and a little data
  // is closed first.
  constexpr uint64 kMinPart = 16;
  const uint64 headerCost = StoredHeaderSize(h.size());
  const uint64 endCost = StoredHeaderSize(kBaseHeaderSize);
  uint64 offset = 0;
  for (;;) {
    const uint64 remaining = packedSize - offset;
    // A volume must fit this part's header, the end block that closes the volume and at least 16
    // data bytes, or the whole rest when less remains.
    const uint64 need = volumeUsed + headerCost + endCost + std::min(remaining, kMinPart);
    if (need > options.volumeSize) {
      // When written equals kEncryptedHeadersFrom the entry fails here; any other full volume is
      // closed and the same offset is tried again in the next one.
      if (written == kEncryptedHeadersFrom) {
        *error = "the volume size is too small for the header of " + meta.name;
        return false;
      }
      if (!NextVolume(error)) return false;
      continue;
    }
    // The part takes all space left after its header and the end block. A continuing encrypted
    // part is rounded down to 16-byte cipher blocks: 1000 free bytes give 992. The fit check
    // leaves at least 16 bytes here, so a rounded part is never empty.
    uint64 part = std::min(remaining, options.volumeSize - volumeUsed - headerCost - endCost);
    if (part < remaining && encrypt) part &= ~uint64{15};
    uint16 partFlags = flags;
    if (offset != 0) partFlags |= FileFlags::SplitBefore;
    const bool more = part < remaining;
    if (more) partFlags |= FileFlags::SplitAfter;
    // A continuing part's CRC covers this part's stored bytes, which are encrypted bytes when the
    // entry is encrypted.
    const uint32 partCrc = more ? Crc32Update(0xFFFFFFFFu, data + offset, part) ^ 0xFFFFFFFFu : crc;
    buildHeader(partFlags, part, partCrc);
    if (!WriteBlock(h, encrypt ? salt : nullptr, data + offset, part, error)) return false;
    offset += part;
    // A directory or empty file has packedSize 0 and ends here after one header with no data.
    if (!more) return true;
    if (!NextVolume(error)) return false;
  }
}

bool ArchiveWriter::Finish(std::string* error) {
  // Catches a Finish after Finish or after a failed Create, when no volume is open.
  if (out == nullptr) {
    *error = "archive is not open";
    return false;
  }
  if (!CloseVolume(false, error)) return false;
  // The first volume holds the module, so it is reopened for FinishPeInstaller only after every
  // volume is closed.
  if (options.moduleChecksumOffset != 0) {
    FILE* first = std::fopen(tempPaths[0].c_str(), "r+b");
    const bool ok = first != nullptr && FinishPeInstaller(first, options.moduleChecksumOffset, error);
    // A failed reopen reports here, a FinishPeInstaller failure keeps its own message, and a
    // failing fclose is reported only when the fixup itself succeeded.
    if (first == nullptr) *error = ErrnoText("cannot reopen", tempPaths[0]);
    if (first != nullptr && std::fclose(first) != 0 && ok) {
      *error = ErrnoText("cannot write", tempPaths[0]);
      return false;
    }
    if (!ok) return false;
  }
  // Each renamed path is cleared so that Abort, run later by the destructor, leaves finished
  // volumes alone; after a failed rename it removes the volumes not yet renamed.
  for (size_t i = 0; i < tempPaths.size(); i++) {
    if (std::rename(tempPaths[i].c_str(), finalPaths[i].c_str()) != 0) {
      *error = ErrnoText("cannot rename to", finalPaths[i]);
      return false;
    }
    tempPaths[i].clear();
  }
  tempPaths.clear();
  return true;
}

// A second call does nothing, because both the stream and the path list are cleared.
void ArchiveWriter::Abort() {
  if (out != nullptr) {
    std::fclose(out);
    out = nullptr;
  }
  for (const std::string& t : tempPaths) {
    if (!t.empty()) std::remove(t.c_str());
  }
  tempPaths.clear();
}
// Describes only the volume currently open; false when none is open.
bool ArchiveWriter::OutputIdentity(uint64* device, uint64* inode) const {
  struct stat st;
  if (out == nullptr || fstat(fileno(out), &st) != 0) return false;
  *device = st.st_dev;
  *inode = st.st_ino;
  return true;
}
