// Byte layout of the archive container: marker, block types, flag bits and
// fixed sizes. Shared by the reader (archive/, extract/) and the builder's
// writer (pack/). All integers are little-endian.
//
// Archive:   [anything] marker  main-header  block  block ... end-block
//
// Base header, the first 7 bytes of every block:
//   +0 u16 header CRC (low 16 bits of CRC-32 over bytes 2..end of header)
//   +2 u8  block type
//   +3 u16 flags (meaning depends on the type)
//   +5 u16 header size, these 7 bytes included (>= 7)
//
// Main header (type Main), 13 bytes: base, u16 reserved, u32 reserved.
//
// File header (type File) and sub-block (type Sub):
//   +7  u32 packed size low        +11 u32 unpacked size low
//   +15 u8  host system            +16 u32 CRC-32 of the unpacked data
//   +20 u32 DOS date-time          +24 u8  version needed (20, 29)
//   +25 u8  method '0'..'5'        +26 u16 name size
//   +28 u32 attributes
//   +32 u32 packed high, +36 u32 unpacked high     (FileFlags::LargeSizes)
//   name[name size]
//   extra area                                      (sub-blocks only)
//   u8 salt[8]                                      (FileFlags::Salt)
//   extended time                                   (FileFlags::ExtTime)
//   the data area (packed size bytes) follows the header.
//
// End block (type End): base, u32 (EndFlags::DataCrc), u16 (EndFlags::VolumeNumber).
//
// Encrypted headers (MainFlags::EncryptedHeaders): every block from
// archive start + kEncryptedHeadersFrom on is stored as salt[8], the header
// AES-128-CBC encrypted and zero padded to a multiple of 16 (at least 16),
// then the data area unpadded.
#pragma once

#include "base/base.h"

constexpr uint32 kMarkerSize = 7;
constexpr uint8 kMarker[kMarkerSize] = {'V', 'y', 'x', '!', 0x1A, 0x07, 0x00};
// The module searches its own file for the first marker, so its image must not
// hold these 7 bytes anywhere: code that ends up in the module compares against
// this run-time copy instead of kMarker (kept for the builder and the tests).
void LoadMarker(uint8 out[kMarkerSize]);

constexpr uint32 kBaseHeaderSize = 7;
constexpr uint32 kMainHeaderSize = 13;
constexpr uint32 kFileHeaderFixedSize = 32;  // up to and including attributes
constexpr uint32 kLargeSizesSize = 8;        // the two high 32-bit halves
constexpr uint32 kSaltSize = 8;
constexpr uint32 kOldCommentReadSize = 13;   // bytes read of a type 0x75 block
constexpr uint32 kMaxHeaderSize = 0xFFFF;

// First offset (relative to the marker) whose blocks are encrypted when the
// main header says so: marker + main header.
constexpr uint32 kEncryptedHeadersFrom = kMarkerSize + kMainHeaderSize;
constexpr uint32 kCipherBlock = 16;

// The marker must lie inside the first kMarkerSearchSize + kMarkerSize bytes:
// after the first 7 bytes the reader scans one buffer of this many bytes.
constexpr uint32 kMarkerSearchBuffer = 0x40000;
constexpr uint32 kMarkerSearchSize = kMarkerSearchBuffer - 16;  // 262,128

// Name field limits: at most this many bytes of a name field are consumed,
// and the 8-bit name keeps the first kNameKept of them.
constexpr uint32 kNameFieldMax = 4095;
constexpr uint32 kNameKept = 1023;
constexpr uint32 kWideNameMax = 1024;  // UTF-16 units, terminator included

constexpr uint32 kUnknownUnpackedLow = 0xFFFFFFFF;  // without LargeSizes
constexpr uint32 kUnknownSizeHigh = 0x7FFFFFFF;      // what it stands for

enum class BlockType : uint8 {
  Main = 0x73,
  File = 0x74,
  OldComment = 0x75,
  SealA = 0x76,
  SealB = 0x79,
  Sub = 0x7A,
  End = 0x7B,
};

