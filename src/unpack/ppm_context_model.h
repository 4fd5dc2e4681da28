// The context model shared by the block decoder and the builder's encoder.
//
// One model, two coders: CodeSymbol<Coder> walks the contexts and applies
// every update rule; only the choice of the interval differs (the decoder
// finds it from the code value, the encoder from the symbol). Sharing the
// walk keeps both sides' statistics, and so the points at which the arena
// runs out, identical.
//
// Records live in PpmArena and are addressed by 32-bit offsets:
//
//   context (12 bytes, one unit)          state (6 bytes, two per unit)
//   +0 u16 stateCount (1..256)            +0 u8  symbol
//   +2 u16 totalFreq | one state (+2..7)  +1 u8  freq
//   +4 u32 stats     |                    +2 u32 successor: a context, or a
//   +8 u32 suffix (0 for order 0)                position in the text area
//
// A context with one symbol keeps that state inline at +2 instead of a
// stats array. Any offset <= textPos is a text position, not a context.
#pragma once

#include "base/base.h"
#include "unpack/ppm_arena.h"

#if defined(__GNUC__)
#define VYX_PREFETCH(p) __builtin_prefetch(p)
#else
#define VYX_PREFETCH(p) ((void)0)
#endif

// Adaptive escape estimate: a running sum scaled by 2^shift.
struct PpmSee {
  uint16 summ;
  uint8 shift;
  uint8 count;

  VYX_FORCEINLINE uint32 Mean() {
    uint32 r = uint32(summ) >> shift;
    summ = uint16(summ - r);
    return r + (r == 0);
  }
  VYX_FORCEINLINE void Hit() {
    if (shift < 7 && --count == 0) {
      summ = uint16(summ * 2);
      count = uint8(3 << shift);
      shift++;
    }
  }
};

// The model's plain state (the builder copies it to try a block and roll
// back); the records themselves are in the arena.
struct PpmModelFields {
  uint32 currentContext = 0;
  uint32 topContext = 0;
  uint32 lastState = 0;  // state found for the last symbol, 0 after an escape
  int32 orderDrop = 0;   // orders between the top context and the current one
  int32 maxOrder = 0;
  int32 maskedCount = 0;
  int32 binEscape = 0;
  int32 successRun = 0;
  int32 successRunStart = 0;
  uint8 maskStamp = 1;
  uint8 lastHit = 0;
  uint8 highBitFlag = 0;
  uint8 symbolMask[256] = {};
  uint16 singleProb[128][64] = {};
  PpmSee escapeContexts[25][16] = {};
  PpmSee fallbackEscape = {};
  uint32 restarts = 0;  // restarts on memory exhaustion (statistics only)
};

class PpmContextModel : public PpmModelFields {
 public:
  static constexpr int32 kMinOrder = 2;
  static constexpr int32 kMaxOrder = 64;
  static constexpr uint32 kMaxFreq = 124;
  static constexpr uint32 kBinTotalBits = 14;  // one-symbol contexts code on 2^14
  static constexpr uint32 kBinTotal = 1u << kBinTotalBits;

  // A fresh model of the given order (2..64) in the arena (already started).
  void Start(int32 order);
  // False until a model has been built (and after the arena was stopped).
  bool HasModel() const { return arena.arenaSize != 0 && currentContext != 0; }
  void Stop() {
    arena.Stop();
    currentContext = topContext = lastState = 0;
  }

  // Codes one symbol and updates the model. Decoder: symbol is ignored and the
  // decoded byte is returned. Encoder: symbol is coded and returned. -1 when
  // the model or the code is inconsistent (damaged input).
  template <class Coder>
  int32 CodeSymbol(Coder& coder, int32 symbol);

  PpmArena arena;

