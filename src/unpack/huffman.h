// Canonical prefix codes of the LZ alphabets (code lengths 1..15).
//
// A code is found by comparing the next 16 input bits, left-aligned, against
// `limits`: limits[L] is the first 16-bit value that no code of length <= L
// can start with. Codes of at most kFastBits bits are resolved instead by one
// lookup in `fast`, indexed by the top kFastBits input bits; it holds exactly
// what the limits search would give for those bits, including the rules for
// damaged code sets (capped limits, indices past the alphabet).
#pragma once

#include "base/base.h"
#include "unpack/bit_reader.h"

class HuffmanTable {
 public:
  static constexpr uint32 kMaxSymbols = 299;  // the main alphabet is the largest
  static constexpr uint32 kMaxLength = 15;
  // 10 bits keep the five tables' lookup parts at 2 KiB each and cover the
  // literals of typical text; longer codes fall back to the limits search.
  static constexpr uint32 kFastBits = 10;

  // Builds the code from count lengths (0..15 each, 0 = symbol absent).
  // Over-full or incomplete sets are accepted; damaged data decodes to
  // wrong symbols, never to an index outside the alphabet.
  void Build(const uint8* lengths, uint32 count);

  // Decodes from a 16-bit left-aligned peek of the input. Returns
  // (symbol << kSymbolShift) | code length, the bits to consume. One packed
  // value rather than an out-parameter keeps both in registers on i686.
  VYX_FORCEINLINE uint32 DecodeEntry(uint32 peek) const {
    uint32 entry = fast[peek >> (16 - kFastBits)];
    if (VYX_LIKELY(entry & kLengthMask)) return entry;
    return DecodeLong(peek);
  }
  static VYX_FORCEINLINE uint32 EntrySymbol(uint32 entry) { return entry >> kSymbolShift; }
  static VYX_FORCEINLINE uint32 EntryLength(uint32 entry) { return entry & kLengthMask; }

  // Decodes and consumes the next symbol of reader.
  uint32 Decode(BitReader& reader) const {
    uint32 entry = DecodeEntry(reader.Peek16());
    reader.SkipBits(EntryLength(entry));
    return EntrySymbol(entry);
  }

  uint32 symbolCount = 0;
  uint32 limits[kMaxLength + 1] = {};
  uint32 firstIndex[kMaxLength + 1] = {};
  uint16 symbols[kMaxSymbols] = {};

 private:
  // Lookup entry, 16 bits:
  //   15            4 3      0
  //  +---------------+--------+
  //  |    symbol     | length |   length 0: the code is longer than kFastBits
  //  +---------------+--------+
  static constexpr uint32 kLengthMask = 0xF;
  static constexpr uint32 kSymbolShift = 4;
  static_assert(kMaxLength <= kLengthMask, "length field too small");
  static_assert(kMaxSymbols <= (0xFFFFu >> kSymbolShift), "symbol field too small");
  static_assert(kFastBits >= 1 && kFastBits <= 14, "fast bits out of range");

  uint32 DecodeLong(uint32 peek) const;

  uint16 fast[1u << kFastBits] = {};
};
