#include "pack/lz_encoder.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <cstdlib>

#include "pack/lz_memory.h"

LzLevel LevelParams(int level) {
  switch (level) {
    case 1:
      return {LzLevel::kGreedy, 16, 4, 4, 32, 0, 1};
    case 2:
      return {LzLevel::kLazy, 17, 8, 8, 64, 16, 1};
    case 4:
      return {LzLevel::kLazy2, 20, 0, 96, 258, 128, 1};
    case 5:
      return {LzLevel::kOptimal, 20, 0, 64, 128, 0, 3};
    default:
      return {LzLevel::kLazy, 17, 16, 16, 128, 32, 1};
  }
}

struct LzEncoder::OptNode {
  uint32_t price;
  uint32_t from;  // predecessor, relative to the parse start
  LzOp op;        // the op from the predecessor to here
  uint32_t reps[4];
  uint32_t repeatLength;
};

namespace {
// Room after the data so that 8-byte loads near the end stay inside.
constexpr uint32_t kPad = 16;
constexpr uint32_t kInfinitePrice = 0xFFFFFFFF;
// The buffer holds up to two windows of history plus one appended piece.
constexpr size_t kMaxBuffer = size_t(2) * kLzWindowSize + LzEncoder::kMaxAppend + kPad;
static_assert(kMaxBuffer < (size_t(1) << BucketFinder::kTagShift), "bucket entries hold positions");
}  // namespace

LzEncoder::LzEncoder(int levelNumber) : level(LevelParams(levelNumber)) {
  // Reserved whole; pages are only backed once touched.
  buf = static_cast<uint8_t*>(AllocateZeroedPages(kMaxBuffer));
}

LzEncoder::~LzEncoder() { FreeZeroedPages(buf, kMaxBuffer); }

void LzEncoder::StartStream(uint64_t sizeHint) {
  streamStart = end;
  treeNext = end;
  // Hash tables sized for the stream. Old positions in reused tables are
  // out of reach; only the hash size changes which candidates are found, so
  // it depends on the stream alone (the output must not depend on which
  // streams an encoder coded before).
  int bits = HashBitsFor(sizeHint, level.hashBits);
  if (level.parser == LzLevel::kOptimal) {
    if (!tree || tree->HashBits() != bits) tree.reset(new BinaryTreeFinder(bits));
  } else {
    if (!chains || chains->HashBits() != bits) {
      if (level.ways) {
        chains.reset(new BucketFinder(bits, level.ways));
      } else {
        chains.reset(new HashChainFinder(bits));
      }
    }
    // Positions before the stream are never searched; skip indexing them.
    chains->SkipTo(end);
  }
}

uint32_t LzEncoder::Append(const uint8_t* data, uint32_t n) {
  assert(n <= kMaxAppend);
  if (size_t(end) + n + kPad > kMaxBuffer) {
    // Keep at least one window of history; a multiple of the window size
    // keeps the finders' cyclic slots valid.
    uint32_t shift = end > kLzWindowSize ? (end - kLzWindowSize) & ~kLzWindowMask : 0;
    if (checkpoint != kNoCheckpoint && savedWindow.empty()) {
      uint32_t mark = uint32_t(checkpoint - base);
      uint32_t from = std::max(streamStart, mark > kLzWindowSize ? mark - kLzWindowSize : 0);
      if (from < shift) savedWindow.assign(buf + from, buf + mark);
    }
    memmove(buf, buf + shift, end - shift);
    end -= shift;
    base += shift;
    streamStart = streamStart > shift ? streamStart - shift : 0;
    treeNext = treeNext > shift ? treeNext - shift : 0;
    if (chains) chains->Rebase(shift);
    if (tree) tree->Rebase(shift);
  }
  uint32_t at = end;
  memcpy(buf + end, data, n);
  end += n;
  memset(buf + end, 0, kPad);
  return at;
}

void LzEncoder::Checkpoint() {
  checkpoint = base + end;
  savedWindow.clear();
}

void LzEncoder::Commit() {
  checkpoint = kNoCheckpoint;
  savedWindow.clear();
  savedWindow.shrink_to_fit();
}

void LzEncoder::ResetFinders(uint32_t firstPos) {
  if (chains) {
    chains->Reset();  // indexes from firstPos on at the next search
    chains->SkipTo(firstPos);
  }
  if (tree) {
    tree->Reset();
    treeNext = firstPos;
  }
}

