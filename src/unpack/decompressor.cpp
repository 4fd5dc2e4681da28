#include "unpack/decompressor.h"

#include "unpack/lz_tables.h"

using namespace lz;

namespace {

// The window is flushed once fewer free bytes remain than the longest LZ
// match (258 + 2 for far distances) can write.
constexpr uint32 kFlushMargin = 260;
// Longest copy of any kind: a PPM match, 255 + 32.
constexpr uint32 kMaxCopy = 287;
// Copies run unmasked in 8-byte steps while source and destination end at
// least this far before the window end (the last step may write 7 bytes
// past the match).
constexpr uint32 kFastCopyLimit = kWindowSize - kMaxCopy - 8;

// Filter record bodies are at most 65,535 bytes (16-bit length).
constexpr uint32 kMaxRecordSize = 0x10000;

VYX_FORCEINLINE uint32 LoadBE32(const uint8* p) {
#if defined(__GNUC__)
  return __builtin_bswap32(LoadLE32(p));
#else
  return (uint32(p[0]) << 24) | (uint32(p[1]) << 16) | (uint32(p[2]) << 8) | p[3];
#endif
}

// The same 16 bits as BitReader::Peek16 at bit position pos (bytePos * 8 +
// bitPos), from one 4-byte load: cheaper than three byte loads, and the
// input buffer's guard bytes keep the fourth byte inside.
VYX_FORCEINLINE uint32 PeekAt(const uint8* buffer, uint32 pos) {
  return (LoadBE32(buffer + (pos >> 3)) << (pos & 7)) >> 16;
}

VYX_FORCEINLINE void Copy8(uint8* dst, const uint8* src) {
  uint64 v;
  memcpy(&v, src, 8);
  memcpy(dst, &v, 8);
}

// Copies a match of length bytes from distance dist back, byte by byte in
// effect: a source that overlaps the destination repeats its pattern.
// avail is the number of window bytes that may be overwritten from wp on
// ((flushPos - wp - 1) AND mask). Returns the new write position, masked.
VYX_FORCEINLINE uint32 CopyMatch(uint8* window, uint32 wp, uint32 length, uint32 dist,
                                 uint32 avail) {
  uint32 src = (wp - dist) & kWindowMask;
  if (VYX_LIKELY(wp < kFastCopyLimit && src < kFastCopyLimit && length + 8 <= avail)) {
    uint8* d = window + wp;
    const uint8* s = window + src;
    uint8* const end = d + length;
    if (VYX_LIKELY(src >= wp || wp - src >= 8)) {
      // Each 8-byte step reads only bytes that are final: either they lie at
      // least 8 bytes behind, or ahead of everything written so far. The
      // last step runs up to 7 bytes past the match, over history that a
      // match from almost a whole window back still reads: those bytes are
      // put back afterwards.
      uint64 after;
      memcpy(&after, end, 8);
      do {
        Copy8(d, s);
        d += 8;
        s += 8;
      } while (d < end);
      memcpy(end, &after, 8);
    } else if (wp - src == 1) {
      memset(d, *s, length);
    } else {
      while (d < end) *d++ = *s++;
    }
    return wp + length;
  }
  // Near the window end, or when the copy would reach data not yet flushed.
  for (uint32 i = 0; i < length; i++) {
    window[wp] = window[(wp - dist) & kWindowMask];
    wp = (wp + 1) & kWindowMask;
  }
  return wp;
}

}  // namespace

Decompressor::Decompressor(PackedIo* pipe) : pipe(pipe), input(pipe), ppm(input) {}

Decompressor::~Decompressor() {
  if (windowOwned) FreeLargeBlock(window, kWindowSize);
  FreeBlock(recordBytes);
}

void Decompressor::SetWindow(uint8* buffer) {
  if (windowOwned) FreeLargeBlock(window, kWindowSize);
  if (buffer) {
    window = buffer;
    windowOwned = false;
  } else {
    // Damaged data may copy from never-written positions; cleared, it does
    // so deterministically. Zero pages from the system: a small entry does
    // not pay for clearing the whole window.
    window = static_cast<uint8*>(AllocLargeOrDie(kWindowSize));
    windowOwned = true;
  }
  Init(false);
}