 private:
  // Record access.
  VYX_FORCEINLINE uint32 StateCount(uint32 c) const { return LoadLE16(heap + c); }
  VYX_FORCEINLINE uint32 TotalFreq(uint32 c) const { return LoadLE16(heap + c + 2); }
  VYX_FORCEINLINE uint32 Stats(uint32 c) const { return LoadLE32(heap + c + 4); }
  VYX_FORCEINLINE uint32 Suffix(uint32 c) const { return LoadLE32(heap + c + 8); }
  VYX_FORCEINLINE void SetStateCount(uint32 c, uint32 n) { StoreLE16(heap + c, uint16(n)); }
  VYX_FORCEINLINE void SetTotalFreq(uint32 c, uint32 t) { StoreLE16(heap + c + 2, uint16(t)); }
  VYX_FORCEINLINE void SetStats(uint32 c, uint32 s) { StoreLE32(heap + c + 4, s); }
  VYX_FORCEINLINE void SetSuffix(uint32 c, uint32 s) { StoreLE32(heap + c + 8, s); }
  VYX_FORCEINLINE uint32 Successor(uint32 s) const { return LoadLE32(heap + s + 2); }
  VYX_FORCEINLINE void SetSuccessor(uint32 s, uint32 v) { StoreLE32(heap + s + 2, v); }
  // A reference that may be followed as a context.
  VYX_FORCEINLINE bool IsContext(uint32 c) const { return c > arena.textPos && c <= arena.heapEnd; }

  template <class Coder>
  void SingleStep(Coder& coder, uint32 c, int32 symbol);
  template <class Coder>
  bool FirstStep(Coder& coder, uint32 c, int32 symbol);
  template <class Coder>
  bool MaskedStep(Coder& coder, uint32 c, int32 symbol);

  void Restart();
  void Update();
  void Rescale(uint32 c);
  uint32 BuildSuccessors(bool skip, uint32 p1);
  uint32 FindState(uint32 c, uint32 symbol) const;
  static const uint8* FindStateIn(const uint8* stats, uint32 n, uint32 symbol) {
    for (uint32 i = 0; i < n; i++)
      if (stats[6 * i] == symbol) return stats + 6 * i;
    return nullptr;
  }
  void ClearMask() {
    maskStamp = 1;
    memset(symbolMask, 0, sizeof symbolMask);
  }

  uint8* heap = nullptr;  // arena.heap, cached
};

namespace ppm_tables {
// Escape estimates of the one-symbol contexts, by probability / 1024.
constexpr uint8 kEscapeEstimate[16] = {25, 14, 9, 7, 5, 5, 4, 4, 4, 3, 3, 3, 2, 2, 2, 2};

struct ByteTable {
  uint8 v[256];
  constexpr uint8 operator[](uint32 i) const { return v[i]; }
};
// By symbol count minus 1: 0, 2, 4 (3..11 symbols), 6.
constexpr ByteTable MakeStatCountBinClass() {
  ByteTable t{};
  for (int i = 0; i < 256; i++) t.v[i] = i == 0 ? 0 : i == 1 ? 2 : i <= 10 ? 4 : 6;
  return t;
}
// 0, 1, 2, then 3 once, 4 twice, 5 three times, ...
constexpr ByteTable MakeStatCountClass() {
  ByteTable t{};
  int i = 0;
  for (; i < 3; i++) t.v[i] = uint8(i);
  for (int value = 3, run = 1; i < 256; value++, run++)
    for (int k = 0; k < run && i < 256; k++) t.v[i++] = uint8(value);
  return t;
}
constexpr ByteTable MakeHighSymbolFlag() {
  ByteTable t{};
  for (int i = 0; i < 256; i++) t.v[i] = i < 0x40 ? 0 : 8;
  return t;
}
constexpr ByteTable kStatCountBinClass = MakeStatCountBinClass();
constexpr ByteTable kStatCountClass = MakeStatCountClass();
constexpr ByteTable kHighSymbolFlag = MakeHighSymbolFlag();
static_assert(kStatCountClass[3] == 3 && kStatCountClass[5] == 4 && kStatCountClass[6] == 5 &&
                  kStatCountClass[255] == 24,
              "escape classes fit the 25 rows of escapeContexts");
}  // namespace ppm_tables

// One-symbol context: a binary decision between its symbol and an escape,
// with the probability taken from singleProb.
template <class Coder>
VYX_FORCEINLINE void PpmContextModel::SingleStep(Coder& coder, uint32 c, int32 symbol) {
  using namespace ppm_tables;
  uint8* rs = heap + c + 2;
  highBitFlag = kHighSymbolFlag[heap[lastState]];
  uint16* cell = &singleProb[(rs[1] - 1) & 127]
                            [lastHit + kStatCountBinClass[(StateCount(Suffix(c)) - 1) & 255] +
                             highBitFlag + 2 * kHighSymbolFlag[rs[0]] + (successRun < 0 ? 32 : 0)];
  uint32 p = *cell;
  bool hit;
  if constexpr (Coder::kDecoding) {
    hit = coder.ShiftedBelow(kBinTotalBits, p);  // p < kBinTotal by its update rule
  } else {
    coder.ShiftRange(kBinTotalBits);
    hit = rs[0] == symbol;
  }
  if (hit) {
    coder.Consume(0, p);
    *cell = uint16(p + 128 - ((p + 32) >> 7));
    lastState = c + 2;
    rs[1] += rs[1] < 128;
    lastHit = 1;
    successRun++;
  } else {
    coder.Consume(p, kBinTotal);
    p = uint16(p - ((p + 32) >> 7));
    *cell = uint16(p);
    binEscape = kEscapeEstimate[p >> 10];
    maskedCount = 1;
    symbolMask[rs[0]] = maskStamp;
    lastHit = 0;
    lastState = 0;
  }
}

