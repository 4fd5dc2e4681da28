#include "unpack/ppm_context_model.h"

namespace {

// Initial escape probabilities of the one-symbol contexts, by the class of
// the suffix's symbol count and the previous outcome.
constexpr uint16 kSingleEscapeInit[8] = {0x3CDD, 0x1F3F, 0x59BF, 0x48F3,
                                         0x64A1, 0x5ABC, 0x6632, 0x6051};

VYX_FORCEINLINE void SwapStates(uint8* a, uint8* b) {
  uint8 t[6];
  memcpy(t, a, 6);
  memcpy(a, b, 6);
  memcpy(b, t, 6);
}

}  // namespace

void PpmContextModel::Start(int32 order) {
  maskStamp = 1;
  maxOrder = order;
  restarts = 0;
  Restart();
  fallbackEscape.shift = 7;
}

void PpmContextModel::Restart() {
  memset(symbolMask, 0, sizeof symbolMask);
  arena.Init();
  heap = arena.heap;
  successRunStart = -(maxOrder < 12 ? maxOrder : 12) - 1;

  // Order 0: all 256 symbols once. A fresh arena always has room for it.
  uint32 c = arena.TakeContextUnit();
  currentContext = topContext = c;
  SetSuffix(c, 0);
  orderDrop = maxOrder;
  SetStateCount(c, 256);
  SetTotalFreq(c, 257);
  uint32 stats = arena.Alloc(128);
  SetStats(c, stats);
  lastState = stats;
  for (uint32 i = 0; i < 256; i++) {
    uint8* s = heap + stats + 6 * i;
    s[0] = uint8(i);
    s[1] = 1;
    StoreLE32(s + 2, 0);
  }
  successRun = successRunStart;
  lastHit = 0;

  for (int i = 0; i < 128; i++)
    for (int k = 0; k < 8; k++)
      for (int m = 0; m < 64; m += 8) singleProb[i][k + m] = uint16(kBinTotal - kSingleEscapeInit[k] / (i + 2));
  for (int i = 0; i < 25; i++)
    for (PpmSee& see : escapeContexts[i]) see = {uint16((5 * i + 10) << 3), 3, 4};
}

uint32 PpmContextModel::FindState(uint32 c, uint32 symbol) const {
  uint32 n = StateCount(c);
  if (n == 1) return heap[c + 2] == symbol ? c + 2 : 0;
  if (n > 256) return 0;
  const uint8* s = heap + Stats(c);
  const uint8* end = s + 6 * n;
  for (; end - s >= 24; s += 24) {
    if (s[0] == symbol) goto found;
    if (s[6] == symbol) return uint32(s + 6 - heap);
    if (s[12] == symbol) return uint32(s + 12 - heap);
    if (s[18] == symbol) return uint32(s + 18 - heap);
  }
  for (; s != end; s += 6)
    if (s[0] == symbol) goto found;
  return 0;
found:
  return uint32(s - heap);
}