void Decompressor::Init(bool solid) {
  if (!solid) {
    haveTables = false;
    memset(recentDist, 0, sizeof(recentDist));
    repeatDist = repeatLength = 0;
    memset(prevLengths, 0, sizeof(prevLengths));
    writePos = flushPos = 0;
    ppmEscape = 2;
    filters.Clear();
  }
  input.Reset();
  writtenSize = 0;
  // One budget of filter steps for the whole entry, growing with its size:
  // no archive can keep the decoder busy for minutes on a small entry.
  int64 size = destSize > 0 ? destSize : 0;
  filters.vm.entryBudget = int64(InstructionLimit) + (size < (int64(1) << 40) ? size * 16 : (int64(1) << 44));
}

void Decompressor::Decompress(uint32 method, bool solid) {
  if (method != kMethodLz) return;
  if (!window) SetWindow(nullptr);
  Init(solid);
  if (!input.FillInput()) return;
  if ((!solid || !haveTables) && !ReadCodeTables()) return;

  for (;;) {
    writePos &= kWindowMask;
    if (input.bytePos > input.refillMark && !input.FillInput()) break;
    if (((flushPos - writePos) & kWindowMask) < kFlushMargin && flushPos != writePos) {
      FlushWindow();
      if (writtenSize > destSize) return;
    }
    Step step = blockType == kBlockPpm ? DecodePpm() : DecodeLz();
    if (step == kStopNoFlush) return;
    if (step == kStopFlush) break;
  }
  FlushWindow();
}

// Decodes LZ symbols until the input position passes the refill mark or the
// window needs a flush (the caller's checks then run before the next symbol),
// or until a block end or filter record, which also go back to the caller.
// At least one symbol is decoded per call.
Decompressor::Step Decompressor::DecodeLz() {
  const uint8* const buf = input.buffer;
  uint8* const win = window;
  // Bit position in the input buffer; symbols start while bytePos <= refillMark.
  uint32 pos = uint32(input.bytePos) * 8 + uint32(input.bitPos);
  const int32 posLimit = (input.refillMark + 1) * 8;
  uint32 wp = writePos;
  uint32 fp = flushPos;

  for (;;) {
    uint32 entry = mainTable.DecodeEntry(PeekAt(buf, pos));
    pos += HuffmanTable::EntryLength(entry);
    uint32 sym = HuffmanTable::EntrySymbol(entry);
    if (VYX_LIKELY(sym < 256)) {
      win[wp] = uint8(sym);
      wp = (wp + 1) & kWindowMask;
    } else {
      uint32 length, dist;
      if (sym >= kSymMatch0) {
        // Length code, extra length bits, distance slot, extra distance bits.
        uint32 k = sym - kSymMatch0;
        length = kLengthBase[k] + 3u;
        if (uint32 b = kLengthBits[k]) {
          length += PeekAt(buf, pos) >> (16 - b);
          pos += b;
        }
        entry = distTable.DecodeEntry(PeekAt(buf, pos));
        pos += HuffmanTable::EntryLength(entry);
        uint32 slot = HuffmanTable::EntrySymbol(entry);
        dist = kDist.base[slot] + 1;
        if (uint32 b = kDist.bits[slot]) {
          if (slot < kFirstLowBitsSlot) {
            dist += PeekAt(buf, pos) >> (16 - b);
            pos += b;
          } else {
            // Slots 10 and up: the high bits plainly, the low four bits
            // through lowDistTable (or repeated from the last ones).
            if (b > 4) {
              dist += (PeekAt(buf, pos) >> (20 - b)) << 4;
              pos += b - 4;
            }
            if (lowBitsRepeat > 0) {
              lowBitsRepeat--;
              dist += lastLowBits;
            } else {
              entry = lowDistTable.DecodeEntry(PeekAt(buf, pos));
              pos += HuffmanTable::EntryLength(entry);
              uint32 low = HuffmanTable::EntrySymbol(entry);
              if (low == kLowRepeat) {
                lowBitsRepeat = 15;
                dist += lastLowBits;
              } else {
                dist += low;
                lastLowBits = low;
              }
            }
          }
        }
        if (dist >= kBonusDistance1) {
          length++;
          if (dist >= kBonusDistance2) length++;
        }
        PushDistance(dist, length);
      } else if (sym >= kSymShort0) {
        // Length 2 at a short distance.
        uint32 n = sym - kSymShort0;
        uint32 b = kShortDistBits[n];
        dist = kShortDistBase[n] + 1u + (PeekAt(buf, pos) >> (16 - b));
        pos += b;
        length = 2;
        PushDistance(dist, length);
      } else if (sym >= kSymRecent0) {
        // One of the four recent distances, moved to the front.
        uint32 n = sym - kSymRecent0;
        dist = recentDist[n];
        for (; n > 0; n--) recentDist[n] = recentDist[n - 1];
        recentDist[0] = dist;
        entry = repLenTable.DecodeEntry(PeekAt(buf, pos));
        pos += HuffmanTable::EntryLength(entry);
        uint32 k = HuffmanTable::EntrySymbol(entry);
        length = kLengthBase[k] + 2u;
        if (uint32 b = kLengthBits[k]) {
          length += PeekAt(buf, pos) >> (16 - b);
          pos += b;
        }
        repeatDist = dist;
        repeatLength = length;
      } else if (sym == kSymRepeatLast) {
        length = repeatLength;
        dist = repeatDist;
      } else {
        // 256 block end, 257 filter record: both read through the BitReader.
        input.bytePos = int32(pos >> 3);
        input.bitPos = int32(pos & 7);
        writePos = wp;
        bool ok = sym == kSymBlockEnd ? ReadBlockEnd() : ReadFilterLz();
        return ok ? kContinue : kStopFlush;
      }

      uint32 avail = (fp - wp - 1) & kWindowMask;
      if (VYX_UNLIKELY(length > avail)) {
        // The copy would run into data not yet handed on: only possible
        // when a 260-byte match meets exactly 260 free bytes, or when
        // damaged filter blocks hold the flush back.
        writePos = wp;
        if (!FlushBeforeCopy()) {
          input.bytePos = int32(pos >> 3);
          input.bitPos = int32(pos & 7);
          return kStopNoFlush;
        }
        fp = flushPos;
        avail = (fp - wp - 1) & kWindowMask;
      }
      wp = CopyMatch(win, wp, length, dist, avail);
    }

    if (VYX_UNLIKELY(int32(pos) >= posLimit)) break;
    uint32 free = (fp - wp) & kWindowMask;
    if (VYX_UNLIKELY(free < kFlushMargin && free != 0)) break;
  }
  input.bytePos = int32(pos >> 3);
  input.bitPos = int32(pos & 7);
  writePos = wp;
  return kContinue;
}