void LzEncoder::Rollback() {
  assert(checkpoint != kNoCheckpoint);
  if (!savedWindow.empty()) {
    // The window before the checkpoint left the buffer: bring it back as the
    // whole history and index it again.
    memcpy(buf, savedWindow.data(), savedWindow.size());
    end = uint32_t(savedWindow.size());
    memset(buf + end, 0, kPad);
    base = checkpoint - end;
    streamStart = 0;
    ResetFinders(0);
  } else {
    uint32_t mark = uint32_t(checkpoint - base);
    if (mark < end) {
      end = mark;
      memset(buf + end, 0, kPad);
      // Hash chains skip the positions that are gone; a tree cannot forget
      // nodes, so it is rebuilt from the window that remains.
      uint32_t keep = end - streamStart > kLzWindowSize ? end - kLzWindowSize : streamStart;
      if (chains && level.ways == 0) {
        chains->RewindTo(mark);  // chain links survive the rewound positions
      } else if (chains) {
        ResetFinders(keep);  // the rewound positions pushed the window out of the buckets
      }
      // Tree positions whose keys reach past the mark were placed by data
      // that is gone.
      if (tree && treeNext + TreeKeyLen() > mark) ResetFinders(keep);
    }
  }
  Commit();
}

uint32_t LzEncoder::TreeKeyLen() const { return std::min(level.niceLen, kMaxMatchLength); }

void LzEncoder::InsertTreeUpTo(uint32_t limit) {
  uint32_t keyLen = TreeKeyLen();
  for (; treeNext < limit && treeNext + keyLen <= end; treeNext++) {
    tree->Insert(buf, treeNext, keyLen, MaxDist(treeNext), level.depth);
  }
}

void LzEncoder::FindMatches(uint32_t from, uint32_t to, MatchTable* table) {
  assert(tree);
  InsertTreeUpTo(from);
  uint32_t keyLen = TreeKeyLen();
  table->from = from;
  table->start.assign(1, 0);
  table->pairs.clear();
  uint32_t skip = 0;
  for (uint32_t p = from; p < to; p++) {
    uint32_t reportLimit = std::min(to - p, kMaxMatchLength);
    int n = 0;
    if (treeNext == p && p + keyLen <= end) {
      if (skip > 0) {
        tree->Insert(buf, p, keyLen, MaxDist(p), level.depth);
      } else {
        n = tree->InsertAndFind(buf, p, keyLen, reportLimit, MaxDist(p), level.depth,
                                &table->pairs);
      }
      treeNext = p + 1;
    } else if (skip == 0 && p + 4 <= to) {
      // Too close to the end of the data to be inserted yet.
      n = tree->Find(buf, p, end - p, keyLen, reportLimit, MaxDist(p), level.depth, &table->pairs);
    }
    if (skip > 0) {
      skip--;
    } else if (n > 0 && table->pairs.back().length >= level.niceLen) {
      skip = table->pairs.back().length - 1;
    }
    table->start.push_back(uint32_t(table->pairs.size()));
  }
}

void LzEncoder::Parse(uint32_t from, uint32_t to, const LzDistState& state, const LzPrices* prices,
                      const MatchTable* matches, std::vector<LzOp>* ops) {
  LzPrices local;
  if (!prices) {
    // No tables yet: literals priced by their frequency in the range, the
    // rest by typical code lengths.
    uint8_t lengths[kTableSymbols];
    uint32_t hist[256] = {};
    for (uint32_t p = from; p < to; p++) hist[buf[p]]++;
    uint32_t total = to - from;
    for (int i = 0; i < 256; i++) {
      uint32_t bits = 1;
      while (bits < 15 && (uint64_t(hist[i]) << bits) < total) bits++;
      lengths[i] = uint8_t(bits + 1);
    }
    for (int i = 256; i < kMainSymbols; i++) lengths[i] = 7;
    lengths[kSymRep0] = 4;
    for (int i = 0; i < kDistSymbols; i++) lengths[kDistOffset + i] = 6;
    for (int i = 0; i < kLowDistSymbols; i++) lengths[kLowOffset + i] = 4;
    for (int i = 0; i < kRepLenSymbols; i++) lengths[kRepLenOffset + i] = 4;
    local.FromLengths(lengths);
    prices = &local;
  }
  [[maybe_unused]] size_t first = ops->size();
  if (level.parser == LzLevel::kOptimal) {
    assert(matches && matches->from == from);
    ParseOptimal(from, to, state, *prices, *matches, ops);
  } else {
    ParseLazy(from, to, state, *prices, ops);
  }
#ifndef NDEBUG
  VerifyOps(from, to, state, *ops, first);
#endif
}

#ifndef NDEBUG
// Every op must reproduce the data under the decoder's distance state.
void LzEncoder::VerifyOps(uint32_t from, uint32_t to, const LzDistState& state,
                          const std::vector<LzOp>& ops, size_t first) const {
  LzDistState s = state;
  uint32_t pos = from;
  for (size_t i = first; i < ops.size(); i++) {
    const LzOp& op = ops[i];
    if (op.kind == kOpLiteral) {
      assert(buf[pos] == op.value);
    } else {
      uint32_t d = op.kind == kOpRep          ? s.recentDist[op.value]
                   : op.kind == kOpRepeatLast ? s.recentDist[0]
                                              : op.value;
      assert(d >= 1 && d <= MaxDist(pos));
      for (uint32_t k = 0; k < op.length; k++) assert(buf[pos + k] == buf[pos + k - d]);
    }
    s.Apply(op);
    pos += op.length;
  }
  assert(pos == to);
}
#endif