// First try in a context with several symbols: states are kept roughly
// sorted by frequency, so the first one is tested alone.
template <class Coder>
VYX_FORCEINLINE bool PpmContextModel::FirstStep(Coder& coder, uint32 c, int32 symbol) {
  uint32 n = StateCount(c);
  uint32 scale = TotalFreq(c);
  uint32 stats = Stats(c);
  uint8* s = heap + stats;
  uint32 count = 0, offset = 0;
  bool first;
  if constexpr (Coder::kDecoding) {
    offset = coder.SetTotal(scale);
    if (VYX_UNLIKELY(offset >= scale * coder.Unit())) return false;
    // The states' frequencies add up to at most scale, so s[1] * unit
    // cannot wrap.
    first = offset < s[1] * coder.Unit();
  } else {
    coder.DivideRange(scale);
    first = s[0] == symbol;
  }
  uint32 hi = s[1];
  if (first) {
    coder.Consume(0, hi);
    lastHit = 2 * hi > scale;
    successRun += lastHit;
    lastState = stats;
    s[1] = uint8(hi + 4);
    SetTotalFreq(c, scale + 4);
    if (hi + 4 > kMaxFreq) Rescale(c);
    return true;
  }
  if (lastState == 0) return false;
  lastHit = 0;
  uint32 i = 1;
  if constexpr (Coder::kDecoding) {
    count = offset / coder.Unit();
    for (; i < n; i++) {
      hi += s[6 * i + 1];
      if (hi > count) break;
    }
  } else {
    for (; i < n; i++) {
      hi += s[6 * i + 1];
      if (s[6 * i] == symbol) break;
    }
  }
  if (i < n) {
    uint8* p = s + 6 * i;
    uint32 freq = p[1] + 4u;
    coder.Consume(hi + 4 - freq, hi);
    p[1] = uint8(freq);
    SetTotalFreq(c, scale + 4);
    lastState = stats + 6 * i;
    if (freq > p[-5]) {
      uint8 t[6];
      memcpy(t, p, 6);
      memcpy(p, p - 6, 6);
      memcpy(p - 6, t, 6);
      lastState -= 6;
      if (freq > kMaxFreq) Rescale(c);
    }
    return true;
  }
  // Escape: none of the n symbols.
  highBitFlag = ppm_tables::kHighSymbolFlag[heap[lastState]];
  coder.Consume(hi, scale);
  for (i = 0; i < n; i++) symbolMask[s[6 * i]] = maskStamp;
  maskedCount = int32(n);
  lastState = 0;
  return true;
}