// Flushes before a copy that would otherwise overwrite unflushed data.
// False when the entry's size is exceeded (the caller returns at once).
bool Decompressor::FlushBeforeCopy() {
  FlushWindow();
  return writtenSize <= destSize;
}

// Context-model literals until the escape byte, which introduces a command,
// or until the refill mark or the flush margin (the caller's checks then run
// before the next symbol, as after every LZ call).
Decompressor::Step Decompressor::DecodePpm() {
  // Literals that fit before the free space drops under the margin; at least
  // one (a flush held back by an incomplete filter block leaves less).
  uint32 free = (flushPos - writePos) & kWindowMask;
  if (free == 0) free = kWindowSize;
  uint32 room = free >= kFlushMargin ? free - (kFlushMargin - 1) : 1;
  int32 c = ppm.DecodeLiterals(window, writePos, kWindowMask, room, ppmEscape);
  if (c == PpmModel::kLimitReached) return kContinue;
  if (c < 0) return kStopFlush;
  uint32 length, dist;
  switch (ppm.DecodeSymbol()) {
    case 0:  // a new block header follows
      return ReadCodeTables() ? kContinue : kStopFlush;
    case -1:
    case 2:  // end of the entry's data
      return kStopFlush;
    case 3:
      return ReadFilterPpm() ? kContinue : kStopFlush;
    case 4: {  // match: 24-bit distance (high byte first), then length
      dist = 0;
      for (int i = 0; i < 3; i++) {
        int32 b = ppm.DecodeSymbol();
        if (b < 0) return kStopFlush;
        dist = (dist << 8) | uint32(b);
      }
      int32 l = ppm.DecodeSymbol();
      if (l < 0) return kStopFlush;
      length = uint32(l) + 32;
      dist += 2;
      break;
    }
    case 5: {  // run of the previous byte
      int32 l = ppm.DecodeSymbol();
      if (l < 0) return kStopFlush;
      length = uint32(l) + 4;
      dist = 1;
      break;
    }
    default:  // the escape byte itself
      window[writePos] = uint8(ppmEscape);
      writePos = (writePos + 1) & kWindowMask;
      return kContinue;
  }
  // A PPM match may be longer than the flush margin.
  uint32 avail = (flushPos - writePos - 1) & kWindowMask;
  if (length > avail) {
    if (!FlushBeforeCopy()) return kStopNoFlush;
    avail = (flushPos - writePos - 1) & kWindowMask;
  }
  writePos = CopyMatch(window, writePos, length, dist, avail);
  return kContinue;
}