// ------------------------------------------------------------ greedy / lazy

namespace {

struct Candidate {
  LzOp op;
  int32_t gain;  // bits saved against literals (average literal price)
};

}  // namespace

void LzEncoder::ParseLazy(uint32_t from, uint32_t to, const LzDistState& startState,
                          const LzPrices& prices, std::vector<LzOp>* ops) {
  LzDistState state = startState;
  const uint8_t* b = buf;
  // Average literal price over the range, in 1/16 bits.
  uint64_t litSum = 0;
  for (uint32_t p = from; p < to; p += 1 + ((to - from) >> 16)) litSum += prices.literal[b[p]];
  uint32_t samples = (to - from + (1 + ((to - from) >> 16)) - 1) / (1 + ((to - from) >> 16));
  int32_t avgLit = samples ? int32_t(litSum * 16 / samples) : 128;

  auto best = [&](uint32_t pos) -> Candidate {
    Candidate c{{b[pos], 1, kOpLiteral}, 0};
    uint32_t maxLen = std::min(to - pos, kMaxMatchLength);
    if (maxLen < 2) return c;
    uint32_t maxDist = MaxDist(pos);
    auto consider = [&](LzOpKind kind, uint32_t value, uint32_t len, uint32_t price) {
      int32_t g = int32_t(len) * avgLit - int32_t(price) * 16;
      if (g > c.gain) c = {{value, uint16_t(len), uint8_t(kind)}, g};
    };
    uint32_t repLimit = std::min(maxLen, kMaxCodedLength + 2);
    for (int r = 0; r < 4; r++) {
      uint32_t d = state.recentDist[r];
      if (d == 0 || d > maxDist) continue;
      uint32_t len = MatchLength(b + pos - d, b + pos, repLimit);
      if (len < 2) continue;
      consider(kOpRep, r, len, prices.rep[r] + prices.repLen[len - 2]);
      if (r == 0 && state.repeatLength != 0 && len >= state.repeatLength) {
        consider(kOpRepeatLast, 0, state.repeatLength, prices.repeatLast);
      }
    }
    if (maxLen >= 4) {
      chains->InsertUpTo(b, pos, to);
      uint32_t dist = 0;
      uint32_t len = chains->FindLongest(b, pos, maxLen, maxDist, level.depth, level.niceLen, &dist);
      if (len != 0) {
        len = std::min(len, kMaxCodedLength + kMinMatch + LengthBonus(dist));
        if (len >= kMinMatch + LengthBonus(dist) && dist != state.recentDist[0] &&
            dist != state.recentDist[1] && dist != state.recentDist[2] &&
            dist != state.recentDist[3]) {
          consider(kOpMatch, dist, len, prices.Match(len, dist));
        }
      }
    }
    return c;
  };

  // After a long stretch without matches (compressed or noisy data) only
  // every few positions are searched; the stride grows with the stretch.
  const uint32_t skipStart = level.parser == LzLevel::kGreedy ? 16 : level.parser == LzLevel::kLazy ? 32 : 64;
  const uint32_t skipShift = level.parser == LzLevel::kGreedy ? 3 : level.parser == LzLevel::kLazy ? 4 : 5;
  const uint32_t skipMax = level.parser == LzLevel::kLazy2 ? 8 : 16;
  ops->reserve(ops->size() + (to - from) / 2);
  uint32_t missRun = 0;
  uint32_t pos = from;
  while (pos < to) {
    if (missRun > skipStart) {
      uint32_t skip = std::min(std::min((missRun - skipStart) >> skipShift, skipMax), to - pos - 1);
      for (uint32_t k = 0; k < skip; k++) ops->push_back({b[pos++], 1, kOpLiteral});
      missRun += skip;
    }
    if (to - pos > 24) {
      chains->Prefetch(b, pos + 16, pos + 8);
    }
    Candidate c = best(pos);
    missRun = c.op.kind == kOpLiteral ? missRun + 1 : 0;
    // Lazy evaluation: a match that is already long is taken.
    if (c.op.kind != kOpLiteral && level.parser != LzLevel::kGreedy &&
        c.op.length < level.lazyLimit) {
      int steps = level.parser == LzLevel::kLazy2 ? 2 : 1;
      for (int s = 0; s < steps && pos + 1 < to; s++) {
        Candidate next = best(pos + 1);
        // The literal in between costs about avgLit more than it saves.
        if (next.gain > c.gain + 16) {
          ops->push_back({b[pos], 1, kOpLiteral});
          pos++;
          c = next;
        } else {
          break;
        }
      }
    }
    ops->push_back(c.op);
    state.Apply(c.op);
    pos += c.op.length;
  }
}