// A shorter context after escapes: only the symbols not yet excluded count,
// and the escape frequency comes from an adaptive estimate.
template <class Coder>
VYX_FORCEINLINE bool PpmContextModel::MaskedStep(Coder& coder, uint32 c, int32 symbol) {
  using namespace ppm_tables;
  int32 n = int32(StateCount(c));
  // d symbols remain; a sound model never has fewer states here than
  // were excluded.
  int32 d = n - maskedCount;
  if (VYX_UNLIKELY(d <= 0 || n > 256)) return false;
  PpmSee* see;
  uint32 scale;
  if (n != 256) {
    int32 suffixCount = int32(StateCount(Suffix(c)));
    see = &escapeContexts[kStatCountClass[d - 1]]
                         [(d < suffixCount - n) + 2 * (TotalFreq(c) < 11u * n) +
                          4 * (maskedCount > d) + highBitFlag];
    scale = see->Mean();
  } else {
    see = &fallbackEscape;
    scale = 1;
  }
  uint32 stats = Stats(c);
  uint8* s = heap + stats;
  const uint8 stamp = maskStamp;
  // First pass, branch-free (masked and unmasked states alternate
  // unpredictably): the total of the symbols still possible. This loop is
  // the decoder's hottest on binary data, where order 0 holds 256 states.
  const uint8* p = s;
  const uint8* end = s + 6 * n;
  uint32 hi = 0;
  if (n & 1) {
    hi = p[1] & (0u - uint32(symbolMask[p[0]] != stamp));
    p += 6;
  }
  for (; p != end; p += 12) {
    uint32 keep0 = 0u - uint32(symbolMask[p[0]] != stamp);
    uint32 keep1 = 0u - uint32(symbolMask[p[6]] != stamp);
    hi += (p[1] & keep0) + (p[7] & keep1);
  }
  scale += hi;
  bool hit;
  uint32 count = 0, offset = 0;
  if constexpr (Coder::kDecoding) {
    offset = coder.SetTotal(scale);
    if (VYX_UNLIKELY(offset >= scale * coder.Unit())) return false;
    hit = offset < hi * coder.Unit();  // hi <= scale: no wrap
  } else {
    coder.DivideRange(scale);
    // A hit when the symbol was not excluded above and c holds it.
    hit = symbolMask[symbol] != stamp && FindStateIn(s, uint32(n), uint32(symbol)) != nullptr;
  }
  if (hit) {
    // Second pass over states now in cache: the symbol's interval. It
    // stops within the context: the count lies below hi.
    uint8* p = s;
    uint32 sum = 0;
    if constexpr (Coder::kDecoding) count = offset / coder.Unit();
    for (;; p += 6) {
      // A masked state adds nothing, so the loop cannot stop on one.
      sum += p[1] & (0u - uint32(symbolMask[p[0]] != stamp));
      if constexpr (Coder::kDecoding) {
        if (sum > count) break;
      } else {
        if (p[0] == symbol) break;
      }
    }
    uint32 freq = p[1];
    coder.Consume(sum - freq, sum);
    see->Hit();
    lastState = uint32(p - heap);
    p[1] = uint8(freq + 4);
    SetTotalFreq(c, TotalFreq(c) + 4);
    if (freq + 4 > kMaxFreq) Rescale(c);
    maskStamp++;
    successRun = successRunStart;
    return true;
  }
  coder.Consume(hi, scale);
  // Every symbol of c is excluded now (the masked ones already were).
  for (int32 i = 0; i < n; i++) symbolMask[s[6 * i]] = stamp;
  see->summ = uint16(see->summ + scale);
  maskedCount = n;
  return true;
}

template <class Coder>
int32 PpmContextModel::CodeSymbol(Coder& coder, int32 symbol) {
  uint32 c = currentContext;
  if (VYX_UNLIKELY(!IsContext(c))) return -1;
  VYX_PREFETCH(heap + Suffix(c));
  if (StateCount(c) != 1) {
    if (VYX_UNLIKELY(!IsContext(Stats(c)))) return -1;
    if (VYX_UNLIKELY(!FirstStep(coder, c, symbol))) return -1;
  } else {
    SingleStep(coder, c, symbol);
  }
  while (lastState == 0) {
    coder.Normalize();
    // Each escape moves one order down, so a sound model reaches order 0
    // within kMaxOrder + 1 steps.
    int32 steps = 0;
    do {
      orderDrop++;
      c = Suffix(c);
      if (VYX_UNLIKELY(!IsContext(c) || ++steps > kMaxOrder + 1)) return -1;
    } while (int32(StateCount(c)) == maskedCount);
    currentContext = c;
    VYX_PREFETCH(heap + Suffix(c));
    if (VYX_UNLIKELY(!IsContext(Stats(c)) || !MaskedStep(coder, c, symbol))) return -1;
  }
  int32 result = heap[lastState];
  uint32 successor = Successor(lastState);
  // The next context: start its cache misses now (12-byte units straddle
  // two lines at 2 of every 16 positions).
  VYX_PREFETCH(heap + successor);
  VYX_PREFETCH(heap + successor + 11);
  if (VYX_LIKELY(orderDrop == 0 && successor > arena.textPos)) {
    currentContext = topContext = successor;
  } else {
    // The suffix states the update will search; not worth waiting for the
    // suffix record on the path above.
    if (uint32 suffix = Suffix(c)) VYX_PREFETCH(heap + Stats(suffix));
    Update();
    if (maskStamp == 0) ClearMask();
  }
  coder.Normalize();
  return result;
}
