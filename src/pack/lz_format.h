// The method-29 LZ alphabets seen from the encoder: which symbol and extra
// bits code a length or a distance. The tables themselves are the decoder's.
#pragma once

#include <cstdint>

#include "unpack/lz_tables.h"

constexpr uint32_t kLzWindowSize = 0x400000;  // 4 MiB
constexpr uint32_t kLzWindowMask = kLzWindowSize - 1;

constexpr int kMainSymbols = int(lz::kMainCount);
constexpr int kDistSymbols = int(lz::kDistCount);
constexpr int kLowDistSymbols = int(lz::kLowDistCount);
constexpr int kRepLenSymbols = int(lz::kRepLenCount);
constexpr int kTableSymbols = int(lz::kTableSize);
constexpr int kBitLenSymbols = int(lz::kBitLenCount);

constexpr int kSymEndOfBlock = int(lz::kSymBlockEnd);
constexpr int kSymFilter = int(lz::kSymFilter);
constexpr int kSymRepeatLast = int(lz::kSymRepeatLast);
constexpr int kSymRep0 = int(lz::kSymRecent0);
constexpr int kSymShort0 = int(lz::kSymShort0);
constexpr int kSymMatch0 = int(lz::kSymMatch0);
constexpr int kLowRepeatSymbol = int(lz::kLowRepeat);

using lz::kLengthBase;
using lz::kLengthBits;
using lz::kShortDistBase;
using lz::kShortDistBits;

// A new-distance match (symbols 271..) codes length - 3 - LengthBonus(dist),
// a match with an old distance codes length - 2, both through the 28 length
// codes (0..255 each).
constexpr uint32_t kMinMatch = 3;
constexpr uint32_t kMaxCodedLength = 255;
inline uint32_t LengthBonus(uint32_t dist) {
  return (dist >= lz::kBonusDistance1) + (dist >= lz::kBonusDistance2);
}

// Length code (0..27) of a coded length value 0..255.
inline int LengthCode(uint32_t v) {
  if (v < 8) return int(v);
  int hb = 31 - __builtin_clz(v);  // 3..7
  return 4 * hb - 4 + int((v >> (hb - 2)) & 3);
}

// Distance slots (bases in lz::kDist): v = distance - 1 (0 .. 4 MiB - 1).
//   0..3 direct; 4..33 pairs per power of two (1..15 extra bits);
//   34..47: 16 extra bits from 128 KiB; 48..59: 18 extra bits from 1 MiB.
inline int DistSlot(uint32_t v) {
  if (v < 4) return int(v);
  if (v < 0x20000) {
    int hb = 31 - __builtin_clz(v);
    return 2 * hb + int((v >> (hb - 1)) & 1);
  }
  if (v < 0x100000) return 34 + int((v - 0x20000) >> 16);
  return 48 + int((v - 0x100000) >> 18);
}
inline uint32_t DistSlotBase(int slot) { return lz::kDist.base[slot]; }
inline int DistSlotBits(int slot) { return lz::kDist.bits[slot]; }

// Length-2 matches with distances 1..256 (symbols 263..270).
inline int ShortDistCode(uint32_t dist) {  // dist 1..256
  uint32_t v = dist - 1;
  if (v < 8) return int(v >> 2);
  if (v < 128) return 31 - __builtin_clz(v) - 1;  // 8..15 -> 2, .. 64..127 -> 5
  return 6 + int(v >= 192);
}