// Block header, byte-aligned:
//
//   bit 15: 1 = PPM block (the PpmModel reads the rest of the header byte)
//   bit 14: 1 = code lengths are deltas (mod 16) to the previous tables
//   then 20 four-bit lengths of the code-length code (15,0 = length 15;
//   15,z = z+2 zeros), then 404 code lengths in that code:
//     0..15 length, 16 / 17 repeat the previous 3+3 bits / 11+7 bits times,
//     18 / 19 zeros 3+3 bits / 11+7 bits times.
bool Decompressor::ReadCodeTables() {
  PackedInput& in = input;
  if (in.bytePos > in.inputEnd - 25 && !in.FillInput()) return false;
  in.AlignToByte();
  uint32 header = in.Peek16();
  if (header & 0x8000) {
    blockType = kBlockPpm;
    return ppm.StartBlock(ppmEscape);
  }
  blockType = kBlockLz;
  lastLowBits = 0;
  lowBitsRepeat = 0;
  if (!(header & 0x4000)) memset(prevLengths, 0, sizeof(prevLengths));
  in.SkipBits(2);

  uint8 bitLengths[kBitLenCount];
  for (uint32 i = 0; i < kBitLenCount;) {
    uint32 len = in.ReadBits(4);
    if (len == 15) {
      uint32 zeros = in.ReadBits(4);
      if (zeros == 0) {
        bitLengths[i++] = 15;
      } else {
        for (zeros += 2; zeros > 0 && i < kBitLenCount; zeros--) bitLengths[i++] = 0;
      }
    } else {
      bitLengths[i++] = uint8(len);
    }
  }
  bitLenTable.Build(bitLengths, kBitLenCount);

  uint8 table[kTableSize];
  for (uint32 i = 0; i < kTableSize;) {
    if (in.bytePos > in.inputEnd - 5 && !in.FillInput()) return false;
    uint32 n = bitLenTable.Decode(in);
    if (n < 16) {
      table[i] = uint8((n + prevLengths[i]) & 15);
      i++;
    } else if (n < 18) {
      uint32 count = n == 16 ? in.ReadBits(3) + 3 : in.ReadBits(7) + 11;
      // A repeat at the very start has nothing to repeat: take length 0.
      uint8 prev = i > 0 ? table[i - 1] : 0;
      for (; count > 0 && i < kTableSize; count--) table[i++] = prev;
    } else {
      uint32 count = n == 18 ? in.ReadBits(3) + 3 : in.ReadBits(7) + 11;
      for (; count > 0 && i < kTableSize; count--) table[i++] = 0;
    }
  }
  haveTables = true;
  if (in.bytePos > in.inputEnd) return false;

  mainTable.Build(table, kMainCount);
  distTable.Build(table + kMainCount, kDistCount);
  lowDistTable.Build(table + kMainCount + kDistCount, kLowDistCount);
  repLenTable.Build(table + kMainCount + kDistCount + kLowDistCount, kRepLenCount);
  memcpy(prevLengths, table, sizeof(prevLengths));
  return true;
}

// After main symbol 256:
//   1          new tables follow, the entry goes on
//   0 0        end of the entry; a following solid entry keeps the tables
//   0 1        end of the entry; a following solid entry reads new tables
bool Decompressor::ReadBlockEnd() {
  uint32 v = input.Peek16();
  if (v & 0x8000) {
    input.SkipBits(1);
    haveTables = false;
    return ReadCodeTables();
  }
  input.SkipBits(2);
  haveTables = !(v & 0x4000);
  return false;
}

// Filter record, LZ form (after main symbol 257):
//   8 bits   firstByte (flags in bits 3..7, length code in bits 0..2)
//   length:  code 0..5 -> code + 1; 6 -> next 8 bits + 7; 7 -> next 16 bits
//   length bytes of record body, 8 bits each
bool Decompressor::ReadFilterLz() {
  PackedInput& in = input;
  uint32 firstByte = in.ReadBits(8);
  uint32 length = (firstByte & 7) + 1;
  if (length == 7) {
    length = in.ReadBits(8) + 7;
  } else if (length == 8) {
    length = in.ReadBits(16);
  }
  if (!recordBytes) recordBytes = static_cast<uint8*>(AllocOrDie(kMaxRecordSize));
  for (uint32 i = 0; i < length; i++) {
    // The last byte may lie in the refill margin of a stream that ends here.
    if (in.bytePos >= in.inputEnd - 1 && !in.FillInput() && i + 1 < length) return false;
    recordBytes[i] = uint8(in.ReadBits(8));
  }
  return filters.AddFilter(firstByte, recordBytes, length, writePos, flushPos);
}