// Moves the found state to the front and halves all frequencies, dropping
// the states that fall to zero (only possible at the highest order).
void PpmContextModel::Rescale(uint32 c) {
  uint32 oldCount = StateCount(c);
  uint32 stats = Stats(c);
  uint8* s = heap + stats;
  uint8* found = heap + lastState;
  if (found != s) {
    uint8 t[6];
    memcpy(t, found, 6);
    memmove(s + 6, s, found - s);
    memcpy(s, t, 6);
  }
  s[1] += 4;
  uint32 total = uint16(TotalFreq(c) + 4);
  int32 esc = int32(total) - s[1];
  uint32 adder = orderDrop != 0;
  s[1] = uint8((s[1] + adder) >> 1);
  total = s[1];
  for (uint32 i = 1; i < oldCount; i++) {
    uint8* p = s + 6 * i;
    esc -= p[1];
    p[1] = uint8((p[1] + adder) >> 1);
    total += p[1];
    if (p[1] > p[-5]) {
      // Stable insertion: move past the states with strictly smaller freq.
      uint8 t[6];
      memcpy(t, p, 6);
      uint8* q = p;
      do {
        memcpy(q, q - 6, 6);
        q -= 6;
      } while (q != s && t[1] > q[-5]);
      memcpy(q, t, 6);
    }
  }
  uint32 n = oldCount;
  if (s[6 * (n - 1) + 1] == 0) {
    uint32 zeros = 0;
    while (s[6 * (n - 1) + 1] == 0) {
      zeros++;
      n--;
    }
    esc += int32(zeros);
    SetStateCount(c, n);
    if (n == 1) {
      uint8 t[6];
      memcpy(t, s, 6);
      do {
        t[1] = uint8(t[1] - (t[1] >> 1));
        esc >>= 1;
      } while (esc > 1);
      arena.Free(stats, (oldCount + 1) >> 1);
      memcpy(heap + c + 2, t, 6);
      lastState = c + 2;
      return;
    }
  }
  esc -= esc >> 1;
  SetTotalFreq(c, total + uint32(esc));
  uint32 oldUnits = (oldCount + 1) >> 1, newUnits = (n + 1) >> 1;
  if (oldUnits != newUnits) {
    stats = arena.Shrink(stats, oldUnits, newUnits);
    SetStats(c, stats);
  }
  lastState = stats;
}

// Creates the chain of contexts one order longer that the found symbol leads
// to, for every suffix whose state of that symbol still points into the text.
uint32 PpmContextModel::BuildSuccessors(bool skip, uint32 p1) {
  uint32 pc = currentContext;
  uint32 up = Successor(lastState);
  uint32 symbol = heap[lastState];
  uint32 chain[kMaxOrder];
  int32 count = 0;
  uint32 p;
  if (!skip) {
    chain[count++] = lastState;
    if (Suffix(pc) == 0) goto build;
  }
  if (p1 != 0) {
    p = p1;
    pc = Suffix(pc);
    goto check;
  }
  do {
    pc = Suffix(pc);
    if (pc == 0) return 0;
    p = FindState(pc, symbol);
    if (p == 0) return 0;
  check:
    if (Successor(p) != up) {
      pc = Successor(p);
      break;
    }
    if (count == kMaxOrder) return 0;
    chain[count++] = p;
  } while (Suffix(pc) != 0);
build:
  if (count == 0) return pc;
  // pc must be a real context: its statistics seed the new ones.
  if (!IsContext(pc) || up == 0 || up > arena.textPos) return 0;

  uint8 newSymbol = heap[up];
  uint32 newFreq;
  if (StateCount(pc) != 1) {
    uint32 q = FindState(pc, newSymbol);
    if (q == 0) return 0;
    uint32 cf = heap[q + 1] - 1u;
    uint32 s0 = TotalFreq(pc) - StateCount(pc) - cf;
    uint32 divisor = 2 * s0 != 0 ? 2 * s0 : 1;  // s0 is never 0 in a sound model
    newFreq = 1 + (2 * cf <= s0 ? uint32(5 * cf > s0) : (2 * cf + 3 * s0 - 1) / divisor);
  } else {
    newFreq = heap[pc + 3];
  }
  while (count > 0) {
    uint32 ctx = arena.TakeContextUnit();
    if (ctx == 0) return 0;
    SetStateCount(ctx, 1);
    uint8* one = heap + ctx + 2;
    one[0] = newSymbol;
    one[1] = uint8(newFreq);
    StoreLE32(one + 2, up + 1);
    SetSuffix(ctx, pc);
    SetSuccessor(chain[--count], ctx);
    pc = ctx;
  }
  return pc;
}

