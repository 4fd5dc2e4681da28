// Records of the archive's block headers as the reader fills them, and the
// pure parsers that fill them from the bytes of one header. The parsers
// never read outside the bytes they are given (see HeaderCursor).
#pragma once

#include "archive/format.h"
#include "base/base.h"
#include "platform/fs.h"
#include "platform/grow_array.h"
#include "platform/strings.h"

struct BaseHeader {
  uint16 crc = 0;
  uint8 type = 0;
  uint16 flags = 0;
  uint16 size = 0;
};

struct MainHeader {
  uint16 crc = 0;
  uint8 type = uint8(BlockType::Main);
  uint16 flags = 0;
  uint16 size = kMainHeaderSize;
  uint16 reserved1 = 0;
  uint32 reserved2 = 0;
};

// File header (type File) or sub-block (type Sub).
struct FileHeader {
  uint16 crc = 0;
  uint8 type = 0;
  uint16 flags = 0;
  uint16 size = 0;
  uint32 packedLow = 0;
  uint32 unpackedLow = 0;
  uint8 hostOs = 0;
  uint32 fileCrc = 0;
  uint32 dosTime = 0;
  uint8 version = 0;
  uint8 method = 0;
  uint16 nameSize = 0;
  uint32 attributes = 0;
  uint32 packedHigh = 0;
  uint32 unpackedHigh = 0;
  uint64 packedSize = 0;
  uint64 unpackedSize = 0;
  char name[kNameSize];          // OEM code page, "\" separators
  char16_t wideName[kNameSize];  // empty without FileFlags::UnicodeName
  GrowArray<uint8> extra;        // sub-blocks only
  uint8 salt[kSaltSize];
  FileStamp modified;
  FileStamp created;
  FileStamp accessed;
  FileStamp archived;

  FileHeader() {
    name[0] = 0;
    wideName[0] = 0;
    memset(salt, 0, sizeof salt);
  }
  bool Has(uint16 flag) const { return (flags & flag) != 0; }
  bool IsDirectory() const { return (flags & FileFlags::WindowMask) == FileFlags::Directory; }
};

struct EndHeader {
  uint16 crc = 0;
  uint8 type = uint8(BlockType::End);
  uint16 flags = 0;
  uint16 size = 0;
  uint32 dataCrc = 0;
  uint16 volumeNumber = 0;
};

// Bounded field reads over the bytes of one header. A read past `size`
// yields zeros and marks the cursor overrun; callers decide whether that
// makes the header broken (file, main and end headers) or whether the
// missing bytes count as zero (sub-blocks, whose extra-area size formula
// counts optional fields twice).
class HeaderCursor {
 public:
  HeaderCursor(const uint8* data, uint32 size) : data_(data), size_(size) {}
  uint8 U8();
  uint16 U16();
  uint32 U32();
  // Copies n bytes (zeros beyond the end) into dst; dst may be null to skip.
  void Bytes(uint8* dst, uint32 n);
  uint32 Pos() const { return pos_; }
  uint32 Size() const { return size_; }
  uint32 Left() const { return pos_ < size_ ? size_ - pos_ : 0; }
  bool Overrun() const { return overrun_; }
  const uint8* Data() const { return data_; }

 private:
  const uint8* data_;
  uint32 size_;
  uint32 pos_ = 0;
  bool overrun_ = false;
};

BaseHeader ParseBaseHeader(HeaderCursor& c);
void ParseMainHeader(HeaderCursor& c, const BaseHeader& base, MainHeader* h);
void ParseEndHeader(HeaderCursor& c, const BaseHeader& base, EndHeader* h);
// File header or sub-block: every field, the name (with its Unicode form for
// file headers), the extra area (sub-blocks), the file-header fix-ups, the
// salt and the extended time. The cursor position afterwards is the end of
// the listed fields (what the CRC covers with FileFlags::CrcListedFields).
void ParseFileHeader(HeaderCursor& c, const BaseHeader& base, FileHeader* h);
// Extended time record into h's four stamps (modified starts from the DOS
// field).
void ParseExtendedTime(HeaderCursor& c, FileHeader* h);

// What a block header says beyond its record.
struct BlockFields {
  bool broken = false;       // a field the block needs lies past its bytes
  bool crcMismatch = false;  // file and sub-block headers: the stored CRC is wrong
  uint64 dataSize = 0;       // bytes of data after the header
};
// The fields after the base header (the cursor stands right after it, over
// the whole header) into the record that base.type selects; types without a
// record contribute only their data size. The reader on top decides what a
// broken header or a wrong CRC means for the run.
BlockFields ParseBlockFields(HeaderCursor& c, const BaseHeader& base, MainHeader* main,
                             FileHeader* file, FileHeader* sub, EndHeader* end);

// Compact Unicode name decoding: `enc`/`encSize` the encoded bytes after the
// 8-bit name's zero byte, `name`/`nameSize` the 8-bit name (bytes beyond it
// count as 0), at most `max` units written to `out`, terminator included.
// Stops early when a step needs more encoded bytes than remain.
void DecodeUnicodeName(const uint8* enc, uint32 encSize, const uint8* name, uint32 nameSize,
                       char16_t* out, uint32 max);

// Low 16 bits of the CRC-32 of header bytes [2, end); 0 when end < 3.
uint16 HeaderCrc16(const uint8* header, uint32 end);