// Filter record, PPM form (after escape 3): the same fields, each byte a
// decoded symbol; a 16-bit length comes high byte first.
bool Decompressor::ReadFilterPpm() {
  int32 firstByte = ppm.DecodeSymbol();
  if (firstByte < 0) return false;
  uint32 length = (uint32(firstByte) & 7) + 1;
  if (length == 7) {
    int32 b = ppm.DecodeSymbol();
    if (b < 0) return false;
    length = uint32(b) + 7;
  } else if (length == 8) {
    int32 high = ppm.DecodeSymbol();
    int32 low = ppm.DecodeSymbol();
    if (high < 0 || low < 0) return false;
    length = (uint32(high) << 8) | uint32(low);
  }
  if (!recordBytes) recordBytes = static_cast<uint8*>(AllocOrDie(kMaxRecordSize));
  for (uint32 i = 0; i < length; i++) {
    int32 b = ppm.DecodeSymbol();
    if (b < 0) return false;
    recordBytes[i] = uint8(b);
  }
  return filters.AddFilter(uint32(firstByte), recordBytes, length, writePos, flushPos);
}

// Hands the decoded data from flushPos to writePos on, running the filters
// whose blocks are complete; stops at the first incomplete block.
void Decompressor::FlushWindow() {
  uint32 border = flushPos;
  uint32 size = (writePos - border) & kWindowMask;
  FilterVm& vm = filters.vm;
  for (uint32 i = 0; i < filters.PendingCount(); i++) {
    FilterEntry* entry = filters.Pending(i);
    if (!entry) continue;
    if (entry->deferred) {
      // Its block starts one window turn ahead: not this flush.
      entry->deferred = false;
      continue;
    }
    uint32 blockPos = entry->blockPos;
    if (((blockPos - border) & kWindowMask) >= size) continue;  // not started yet
    if (border != blockPos) {
      WriteWindowRange(border, blockPos);
      border = blockPos;
      size = (writePos - border) & kWindowMask;
    }
    uint32 blockSize = entry->blockSize;
    if (blockSize > size) {
      // Incomplete: keep everything from here on for the next flush.
      for (uint32 j = i; j < filters.PendingCount(); j++) {
        if (FilterEntry* e = filters.Pending(j)) e->deferred = false;
      }
      flushPos = border;
      return;
    }
    uint32 blockEnd = (blockPos + blockSize) & kWindowMask;
    if (blockPos < blockEnd || blockEnd == 0) {
      vm.LoadBlock(0, window + blockPos, blockSize);
    } else {
      uint32 tail = kWindowSize - blockPos;
      vm.LoadBlock(0, window + blockPos, tail);
      vm.LoadBlock(tail, window, blockEnd);
    }
    uint32 outSize;
    uint8* out = filters.Execute(entry, uint64(writtenSize), &outSize);
    filters.DropPending(i);
    // Further filters on the same block take the previous output as input.
    while (i + 1 < filters.PendingCount()) {
      FilterEntry* next = filters.Pending(i + 1);
      if (!next || next->blockPos != blockPos || next->blockSize != outSize || next->deferred) {
        break;
      }
      vm.LoadBlock(0, out, outSize);
      out = filters.Execute(next, uint64(writtenSize), &outSize);
      filters.DropPending(++i);
    }
    // Output stops at destSize; the excess still counts, so the caller
    // sees the entry was longer than declared, and nothing more is run.
    EmitData(out, outSize);
    border = blockEnd;
    if (writtenSize > destSize) {
      flushPos = writePos;
      return;
    }
    size = (writePos - border) & kWindowMask;
  }
  WriteWindowRange(border, writePos);
  flushPos = writePos;
}

void Decompressor::WriteWindowRange(uint32 start, uint32 end) {
  if (start <= end) {
    EmitData(window + start, end - start);
  } else {
    EmitData(window + start, kWindowSize - start);
    EmitData(window, end);
  }
}

// Unfiltered data stops at destSize. The piece that crosses it still counts
// whole, so the main loop sees the excess and ends after its flush.
void Decompressor::EmitData(const uint8* data, uint32 size) {
  if (writtenSize >= destSize) {
    writtenSize += size;  // counted all the same: the entry is too long
    return;
  }
  int64 left = destSize - writtenSize;
  uint32 n = int64(size) < left ? size : uint32(left);
  if (n) pipe->WriteUnpacked(data, n);
  writtenSize += size;
}
