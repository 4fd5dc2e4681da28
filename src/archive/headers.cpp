/*
 * Parses one block header's fields from a bounded byte range into the records declared in
 * headers.h. Every read goes through HeaderCursor, which zero-fills reads past the end and marks
 * an overrun instead of stopping, so each parser always runs to completion. ParseBlockFields
 * chooses the parser from the base type and then decides what the overrun means for that type.
 * File and sub-block headers go through ParseFileHeader, which calls DecodeUnicodeName and
 * ParseExtendedTime; their stored CRC is then checked with HeaderCrc16.
 */
#include "archive/headers.h"

#include "crypt/crc32.h"

uint8 HeaderCursor::U8() {
  uint8 v = 0;
  Bytes(&v, 1);
  return v;
}

uint16 HeaderCursor::U16() {
  uint8 b[2];
  Bytes(b, 2);
  return LoadLE16(b);
}

uint32 HeaderCursor::U32() {
  uint8 b[4];
  Bytes(b, 4);
  return LoadLE32(b);
}

void HeaderCursor::Bytes(uint8* dst, uint32 n) {
  uint32 have = Left();
  uint32 take = n < have ? n : have;
  // With a null dst nothing is written but the position still advances, which is how a field is
  // skipped.
  if (dst) {
    if (take) memcpy(dst, data_ + pos_, take);
    if (take < n) memset(dst + take, 0, n - take);
  }
  if (take < n) overrun_ = true;
  // The position saturates: it can pass the end (which is what marks the
  // overrun) but never wraps.
  pos_ = (n > 0xFFFFFFFFu - pos_) ? 0xFFFFFFFFu : pos_ + n;
}

BaseHeader ParseBaseHeader(HeaderCursor& c) {
  BaseHeader b;
  b.crc = c.U16();
  b.type = c.U8();
  b.flags = c.U16();
  b.size = c.U16();
  return b;
}

void ParseMainHeader(HeaderCursor& c, const BaseHeader& base, MainHeader* h) {
  h->crc = base.crc;
  h->type = base.type;
  h->flags = base.flags;
  h->size = base.size;
  h->reserved1 = c.U16();
  h->reserved2 = c.U32();
}

void ParseEndHeader(HeaderCursor& c, const BaseHeader& base, EndHeader* h) {
  h->crc = base.crc;
  h->type = base.type;
  h->flags = base.flags;
  h->size = base.size;
  h->dataCrc = 0;
  h->volumeNumber = 0;
  if (base.flags & EndFlags::DataCrc) h->dataCrc = c.U32();
  if (base.flags & EndFlags::VolumeNumber) h->volumeNumber = c.U16();
}

void DecodeUnicodeName(const uint8* enc, uint32 encSize, const uint8* name, uint32 nameSize,
                       char16_t* out, uint32 max) {
  if (max == 0) return;
  auto nameAt = [&](uint32 i) -> uint32 { return i < nameSize ? name[i] : 0; };
  uint32 o = 0;
  // No encoded bytes means there is no high byte to read, so the result is just the terminator.
  if (encSize == 0) {
    out[0] = 0;
    return;
  }
  // The first encoded byte is the high byte. Opcode 1 and the corrected runs use it as the upper 8
  // bits of each unit.
  uint32 high = enc[0];
  uint32 p = 1;
  uint32 flags = 0;
  int bits = 0;
  while (p < encSize && o < max) {
    // Each flags byte holds four 2-bit opcodes, read from the top. After four steps bits is 0 and
    // the next encoded byte becomes the new flags byte.
    if (bits == 0) {
      flags = enc[p++];
      bits = 8;
    }
    switch (flags >> 6) {
      case 0:
        if (p >= encSize) goto done;
        out[o++] = char16_t(enc[p++]);
        break;
      case 1:
        if (p >= encSize) goto done;
        out[o++] = char16_t(enc[p++] + (high << 8));
        break;
      case 2:
        if (encSize - p < 2) goto done;
        out[o++] = char16_t(enc[p] + (enc[p + 1] << 8));
        p += 2;
        break;
      default: {
        if (p >= encSize) goto done;
        uint32 len = enc[p++];
        // With bit 0x80 set, (len & 0x7F) + 2 units are built from the 8-bit name at the same
        // indices plus corr. For example, a len byte of 0x81 gives 3 units.
        if (len & 0x80) {
          if (p >= encSize) goto done;
          uint32 corr = enc[p++];
          for (len = (len & 0x7F) + 2; len > 0 && o < max; len--, o++)
            out[o] = char16_t(((nameAt(o) + corr) & 0xFF) + (high << 8));
        } else {
          // Without bit 0x80, len + 2 units are copied unchanged from the 8-bit name at the same
          // output positions.
          for (len += 2; len > 0 && o < max; len--, o++) out[o] = char16_t(nameAt(o));
        }
        break;
      }
    }
    flags = (flags << 2) & 0xFF;
    bits -= 2;
  }
done:
  // When the output is full (o == max), the last written unit is overwritten, so out always ends
  // with a zero.
  out[o < max ? o : max - 1] = 0;
}

