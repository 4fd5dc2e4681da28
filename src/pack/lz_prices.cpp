/*
 * Fills the price tables from code lengths: each entry is the symbol's code length, or
 * kMissingSymbolPrice if it has none, plus the extra bits its code carries.
 */
#include "pack/lz_prices.h"

void LzPrices::FromLengths(const uint8_t* lengths) {
  auto p = [&](int s) -> uint32_t { return lengths[s] ? lengths[s] : kMissingSymbolPrice; };
  for (int i = 0; i < 256; i++) literal[i] = p(i);
  for (uint32_t v = 0; v < 256; v++) {
    int lc = LengthCode(v);
    matchLen[v] = p(kSymMatch0 + lc) + kLengthBits[lc];
    repLen[v] = p(kRepLenOffset + lc) + kLengthBits[lc];
  }
  for (int i = 0; i < 4; i++) rep[i] = p(kSymRep0 + i);
  repeatLast = p(kSymRepeatLast);
  for (int c = 0; c < 8; c++) shortDist[c] = p(kSymShort0 + c) + kShortDistBits[c];
  for (int s = 0; s < kDistSymbols; s++) {
    int bits = DistSlotBits(s);
    // From slot 10 on, the low four extra bits are coded separately, so Dist prices them through
    // low.
    slot[s] = p(kDistOffset + s) + (s >= 10 ? bits - 4 : bits);
  }
  for (int i = 0; i < 16; i++) low[i] = p(kLowOffset + i);
}