// After a symbol: credit it in the suffix, link the contexts to what
// follows, and add it to every context between the top and the one that
// finally coded it.
void PpmContextModel::Update() {
  uint8 fsSymbol = heap[lastState];
  uint32 fsFreq = heap[lastState + 1];
  uint32 fsSuccessor = Successor(lastState);
  uint32 p = 0;
  uint32 c = currentContext;
  uint32 suffix = Suffix(c);
  if (fsFreq < kMaxFreq / 4 && suffix != 0) {
    if (StateCount(suffix) != 1) {
      p = FindState(suffix, fsSymbol);
      if (p == 0) goto restart;
      uint32 stats = Stats(suffix);
      if (p != stats && heap[p + 1] >= heap[p - 5]) {
        SwapStates(heap + p, heap + p - 6);
        p -= 6;
      }
      if (heap[p + 1] < kMaxFreq - 9) {
        heap[p + 1] += 2;
        SetTotalFreq(suffix, TotalFreq(suffix) + 2);
      }
      // BuildSuccessors reads the context this state leads to.
      VYX_PREFETCH(heap + Successor(p));
    } else {
      p = suffix + 2;
      heap[p + 1] += heap[p + 1] < 32;
    }
  }

  if (orderDrop == 0) {
    uint32 next = BuildSuccessors(true, p);
    SetSuccessor(lastState, next);
    if (next == 0) goto restart;
    currentContext = topContext = next;
    return;
  }

  {
    heap[arena.textPos++] = fsSymbol;
    uint32 successor = arena.textPos;
    if (arena.textPos >= arena.textLimit) goto restart;
    if (fsSuccessor != 0) {
      if (fsSuccessor <= arena.textPos) {
        fsSuccessor = BuildSuccessors(false, p);
        if (fsSuccessor == 0) goto restart;
      }
      if (--orderDrop == 0) {
        successor = fsSuccessor;
        arena.textPos -= topContext != currentContext;
      }
    } else {
      SetSuccessor(lastState, successor);
      fsSuccessor = currentContext;
    }

    uint32 ns = StateCount(c);
    uint32 s0 = TotalFreq(c) - ns - (fsFreq - 1);
    for (uint32 pc = topContext; pc != c; pc = Suffix(pc)) {
      if (pc == 0) goto restart;  // c is not below top: not a sound model
      uint32 ns1 = StateCount(pc);
      uint32 stats;
      if (ns1 != 1) {
        stats = Stats(pc);
        if ((ns1 & 1) == 0) {
          stats = arena.Expand(stats, ns1 >> 1);
          if (stats == 0) goto restart;
          SetStats(pc, stats);
        }
        uint32 total = TotalFreq(pc);
        total += (2 * ns1 < ns) + 2 * ((4 * ns1 <= ns) & (total <= 8 * ns1));
        SetTotalFreq(pc, total);
      } else {
        stats = arena.Alloc(1);
        if (stats == 0) goto restart;
        memcpy(heap + stats, heap + pc + 2, 6);
        SetStats(pc, stats);
        uint32 f = heap[stats + 1];
        f = f < kMaxFreq / 4 - 1 ? 2 * f : kMaxFreq - 4;
        heap[stats + 1] = uint8(f);
        SetTotalFreq(pc, f + binEscape + (ns > 3));
      }
      uint32 total = TotalFreq(pc);
      uint32 cf = 2 * fsFreq * (total + 6);
      uint32 sf = s0 + total;
      if (cf < 6 * sf) {
        cf = 1 + (cf > sf) + (cf >= 4 * sf);
        total += 3;
      } else {
        cf = 4 + (cf >= 9 * sf) + (cf >= 12 * sf) + (cf >= 15 * sf);
        total += cf;
      }
      SetTotalFreq(pc, total);
      uint8* ns1State = heap + stats + 6 * ns1;
      ns1State[0] = fsSymbol;
      ns1State[1] = uint8(cf);
      StoreLE32(ns1State + 2, successor);
      SetStateCount(pc, ns1 + 1);
    }
    topContext = currentContext = fsSuccessor;
    return;
  }

restart:
  restarts++;
  Restart();
  maskStamp = 0;  // the caller clears the masks
}
