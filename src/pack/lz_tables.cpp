#include "pack/lz_tables.h"

#include <cassert>
#include <cstring>
#include <vector>

#include "pack/lz_huffman.h"

void BuildLzTables(const uint32_t* freqs, LzTables* tables) {
  static const int kOffsets[5] = {0, kDistOffset, kLowOffset, kRepLenOffset, kTableSymbols};
  for (int a = 0; a < 4; a++) {
    BuildCodeLengths(freqs + kOffsets[a], kOffsets[a + 1] - kOffsets[a], kMaxCodeLength,
                     tables->lengths + kOffsets[a]);
    BuildCanonicalCodes(tables->lengths + kOffsets[a], kOffsets[a + 1] - kOffsets[a],
                        tables->codes + kOffsets[a]);
  }
}

namespace {

// One code-length symbol with its repeat count (1 for 0..15).
struct LenOp {
  uint8_t symbol;
  uint8_t count;
};

constexpr uint32_t kInfinite = 0x3FFFFFFF;

// Cheapest sequence of code-length symbols for `lengths` over `base` under
// the symbol costs `cost` (kInfinite = unusable), by dynamic programming from
// the end.
uint32_t PlanLengths(const uint8_t* lengths, const uint8_t* base, const uint32_t* cost,
                     std::vector<LenOp>* plan) {
  const int n = kTableSymbols;
  uint32_t best[kTableSymbols + 1];
  LenOp choice[kTableSymbols];
  // sameRun[i]: lengths[i..] equal to lengths[i-1]; zeroRun[i]: zeros from i.
  int sameRun[kTableSymbols + 1], zeroRun[kTableSymbols + 1];
  sameRun[n] = zeroRun[n] = 0;
  for (int i = n - 1; i >= 0; i--) {
    zeroRun[i] = lengths[i] == 0 ? zeroRun[i + 1] + 1 : 0;
    sameRun[i] = (i > 0 && lengths[i] == lengths[i - 1]) ? sameRun[i + 1] + 1 : 0;
  }
  best[n] = 0;
  for (int i = n - 1; i >= 0; i--) {
    uint8_t delta = uint8_t((lengths[i] - base[i]) & 15);
    uint32_t b = kInfinite;
    LenOp c = {delta, 1};
    if (cost[delta] < kInfinite) b = cost[delta] + best[i + 1];
    // Runs: the decoder clips a run at the table end, but the counts here
    // never pass it.
    auto tryRun = [&](int run, int symShort, int symLong) {
      for (int k = 3; k <= run && k <= 138; k++) {
        int sym = k <= 10 ? symShort : symLong;
        if (cost[sym] >= kInfinite) continue;
        uint32_t v = cost[sym] + (k <= 10 ? 3 : 7) + best[i + k];
        if (v < b) {
          b = v;
          c = {uint8_t(sym), uint8_t(k)};
        }
      }
    };
    tryRun(sameRun[i], 16, 17);
    tryRun(zeroRun[i], 18, 19);
    best[i] = b;
    choice[i] = c;
  }
  if (plan) {
    plan->clear();
    for (int i = 0; i < n; i += choice[i].count) plan->push_back(choice[i]);
  }
  return best[0];
}

// Bits of the 20 code-length code lengths in their 4-bit form.
uint32_t BitLenHeaderBits(const uint8_t* bl) {
  uint32_t bits = 0;
  for (int i = 0; i < kBitLenSymbols;) {
    if (bl[i] == 0) {
      int run = 0;
      while (i + run < kBitLenSymbols && bl[i + run] == 0 && run < 17) run++;
      if (run >= 3) {
        bits += 8;
        i += run;
        continue;
      }
    }
    bits += bl[i] == 15 ? 8 : 4;
    i++;
  }
  return bits;
}

void WriteBitLenHeader(BitWriter* w, const uint8_t* bl) {
  for (int i = 0; i < kBitLenSymbols;) {
    if (bl[i] == 0) {
      int run = 0;
      while (i + run < kBitLenSymbols && bl[i + run] == 0 && run < 17) run++;
      if (run >= 3) {
        w->Put(15, 4);
        w->Put(run - 2, 4);
        i += run;
        continue;
      }
    }
    w->Put(bl[i], 4);
    if (bl[i] == 15) w->Put(0, 4);
    i++;
  }
}

struct HeaderPlan {
  uint32_t bits = kInfinite;
  uint8_t bitLengths[kBitLenSymbols] = {};
  std::vector<LenOp> ops;
};

// Plans the header over one base: alternately the cheapest symbol sequence for
// the current code-length code and the best code for that sequence.
void PlanHeader(const uint8_t* lengths, const uint8_t* base, HeaderPlan* out) {
  uint32_t cost[kBitLenSymbols];
  // First guess: four bits per symbol; runs cost the same plus their count.
  for (int s = 0; s < kBitLenSymbols; s++) cost[s] = 4;
  std::vector<LenOp> ops;
  for (int iter = 0; iter < 3; iter++) {
    PlanLengths(lengths, base, cost, &ops);
    uint32_t freqs[kBitLenSymbols] = {};
    for (const LenOp& op : ops) freqs[op.symbol]++;
    uint8_t bl[kBitLenSymbols];
    BuildCodeLengths(freqs, kBitLenSymbols, kMaxCodeLength, bl);
    uint32_t bits = 2 + BitLenHeaderBits(bl);
    for (const LenOp& op : ops) {
      bits += bl[op.symbol];
      if (op.symbol >= 16) bits += (op.symbol & 1) ? 7 : 3;
    }
    if (bits < out->bits) {
      out->bits = bits;
      memcpy(out->bitLengths, bl, sizeof(bl));
      out->ops = ops;
    }
    for (int s = 0; s < kBitLenSymbols; s++) cost[s] = bl[s] ? bl[s] : kInfinite;
  }
}

const uint8_t kZeroLengths[kTableSymbols] = {};

void ChooseHeader(const uint8_t* lengths, const uint8_t* prevLengths, HeaderPlan* plan,
                  bool* delta) {
  PlanHeader(lengths, kZeroLengths, plan);
  *delta = false;
  if (prevLengths) {
    HeaderPlan d;
    PlanHeader(lengths, prevLengths, &d);
    if (d.bits < plan->bits) {
      *plan = d;
      *delta = true;
    }
  }
}

}  // namespace

uint32_t TableHeaderBits(const uint8_t* lengths, const uint8_t* prevLengths) {
  HeaderPlan plan;
  bool delta;
  ChooseHeader(lengths, prevLengths, &plan, &delta);
  return plan.bits;
}

void WriteTableHeader(BitWriter* w, const uint8_t* lengths, const uint8_t* prevLengths) {
  assert(w->Aligned());
  HeaderPlan plan;
  bool delta;
  ChooseHeader(lengths, prevLengths, &plan, &delta);
  w->Put(0, 1);
  w->Put(delta ? 1 : 0, 1);
  WriteBitLenHeader(w, plan.bitLengths);
  uint16_t codes[kBitLenSymbols];
  BuildCanonicalCodes(plan.bitLengths, kBitLenSymbols, codes);
  for (const LenOp& op : plan.ops) {
    w->Put(codes[op.symbol], plan.bitLengths[op.symbol]);
    if (op.symbol == 16 || op.symbol == 18) w->Put(op.count - 3, 3);
    if (op.symbol == 17 || op.symbol == 19) w->Put(op.count - 11, 7);
  }
}
