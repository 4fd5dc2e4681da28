// Constant tables of the method-29 LZ format, shared by the decoder and (as
// plain data) by anything that writes the format.
#pragma once

#include "base/base.h"

namespace lz {

// Alphabet sizes, in the order their code lengths follow in a block header.
constexpr uint32 kMainCount = 299;
constexpr uint32 kDistCount = 60;
constexpr uint32 kLowDistCount = 17;
constexpr uint32 kRepLenCount = 28;
constexpr uint32 kTableSize = kMainCount + kDistCount + kLowDistCount + kRepLenCount;
constexpr uint32 kBitLenCount = 20;  // the code-length code
static_assert(kTableSize == 404, "code length layout");

// Main alphabet: 0..255 literals, then these.
constexpr uint32 kSymBlockEnd = 256;
constexpr uint32 kSymFilter = 257;
constexpr uint32 kSymRepeatLast = 258;
constexpr uint32 kSymRecent0 = 259;  // ..262: recent distance 0..3
constexpr uint32 kSymShort0 = 263;   // ..270: length 2, short distance
constexpr uint32 kSymMatch0 = 271;   // ..298: length code 0..27
constexpr uint32 kLowRepeat = 16;    // low-distance symbol: reuse the last low bits 16 times

// Length codes 0..27: base and extra bits. Matches with a new distance add
// 3, matches with a recent distance add 2.
constexpr uint8 kLengthBase[28] = {0,  1,  2,  3,  4,  5,  6,  7,  8,   10,  12,  14,  16,  20,
                                   24, 28, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224};
constexpr uint8 kLengthBits[28] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2,
                                   2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5};

// Short distances (symbols 263..270): base (distance - 1) and extra bits.
constexpr uint8 kShortDistBase[8] = {0, 4, 8, 16, 32, 64, 128, 192};
constexpr uint8 kShortDistBits[8] = {2, 2, 3, 4, 5, 6, 6, 6};

// Distance slots: for each number of extra bits 0..18, how many slots have it.
constexpr int32 kDistSlotCounts[19] = {4, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 14, 0, 12};

// Slot bases (distance - 1) and extra bits, built from kDistSlotCounts.
// Slots 10 and up send their low four bits through the low-distance code.
struct DistSlots {
  uint32 base[kDistCount] = {};
  uint8 bits[kDistCount] = {};
  constexpr DistSlots() {
    uint32 slot = 0, sum = 0;
    for (uint32 b = 0; b < 19; b++) {
      for (int32 k = 0; k < kDistSlotCounts[b]; k++) {
        base[slot] = sum;
        bits[slot] = uint8(b);
        sum += 1u << b;
        slot++;
      }
    }
  }
};
constexpr DistSlots kDist;
static_assert(kDist.base[4] == 4 && kDist.bits[4] == 1, "slot 4");
static_assert(kDist.base[33] == 98304 && kDist.bits[33] == 15, "slot 33");
static_assert(kDist.base[34] == 131072 && kDist.base[47] == 983040, "16-bit slots");
static_assert(kDist.base[48] == 1048576 && kDist.base[59] == 3932160 && kDist.bits[59] == 18,
              "18-bit slots");
constexpr uint32 kFirstLowBitsSlot = 10;

// Distances from 0x2000 decode one byte longer, from 0x40000 two.
constexpr uint32 kBonusDistance1 = 0x2000;
constexpr uint32 kBonusDistance2 = 0x40000;

}  // namespace lz
