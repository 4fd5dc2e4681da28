// Bit prices of LZ operations under one set of code tables, for the parsers.
#pragma once

#include <cstdint>

#include "pack/lz_format.h"
#include "pack/lz_tables.h"

struct LzPrices {
  uint32_t literal[256];
  uint32_t matchLen[256];  // main symbol + extra bits, by coded length
  uint32_t repLen[256];    // length symbol + extra bits, by coded length
  uint32_t rep[4];
  uint32_t repeatLast;
  uint32_t shortDist[8];   // symbol + extra bits
  uint32_t slot[kDistSymbols];  // slot symbol + raw extra bits (low bits apart)
  uint32_t low[16];

  // From code lengths; a symbol without a code is priced as if it had a long
  // one, so a later table can still take it up.
  void FromLengths(const uint8_t* lengths);

  uint32_t Dist(uint32_t dist) const {
    uint32_t v = dist - 1;
    int s = DistSlot(v);
    uint32_t p = slot[s];
    if (s >= 10) p += low[v & 15];
    return p;
  }
  uint32_t Match(uint32_t length, uint32_t dist) const {
    return matchLen[length - kMinMatch - LengthBonus(dist)] + Dist(dist);
  }
  uint32_t Short(uint32_t dist) const { return shortDist[ShortDistCode(dist)]; }
};

// Price of a symbol without a code in the tables used for pricing.
constexpr uint32_t kMissingSymbolPrice = 16;
