// Code tables of an LZ block: the 404 code lengths of the four alphabets and
// their coding in a block header.
//
// Header (after byte alignment):
//   1 bit  0 = LZ block (1 would start a PPM block)
//   1 bit  1 = lengths are deltas (mod 16) against the previous tables
//   20 x 4 bits  code-length code lengths; 15 is followed by 4 bits Z:
//                Z = 0 means length 15, else Z + 2 zero lengths
//   404 lengths coded with the code-length code:
//     0..15  (length - base) mod 16      16/17  repeat the previous length
//     3 + 3 bits / 11 + 7 bits times     18/19  that many zeros (3 + 3 / 11 + 7)
#pragma once

#include <cstdint>

#include "pack/bit_writer.h"
#include "pack/lz_format.h"

struct LzTables {
  uint8_t lengths[kTableSymbols] = {};
  uint16_t codes[kTableSymbols] = {};

  const uint8_t* MainLengths() const { return lengths; }
  const uint8_t* DistLengths() const { return lengths + kMainSymbols; }
  const uint8_t* LowLengths() const { return lengths + kMainSymbols + kDistSymbols; }
  const uint8_t* RepLenLengths() const { return lengths + kMainSymbols + kDistSymbols + kLowDistSymbols; }
};

constexpr int kDistOffset = kMainSymbols;
constexpr int kLowOffset = kMainSymbols + kDistSymbols;
constexpr int kRepLenOffset = kMainSymbols + kDistSymbols + kLowDistSymbols;

// Builds the four length-limited codes from symbol frequencies laid out like
// the 404 lengths.
void BuildLzTables(const uint32_t* freqs, LzTables* tables);

// Bits of the header that codes `lengths` (starting at a byte boundary, the
// two flag bits included), choosing the cheaper of absolute and delta coding.
// Delta coding is only considered when `prevLengths` is given.
uint32_t TableHeaderBits(const uint8_t* lengths, const uint8_t* prevLengths);

// Writes that header; the writer must be byte-aligned.
void WriteTableHeader(BitWriter* writer, const uint8_t* lengths, const uint8_t* prevLengths);
