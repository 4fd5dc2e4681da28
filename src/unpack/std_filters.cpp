// The built-in filters: native versions of the seven programs that occur in
// practice. They work on filter memory exactly as the programs would: block at
// address 0, parameters in the registers, the output block described by the
// global header (length at +0x1C, address at +0x20).
#include "crypt/crc32.h"
#include "unpack/filter_vm.h"

namespace {

struct StandardProgram {
  uint32 length;
  uint32 crc;
  FilterKind kind;
};

constexpr StandardProgram StandardFilterTable[] = {
    {53, 0xAD576887, X86Call},      {57, 0x3CD7E57E, X86CallJump},
    {120, 0x3769893F, Ia64Branch},  {29, 0x0E06077D, DeltaChannels},
    {149, 0x1C2C5DC8, RgbImage},    {216, 0xBC85E701, AudioPredict},
    {40, 0x46B9C560, CaseRestore},
};

// Per bundle template 0x10..0x1F: bit i = instruction slot i may hold a branch.
constexpr uint8 Ia64SlotMask[16] = {4, 4, 6, 6, 0, 0, 7, 7, 4, 4, 0, 0, 4, 4, 0, 0};

// Blocks at or above these sizes are left alone: in-place filters need the
// block below the global area, the others need room for a second copy.
constexpr int32 kInPlaceLimit = 0x3C000;
constexpr int32 kCopyLimit = 0x1E000;

// Whether any byte of `word` equals 0xE8 (or 0xE9 with jumpsToo). The lowest
// flagged byte is always a true match (borrows only run upwards), so its
// index is exact; higher flags may be false.
VYX_FORCEINLINE size_t OpcodeBytes(size_t word, bool jumpsToo) {
  const size_t ones = ~size_t(0) / 0xFF;  // 0x0101...
  size_t z = (jumpsToo ? word & (ones * 0xFE) : word) ^ (ones * 0xE8);
  return (z - ones) & ~z & (ones * 0x80);
}

void X86Filter(uint8* mem, int32 size, uint32 fileOffset, bool jumpsToo) {
  if (size >= kInPlaceLimit) return;
  const uint8 second = jumpsToo ? 0xE9 : 0xE8;
  // An address field starting in the last four bytes is not converted.
  for (int32 pos = 0; pos + 4 < size;) {
    // Calls are a few percent of code bytes: skip a word at a time to the
    // next opcode byte.
    if (int32(pos + sizeof(size_t)) <= size) {
      size_t word;
      memcpy(&word, mem + pos, sizeof word);
      size_t found = OpcodeBytes(word, jumpsToo);
      if (!found) {
        pos += int32(sizeof(size_t));
        continue;
      }
      // The word's own width: a 64-bit count is a library call on 32-bit targets.
      const int zeros = sizeof(size_t) == 8 ? __builtin_ctzll(found) : __builtin_ctz(uint32(found));
      pos += int32(zeros >> 3);
      if (pos + 4 >= size) break;
    }
    uint8 b = mem[pos++];
    if (b != 0xE8 && b != second) continue;
    uint32 offset = uint32(pos) + fileOffset;
    int32 addr = int32(LoadLE32(mem + pos));
    if (addr < 0) {
      if (int32(uint32(addr) + offset) >= 0) StoreLE32(mem + pos, uint32(addr) + 0x1000000);
    } else if (addr < 0x1000000) {
      StoreLE32(mem + pos, uint32(addr) - offset);
    }
    pos += 4;
  }
}

// A bit field inside a 16-byte bundle, through the 32-bit word at its byte.
VYX_FORCEINLINE uint32 GetBundleBits(const uint8* bundle, uint32 bit, uint32 count) {
  return (LoadLE32(bundle + bit / 8) >> (bit & 7)) & ((1u << count) - 1);
}
VYX_FORCEINLINE void SetBundleBits(uint8* bundle, uint32 bit, uint32 count, uint32 value) {
  uint32 mask = ((1u << count) - 1) << (bit & 7);
  uint32 word = LoadLE32(bundle + bit / 8);
  StoreLE32(bundle + bit / 8, (word & ~mask) | ((value << (bit & 7)) & mask));
}

void Ia64Filter(uint8* mem, int32 size, uint32 fileOffset) {
  if (size >= kInPlaceLimit) return;
  uint32 bundleIndex = fileOffset >> 4;
  for (int32 pos = 0; pos + 21 < size; pos += 16, bundleIndex++) {
    int32 t = (mem[pos] & 0x1F) - 16;
    if (t < 0) continue;
    uint32 slots = Ia64SlotMask[t];
    for (uint32 i = 0; i < 3; i++) {
      if (!(slots & (1u << i))) continue;
      uint32 start = 41 * i + 5;
      if (GetBundleBits(mem + pos, start + 37, 4) != 5) continue;
      uint32 v = GetBundleBits(mem + pos, start + 13, 20);
      SetBundleBits(mem + pos, start + 13, 20, (v - bundleIndex) & 0xFFFFF);
    }
  }
}

// The channels are stored one after another; the output interleaves them,
// each byte being the running difference within its channel.
void DeltaFilter(uint8* mem, int32 size, uint32 channels) {
  StoreLE32(mem + GlobalAreaStart + kGlobalOutputAddress, uint32(size));
  if (size >= kCopyLimit || size <= 0) return;
  const uint8* src = mem;
  uint8* dst = mem + size;
  // With more channels than bytes each channel has at most one byte, and a
  // step of `size` visits the same bytes without overflowing.
  uint32 step = channels < uint32(size) ? channels : uint32(size);
  for (uint32 c = 0; c < step; c++) {
    uint8 prev = 0;
    for (uint32 i = c; i < uint32(size); i += step) {
      prev = uint8(prev - *src++);
      dst[i] = prev;
    }
  }
}

VYX_FORCEINLINE int32 Abs(int32 v) { return v < 0 ? -v : v; }

void RgbFilter(uint8* mem, int32 size, uint32 rowBytesPlus3, uint32 posR) {
  StoreLE32(mem + GlobalAreaStart + kGlobalOutputAddress, uint32(size));
  if (size >= kCopyLimit || size <= 0) return;
  const int64 width = int64(int32(rowBytesPlus3 - 3));
  const uint8* src = mem;
  const uint32 dstBase = uint32(size);
  for (int32 c = 0; c < 3; c++) {
    uint32 prev = 0;
    for (int32 i = c; i < size; i += 3) {
      uint32 predicted = prev;
      int64 up = int64(i) - width;
      if (up >= 3) {
        // A hostile width can point anywhere; keep the reads inside memory.
        uint32 upper = mem[(dstBase + uint32(up)) & FilterMemoryMask];
        uint32 upperLeft = mem[(dstBase + uint32(up) - 3) & FilterMemoryMask];
        int32 p = int32(prev + upper - upperLeft);
        int32 pa = Abs(p - int32(prev));
        int32 pb = Abs(p - int32(upper));
        int32 pc = Abs(p - int32(upperLeft));
        predicted = (pa <= pb && pa <= pc) ? prev : (pb <= pc ? upper : upperLeft);
      }
      prev = uint8(predicted - *src++);
      mem[dstBase + uint32(i)] = uint8(prev);
    }
  }
  // Green was subtracted from red and blue; add it back.
  uint8* dst = mem + size;
  for (uint32 i = posR; int64(i) < int64(size) - 2; i += 3) {
    uint8 g = dst[i + 1];
    dst[i] = uint8(dst[i] + g);
    dst[i + 2] = uint8(dst[i + 2] + g);
  }
}

void AudioFilter(uint8* mem, int32 size, uint32 channels) {
  StoreLE32(mem + GlobalAreaStart + kGlobalOutputAddress, uint32(size));
  if (size >= kCopyLimit || size <= 0) return;
  const uint8* src = mem;
  uint8* dst = mem + size;
  uint32 step = channels < uint32(size) ? channels : uint32(size);  // as in DeltaFilter
  for (uint32 c = 0; c < step; c++) {
    uint32 prevByte = 0;
    int32 prevDelta = 0, d1 = 0, d2 = 0, d3 = 0, k1 = 0, k2 = 0, k3 = 0;
    uint32 dif[7] = {0, 0, 0, 0, 0, 0, 0};
    uint32 count = 0;
    for (uint32 i = c; i < uint32(size); i += step) {
      d3 = d2;
      d2 = prevDelta - d1;
      d1 = prevDelta;
      uint32 predicted =
          ((uint32(8 * int32(prevByte)) + uint32(k1 * d1) + uint32(k2 * d2) + uint32(k3 * d3)) >> 3) &
          0xFF;
      uint32 cur = *src++;
      uint32 out = (predicted - cur) & 0xFF;
      dst[i] = uint8(out);
      prevDelta = int8(uint8(out - prevByte));
      prevByte = out;

      int32 d = int32(int8(uint8(cur))) * 8;
      dif[0] += uint32(Abs(d));
      dif[1] += uint32(Abs(d - d1));
      dif[2] += uint32(Abs(d + d1));
      dif[3] += uint32(Abs(d - d2));
      dif[4] += uint32(Abs(d + d2));
      dif[5] += uint32(Abs(d - d3));
      dif[6] += uint32(Abs(d + d3));

      // Every 32 bytes of the channel, step the weight whose error was least.
      if ((count & 31) == 0) {
        uint32 best = 0;
        for (uint32 j = 1; j < 7; j++)
          if (dif[j] < dif[best]) best = j;
        memset(dif, 0, sizeof dif);
        switch (best) {
          case 1: if (k1 >= -16) k1--; break;
          case 2: if (k1 < 16) k1++; break;
          case 3: if (k2 >= -16) k2--; break;
          case 4: if (k2 < 16) k2++; break;
          case 5: if (k3 >= -16) k3--; break;
          case 6: if (k3 < 16) k3++; break;
          default: break;
        }
      }
      count++;
    }
  }
}

// Byte 2 escapes: "2 2" is a 2, "2 c" is c - 32 (an upper-case letter that
// was stored as lower case).
void CaseFilter(uint8* mem, int32 size) {
  if (size >= kCopyLimit) return;
  int32 src = 0;
  uint32 dst = uint32(size > 0 ? size : 0);
  const uint32 start = dst;
  while (src < size) {
    uint8 c = mem[src++];
    if (c == 2) {
      c = mem[src++];  // past the block this reads output space, never outside memory
      if (c != 2) c = uint8(c - 32);
    }
    mem[dst++] = c;
  }
  StoreLE32(mem + GlobalAreaStart + kGlobalBlockLength, dst - start);
  StoreLE32(mem + GlobalAreaStart + kGlobalOutputAddress, uint32(size));
}

}  // namespace

FilterKind FilterVm::RecognizeStandard(const uint8* code, uint32 size) {
  uint32 crc = 0;
  bool haveCrc = false;
  for (const StandardProgram& p : StandardFilterTable) {
    if (p.length != size) continue;
    if (!haveCrc) {
      crc = Crc32Update(0xFFFFFFFF, code, size) ^ 0xFFFFFFFF;
      haveCrc = true;
    }
    if (p.crc == crc) return p.kind;
  }
  return FilterNone;
}

void FilterVm::RunStandard(uint32 kind) {
  Init();
  int32 size = int32(regs[4]);
  switch (kind) {
    case X86Call:
    case X86CallJump:
      X86Filter(memory, size, regs[6], kind == X86CallJump);
      break;
    case Ia64Branch:
      Ia64Filter(memory, size, regs[6]);
      break;
    case RgbImage:
      RgbFilter(memory, size, regs[0], regs[1]);
      break;
    case AudioPredict:
      AudioFilter(memory, size, regs[0]);
      break;
    case DeltaChannels:
      DeltaFilter(memory, size, regs[0]);
      break;
    case CaseRestore:
      CaseFilter(memory, size);
      break;
    default:
      break;
  }
}