// ------------------------------------------------------------------ optimal

// Forward dynamic programming over every position of the range: each node
// keeps the cheapest way found to reach it and, once final, the distance
// state along that way. Rep and repeat-last edges use that state, so the
// result is optimal up to the state a cheaper but different path would have
// had.
void LzEncoder::ParseOptimal(uint32_t from, uint32_t to, const LzDistState& startState,
                             const LzPrices& prices, const MatchTable& matches,
                             std::vector<LzOp>* ops) {
  const uint8_t* b = buf;
  uint32_t n = to - from;
  nodes.resize(size_t(n) + 1);
  for (uint32_t i = 0; i <= n; i++) nodes[i].price = kInfinitePrice;
  OptNode& first = nodes[0];
  first.price = 0;
  memcpy(first.reps, startState.recentDist, sizeof(first.reps));
  first.repeatLength = startState.repeatLength;

  auto relax = [&](uint32_t j, uint32_t price, uint32_t i, LzOpKind kind, uint32_t value,
                   uint32_t len) {
    OptNode& nd = nodes[j];
    if (price < nd.price) {
      nd.price = price;
      nd.from = i;
      nd.op = {value, uint16_t(len), uint8_t(kind)};
    }
  };

  uint32_t i = 0;
  while (i < n) {
    OptNode& node = nodes[i];
    if (i > 0) {
      // The state of the path that reached this node.
      const OptNode& prev = nodes[node.from];
      LzDistState s;
      memcpy(s.recentDist, prev.reps, sizeof(s.recentDist));
      s.repeatLength = prev.repeatLength;
      s.Apply(node.op);
      memcpy(node.reps, s.recentDist, sizeof(node.reps));
      node.repeatLength = s.repeatLength;
    }
    uint32_t pos = from + i;
    uint32_t price = node.price;
    uint32_t maxLen = std::min(n - i, kMaxMatchLength);
    relax(i + 1, price + prices.literal[b[pos]], i, kOpLiteral, b[pos], 1);
    if (maxLen < 2) {
      i++;
      continue;
    }
    uint32_t maxDist = MaxDist(pos);
    uint32_t longest = 0;

    uint32_t repLimit = std::min(maxLen, kMaxCodedLength + 2);
    for (int r = 0; r < 4; r++) {
      uint32_t d = node.reps[r];
      if (d == 0 || d > maxDist) continue;
      // Repeated distances are common; a later one equal to an earlier one
      // is never cheaper.
      bool dup = false;
      for (int q = 0; q < r; q++) dup |= node.reps[q] == d;
      if (dup) continue;
      uint32_t len = MatchLength(b + pos - d, b + pos, repLimit);
      if (len < 2) continue;
      uint32_t base = price + prices.rep[r];
      for (uint32_t k = 2; k <= len; k++) relax(i + k, base + prices.repLen[k - 2], i, kOpRep, r, k);
      longest = std::max(longest, len);
      if (r == 0 && node.repeatLength != 0 && len >= node.repeatLength) {
        relax(i + node.repeatLength, price + prices.repeatLast, i, kOpRepeatLast, 0,
              node.repeatLength);
      }
    }

    uint32_t pairFrom = matches.start[i], pairTo = matches.start[i + 1];
    uint32_t prevLen = 1;
    for (uint32_t q = pairFrom; q < pairTo; q++) {
      uint32_t d = matches.pairs[q].dist;
      uint32_t len = std::min(matches.pairs[q].length, maxLen);
      if (len <= prevLen) continue;
      uint32_t bonus = LengthBonus(d);
      len = std::min(len, kMaxCodedLength + kMinMatch + bonus);
      uint32_t k = prevLen + 1;
      prevLen = len;
      if (k == 2) {
        if (d <= 256) relax(i + 2, price + prices.Short(d), i, kOpShort, d, 2);
        k = 3;
      }
      if (k < kMinMatch + bonus) k = kMinMatch + bonus;
      if (k > len) continue;
      uint32_t base = price + prices.Dist(d);
      for (; k <= len; k++) {
        relax(i + k, base + prices.matchLen[k - kMinMatch - bonus], i, kOpMatch, d, k);
      }
      longest = std::max(longest, len);
    }

    if (longest >= level.niceLen) {
      // Take a long match as it is (its end node was relaxed above): the
      // positions inside it have no match lists (the finder skipped them) and
      // expanding them would cost more than it could win.
      i += longest;
      continue;
    }
    i++;
  }

  size_t at = ops->size();
  for (uint32_t j = n; j > 0; j = nodes[j].from) ops->push_back(nodes[j].op);
  std::reverse(ops->begin() + at, ops->end());
}