void ParseExtendedTime(HeaderCursor& c, FileHeader* h) {
  uint32 desc = c.U16();
  FileStamp* stamps[4] = {&h->modified, &h->created, &h->accessed, &h->archived};
  for (int k = 0; k < 4; k++) {
    // Group k is nibble k counted from the top: k = 0 uses bits 12..15 and k = 3 uses bits 0..3.
    uint32 g = (desc >> (12 - 4 * k)) & 0xF;
    if (!(g & kExtTimePresent)) continue;
    FileStamp* t = stamps[k];
    if (k == 0) {
      // The modification time stores no DOS time of its own; it starts from the header's dosTime.
      t->SetFromDos(h->dosTime);
    } else {
      t->SetFromDos(c.U32());
    }
    if (g & kExtTimePlusOne) t->second++;
    uint32 count = g & kExtTimeCountMask;
    uint32 fraction = 0;
    // The bytes fill the top of a 24-bit value, lowest byte first. Count 1 puts its byte in bits
    // 16..23. Count 3 fills bits 0, 8 and 16 in that order.
    for (uint32 j = 0; j < count; j++) fraction |= uint32(c.U8()) << (8 * (j + 3 - count));
    t->subsecond = fraction;
  }
}

namespace {

// Turns "/" and "\" into "\" in an 8-bit name, walking it character by
// character so that a trail byte is left alone.
void UnifySeparators(char* name) {
  for (char* p = name; *p; p = CharNextAnsi(p)) {
    if (*p == '/') *p = '\\';
  }
}

}  // namespace

