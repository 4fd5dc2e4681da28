#include "unpack/huffman.h"

void HuffmanTable::Build(const uint8* lengths, uint32 count) {
  if (count > kMaxSymbols) count = kMaxSymbols;  // callers pass fixed alphabet sizes
  uint32 lenCount[kMaxLength + 1] = {};
  for (uint32 i = 0; i < count; i++) lenCount[lengths[i] & 15]++;
  memset(symbols, 0, sizeof(symbols));
  lenCount[0] = 0;
  limits[0] = 0;
  firstIndex[0] = 0;

  // limits[L] = (number of code values of length <= L, counted at length L+1)
  // left-aligned to 16 bits. An over-full set is capped at 0xFFFF so that
  // every 16-bit peek (its lowest bit ignored) still stops at some length.
  uint32 nextIndex[kMaxLength + 1];
  uint32 n = 0;
  for (uint32 len = 1; len <= kMaxLength; len++) {
    n = 2 * (n + lenCount[len]);
    uint32 m = n << (15 - len);
    limits[len] = m > 0xFFFF ? 0xFFFF : m;
    firstIndex[len] = firstIndex[len - 1] + lenCount[len - 1];
    nextIndex[len] = firstIndex[len];
  }
  for (uint32 i = 0; i < count; i++) {
    uint32 len = lengths[i] & 15;
    if (len) symbols[nextIndex[len]++] = uint16(i);
  }
  symbolCount = count;

  // Lookup part. limits[] never decreases with the length, and for a length
  // L <= kFastBits an uncapped limits[L] is a multiple of 2^(16-L), so the top
  // kFastBits bits alone decide whether a peek lies below it: the prefixes
  // of length L fill [limits[L-1] >> shift, limits[L] >> shift).
  constexpr uint32 kShift = 16 - kFastBits;
  constexpr uint32 kEntries = 1u << kFastBits;
  uint32 p = 0;
  for (uint32 len = 1; len <= kFastBits && p < kEntries; len++) {
    uint32 end = limits[len] >= 0xFFFF ? kEntries : limits[len] >> kShift;
    uint32 base = limits[len - 1];
    for (; p < end; p++) {
      uint32 index = firstIndex[len] + (((p << kShift) - base) >> (16 - len));
      uint32 symbol = index < count ? symbols[index] : symbols[0];
      fast[p] = uint16((symbol << kSymbolShift) | len);
    }
  }
  for (; p < kEntries; p++) fast[p] = 0;
}

uint32 HuffmanTable::DecodeLong(uint32 peek) const {
  // The lowest bit is ignored so that a complete code, whose top limit is
  // capped at 0xFFFF, always matches. Lengths up to kFastBits were ruled out
  // by the lookup; no length below 15 matching means 15.
  uint32 bits = peek & 0xFFFE;
  uint32 len = kFastBits + 1;
  while (len < kMaxLength && bits >= limits[len]) len++;
  uint32 index = firstIndex[len] + ((bits - limits[len - 1]) >> (16 - len));
  uint32 symbol = index < symbolCount ? symbols[index] : symbols[0];
  return (symbol << kSymbolShift) | len;
}