// Blocks of other types carry a u32 data size at +7 when this flag is set.
constexpr uint16 kBlockHasData = 0x8000;

namespace MainFlags {
constexpr uint16 Volume = 0x0001;
constexpr uint16 Comment = 0x0002;  // old-form comment inside the main header
constexpr uint16 Locked = 0x0004;
constexpr uint16 Solid = 0x0008;
constexpr uint16 NumberedVolumes = 0x0010;
constexpr uint16 Reserved40 = 0x0040;
constexpr uint16 EncryptedHeaders = 0x0080;
constexpr uint16 FirstVolume = 0x0100;
}  // namespace MainFlags

namespace FileFlags {
constexpr uint16 SplitBefore = 0x0001;  // continues from the previous volume
constexpr uint16 SplitAfter = 0x0002;   // continues in the next volume
constexpr uint16 Encrypted = 0x0004;
constexpr uint16 CrcListedFields = 0x0008;  // header CRC stops after the fields
constexpr uint16 Solid = 0x0010;
constexpr uint16 WindowMask = 0x00E0;
constexpr uint16 Directory = 0x00E0;  // window class with all three bits set
constexpr uint16 LargeSizes = 0x0100;
constexpr uint16 UnicodeName = 0x0200;
constexpr uint16 Salt = 0x0400;
constexpr uint16 VersionSuffix = 0x0800;
constexpr uint16 ExtTime = 0x1000;
constexpr uint16 HasData = 0x8000;
}  // namespace FileFlags

namespace EndFlags {
constexpr uint16 NextVolume = 0x0001;
constexpr uint16 DataCrc = 0x0002;       // u32 follows
constexpr uint16 ZeroTailOk = 0x0004;    // encrypted: zero tail excuses the CRC
constexpr uint16 VolumeNumber = 0x0008;  // u16 follows
}  // namespace EndFlags

// Host system byte: 0..2 carry DOS/Windows attributes.
constexpr uint8 kHostMsDos = 0;
constexpr uint8 kHostOs2 = 1;
constexpr uint8 kHostWin32 = 2;
constexpr uint8 kHostUnix = 3;
constexpr uint8 kHostLastWithDosAttributes = 2;

constexpr uint8 kMethodStore = '0';
constexpr uint8 kMethodBest = '5';
constexpr uint8 kVersionCurrent = 29;  // the only compressed version decoded
constexpr uint8 kVersionSplitCrc = 20;  // split parts carry a packed-data CRC

constexpr uint32 kAttrReadOnly = 0x01;
constexpr uint32 kAttrHidden = 0x02;
constexpr uint32 kAttrSystem = 0x04;
constexpr uint32 kAttrVolumeLabel = 0x08;
constexpr uint32 kAttrDirectory = 0x10;
constexpr uint32 kAttrArchive = 0x20;

// Sub-block names (compared exactly).
constexpr char kSubComment[] = "CMT";
constexpr char kSubSecurity[] = "ACL";
constexpr char kSubStream[] = "STM";
constexpr char kSubSeal[] = "AV";
constexpr char kSubRecovery[] = "RR";
constexpr uint32 kCommentAttrUtf16 = 0x01;  // CMT attribute: text is UTF-16LE

// Extended time: a u16 descriptor, four 4-bit groups from the top
// (modification, creation, access, archive). Per group:
//   bit 3 present, bit 2 add one second, bits 0-1 count of fraction bytes.
// Every time but the modification time then has a u32 DOS time, and each
// has `count` bytes: the top bytes of a 24-bit fraction in 100 ns units.
constexpr uint32 kExtTimePresent = 0x8;
constexpr uint32 kExtTimePlusOne = 0x4;
constexpr uint32 kExtTimeCountMask = 0x3;

static_assert(kEncryptedHeadersFrom == 20, "marker and main header are 20 bytes");
static_assert(kMarkerSearchSize == 262128, "search window");