void ParseFileHeader(HeaderCursor& c, const BaseHeader& base, FileHeader* h) {
  h->crc = base.crc;
  h->type = base.type;
  h->flags = base.flags;
  h->size = base.size;
  h->packedLow = c.U32();
  h->unpackedLow = c.U32();
  h->hostOs = c.U8();
  h->fileCrc = c.U32();
  h->dosTime = c.U32();
  h->version = c.U8();
  h->method = c.U8();
  h->nameSize = c.U16();
  h->attributes = c.U32();
  if (h->flags & FileFlags::LargeSizes) {
    h->packedHigh = c.U32();
    h->unpackedHigh = c.U32();
  } else {
    h->packedHigh = 0;
    h->unpackedHigh = 0;
    // Without LargeSizes, an unpacked low of 0xFFFFFFFF becomes unpackedSize = kUnknownSizeHigh <<
    // 32.
    if (h->unpackedLow == kUnknownUnpackedLow) {
      h->unpackedLow = 0;
      h->unpackedHigh = kUnknownSizeHigh;
    }
  }
  h->packedSize = (uint64(h->packedHigh) << 32) | h->packedLow;
  h->unpackedSize = (uint64(h->unpackedHigh) << 32) | h->unpackedLow;

  // Name field: at most kNameFieldMax bytes consumed, kNameKept kept.
  uint8 field[kNameFieldMax];
  uint32 consumed = h->nameSize < kNameFieldMax ? h->nameSize : kNameFieldMax;
  c.Bytes(field, consumed);
  uint32 kept = consumed < kNameKept ? consumed : kNameKept;
  // The name is zeroed before the copy, so bytes past `kept` read as zero.
  memset(h->name, 0, sizeof h->name);
  memcpy(h->name, field, kept);
  h->wideName[0] = 0;

  bool isFile = h->type == uint8(BlockType::File);
  if (!isFile) {
    // Sub-block extra area; the formula ignores optional fields, so it can
    // reach past the header (those bytes read as zero).
    int32 extraSize = int32(h->size) - int32(h->nameSize) - int32(kFileHeaderFixedSize);
    if (h->flags & FileFlags::Salt) extraSize -= int32(kSaltSize);
    h->extra.size = 0;
    if (extraSize > 0) {
      h->extra.Add(uint32(extraSize));
      c.Bytes(h->extra.data, uint32(extraSize));
    }
  } else {
    if (h->flags & FileFlags::UnicodeName) {
      // The Unicode form follows the 8-bit name's zero byte in the same field. If there is no zero
      // byte, or the decoded result is empty, the flag is cleared so that it matches wideName.
      const uint8* zero = static_cast<const uint8*>(memchr(field, 0, consumed));
      if (zero) {
        uint32 nameLen = uint32(zero - field);
        DecodeUnicodeName(zero + 1, consumed - nameLen - 1, field, nameLen, h->wideName,
                          kWideNameMax);
      }
      if (h->wideName[0] == 0) h->flags &= ~FileFlags::UnicodeName;
    }
    // Fix-ups of old and foreign entries.
    if (h->version < 20 && (h->attributes & kAttrDirectory)) h->flags |= FileFlags::Directory;
    // For host 6 and above, the attributes are replaced by only the directory or the archive
    // attribute.
    if (h->hostOs >= 6) h->attributes = h->IsDirectory() ? kAttrDirectory : kAttrArchive;
    UnifySeparators(h->name);
    for (char16_t* w = h->wideName; *w; w++) {
      if (*w == '/') *w = '\\';
    }
  }

  if (h->flags & FileFlags::Salt) {
    c.Bytes(h->salt, kSaltSize);
  } else {
    memset(h->salt, 0, sizeof h->salt);
  }
  h->modified.SetFromDos(h->dosTime);
  h->created.Reset();
  h->accessed.Reset();
  h->archived.Reset();
  if (h->flags & FileFlags::ExtTime) ParseExtendedTime(c, h);
}

uint16 HeaderCrc16(const uint8* header, uint32 end) {
  // The CRC covers bytes from offset 2 on, so a range ending before byte 3 yields 0.
  if (end < 3) return 0;
  return uint16(~Crc32Update(0xFFFFFFFFu, header + 2, end - 2));
}

BlockFields ParseBlockFields(HeaderCursor& c, const BaseHeader& base, MainHeader* main,
                             FileHeader* file, FileHeader* sub, EndHeader* end) {
  BlockFields fields;
  switch (base.type) {
    case uint8(BlockType::Main):
      ParseMainHeader(c, base, main);
      fields.broken = c.Overrun();
      break;
    case uint8(BlockType::File):
    case uint8(BlockType::Sub): {
      bool isFile = base.type == uint8(BlockType::File);
      FileHeader* h = isFile ? file : sub;
      ParseFileHeader(c, base, h);
      // Sub-blocks read missing optional bytes as zero (see HeaderCursor).
      fields.broken = isFile && c.Overrun();
      fields.dataSize = h->packedSize;
      uint32 crcEnd =
          (h->flags & FileFlags::CrcListedFields) && c.Pos() < c.Size() ? c.Pos() : c.Size();
      fields.crcMismatch = HeaderCrc16(c.Data(), crcEnd) != h->crc;
      break;
    }
    case uint8(BlockType::End):
      ParseEndHeader(c, base, end);
      fields.broken = c.Overrun();
      break;
    case uint8(BlockType::OldComment):
      break;
    default:
      // Other types carry a u32 data size only when kBlockHasData is set. OldComment never reports
      // data here.
      if (base.flags & kBlockHasData) {
        fields.dataSize = c.U32();
        fields.broken = c.Overrun();
      }
      break;
  }
  return fields;
}
