#include "pack/lz_match_finder.h"

#include <algorithm>
#include <type_traits>
#include <cstdlib>
#include <cstring>

#include "base/base.h"
#include "pack/lz_memory.h"

namespace {

constexpr int kHash3Bits = 16;

inline uint32_t Hash4(const uint8_t* p, int bits) { return (LoadLE32(p) * 2654435761u) >> (32 - bits); }
inline uint32_t Hash3(const uint8_t* p, int bits) {
  return ((LoadLE32(p) & 0xFFFFFF) * 506832829u) >> (32 - bits);
}
inline uint32_t Hash2(const uint8_t* p) { return p[0] | (uint32_t(p[1]) << 8); }

}  // namespace

PositionTable::~PositionTable() { FreeZeroedPages(data, count * sizeof(uint32_t)); }

void PositionTable::Allocate(size_t n) {
  FreeZeroedPages(data, count * sizeof(uint32_t));
  data = static_cast<uint32_t*>(AllocateZeroedPages(n * sizeof(uint32_t)));
  count = n;
}

void PositionTable::Grow(size_t n) {
  if (n <= count) return;
  uint32_t* grown = static_cast<uint32_t*>(AllocateZeroedPages(n * sizeof(uint32_t)));
  if (count) memcpy(grown, data, count * sizeof(uint32_t));
  FreeZeroedPages(data, count * sizeof(uint32_t));
  data = grown;
  count = n;
}

void PositionTable::Rebase(uint32_t shift) {
  for (size_t i = 0; i < count; i++) data[i] = data[i] > shift ? data[i] - shift : 0;
}

int HashBitsFor(uint64_t size, int maxBits) {
  int bits = 12;
  while (bits < maxBits && (uint64_t(1) << bits) < size) bits++;
  return bits;
}

// ---------------------------------------------------------------- hash chains

HashChainFinder::HashChainFinder(int hashBits) : hashBits(hashBits) {
  head.Allocate(size_t(1) << hashBits);
  slots.Init(&chain, 1);
}

void HashChainFinder::Reset() {
  head.Clear();
  chain.Clear();
  next = 0;
}

void HashChainFinder::InsertUpTo(const uint8_t* buf, uint32_t limit, uint32_t dataEnd) {
  if (dataEnd < 4) return;
  uint32_t end = std::min(limit, dataEnd - 3);
  if (end == 0) return;
  slots.Reserve(end - 1, &chain, 1);
  uint32_t mask = slots.Mask();
  for (uint32_t p = next; p < end; p++) {
    uint32_t h = Hash(buf + p);
    chain[p & mask] = head[h];
    head[h] = p + 1;
  }
  if (end > next) next = end;
}

uint32_t HashChainFinder::FindLongest(const uint8_t* buf, uint32_t pos, uint32_t maxLen,
                                      uint32_t maxDist, int depth, uint32_t niceLen,
                                      uint32_t* dist) const {
  if (maxLen < 4) return 0;
  const uint8_t* cur = buf + pos;
  uint32_t best = 3;
  uint32_t mask = slots.Mask();
  uint32_t cand = head[Hash(cur)];
  while (cand != 0 && depth-- > 0) {
    uint32_t c = cand - 1;
    if (c >= pos) {  // left over from data that was rewound: its link is older
      cand = chain[c & mask];
      continue;
    }
    uint32_t d = pos - c;
    if (d > maxDist) break;
    // Cheap reject: the byte that would extend the best match.
    if (buf[c + best] == cur[best]) {
      uint32_t len = MatchLength(buf + c, cur, maxLen);
      if (len > best) {
        best = len;
        *dist = d;
        if (len >= niceLen || len >= maxLen) break;
      }
    }
    uint32_t nextCand = chain[c & mask];
    if (nextCand != 0 && nextCand - 1 >= c) break;  // slot reused by a newer position
    cand = nextCand;
  }
  return best > 3 ? best : 0;
}

void HashChainFinder::Rebase(uint32_t shift) {
  head.Rebase(shift);
  chain.Rebase(shift);
  next = next > shift ? next - shift : 0;
}

// ------------------------------------------------------------------ buckets

BucketFinder::BucketFinder(int hashBits, int ways) : hashBits(hashBits), ways(ways) {
  table.Allocate(size_t(ways) << hashBits);
}

void BucketFinder::Reset() {
  table.Clear();
  next = 0;
}

void BucketFinder::InsertUpTo(const uint8_t* buf, uint32_t limit, uint32_t dataEnd) {
  if (dataEnd < 4) return;
  uint32_t end = std::min(limit, dataEnd - 3);
  // Fixed-size shifts: the compiler turns them into a few vector moves.
  auto insert = [&](auto waysConst) {
    constexpr int kWays = decltype(waysConst)::value;
    for (uint32_t p = next; p < end; p++) {
      uint32_t h = HashOf(buf + p);
      uint32_t* b = &table[Bucket(h)];
      uint32_t moved[kWays - 1];
      memcpy(moved, b, sizeof(moved));
      memcpy(b + 1, moved, sizeof(moved));
      b[0] = (Tag(h) << kTagShift) | (p + 1);
    }
  };
  if (ways == 4) {
    insert(std::integral_constant<int, 4>());
  } else if (ways == 8) {
    insert(std::integral_constant<int, 8>());
  } else {
    insert(std::integral_constant<int, 16>());
  }
  if (end > next) next = end;
}

uint32_t BucketFinder::FindLongest(const uint8_t* buf, uint32_t pos, uint32_t maxLen,
                                   uint32_t maxDist, int depth, uint32_t niceLen,
                                   uint32_t* dist) const {
  if (maxLen < 4) return 0;
  const uint8_t* cur = buf + pos;
  uint32_t h = HashOf(cur);
  const uint32_t* b = table.At(Bucket(h));
  uint32_t tag = Tag(h);
  // First the candidates (newest first), with their data requested at once.
  uint32_t cands[16];
  int n = 0;
  int limit = std::min(depth, ways);
  for (int i = 0; i < limit; i++) {
    uint32_t e = b[i];
    if (e == 0) break;
    uint32_t c = (e & kPosMask) - 1;
    if (c >= pos) continue;  // rewound
    if (pos - c > maxDist) break;
    if ((e >> kTagShift) != tag) continue;
    __builtin_prefetch(buf + c);
    cands[n++] = c;
  }
  uint32_t best = 3;
  for (int i = 0; i < n; i++) {
    uint32_t c = cands[i];
    if (buf[c + best] != cur[best]) continue;
    uint32_t len = MatchLength(buf + c, cur, maxLen);
    if (len > best) {
      best = len;
      *dist = pos - c;
      if (len >= niceLen || len >= maxLen) break;
    }
  }
  return best > 3 ? best : 0;
}

void BucketFinder::Rebase(uint32_t shift) {
  for (size_t i = 0; i < table.Size(); i++) {
    uint32_t e = table[i];
    uint32_t p = e & kPosMask;
    table[i] = p > shift ? (e & ~kPosMask) | (p - shift) : 0;
  }
  next = next > shift ? next - shift : 0;
}

void BucketFinder::Prefetch(const uint8_t* buf, uint32_t slotPos, uint32_t candPos) const {
  // The bucket only: a search requests its candidates' data itself, all at
  // once. Looking into the bucket here as well cost more than it saved.
  (void)candPos;
  __builtin_prefetch(table.At(Bucket(HashOf(buf + slotPos))));
}

// -------------------------------------------------------------- binary trees

BinaryTreeFinder::BinaryTreeFinder(int hashBits) : hashBits(hashBits) {
  head4.Allocate(size_t(1) << hashBits);
  head3.Allocate(size_t(1) << kHash3Bits);
  head2.Allocate(size_t(1) << 16);
  slots.Init(&son, 2);
}

void BinaryTreeFinder::Reset() {
  head4.Clear();
  head3.Clear();
  head2.Clear();
  son.Clear();
}

void BinaryTreeFinder::Rebase(uint32_t shift) {
  head4.Rebase(shift);
  head3.Rebase(shift);
  head2.Rebase(shift);
  son.Rebase(shift);
}

// The tree of a hash bucket is ordered by the next keyLen bytes at its
// positions; the new position becomes the root and the old tree is split
// under it. len0/len1 are the lengths known to be shared with everything in
// the left/right part, so comparisons start there. That shortcut is only
// sound when every position was placed by comparing whole keys, which is why
// a position waits for keyLen bytes of data before it is inserted.
//
// kInsert = false walks without changing anything (a search for a position
// that cannot be inserted yet); `limit` is then the data left after pos.
template <bool kCollect, bool kInsert>
int BinaryTreeFinder::Walk(const uint8_t* buf, uint32_t pos, uint32_t limit, uint32_t reportLimit,
                           uint32_t maxDist, int depth, uint32_t best,
                           std::vector<MatchPair>* out) {
  maxDist = std::min(maxDist, kMaxDist);
  const uint8_t* cur = buf + pos;
  if (kInsert) slots.Reserve(pos, &son, 2);
  uint32_t mask = slots.Mask();
  uint32_t h = Hash4(cur, hashBits);
  uint32_t cand = head4[h];
  if (kInsert) head4[h] = pos + 1;
  uint32_t scratch[2];
  uint32_t* ptr0 = kInsert ? &son[2 * (pos & mask) + 1] : &scratch[0];
  uint32_t* ptr1 = kInsert ? &son[2 * (pos & mask)] : &scratch[1];
  uint32_t len0 = 0, len1 = 0;
  int found = 0;
  for (;;) {
    uint32_t d = pos + 1 - cand;
    if (cand == 0 || cand > pos || d > maxDist || depth-- <= 0) {
      *ptr0 = *ptr1 = 0;
      break;
    }
    uint32_t c = cand - 1;
    uint32_t* pair = &son[2 * (c & mask)];
    uint32_t len = std::min(len0, len1);
    if (buf[c + len] == cur[len]) {
      len += MatchLength(buf + c + len + 1, cur + len + 1, limit - len - 1) + 1;
      if (kCollect && std::min(len, reportLimit) > best) {
        best = std::min(len, reportLimit);
        out->push_back({best, d});
        found++;
      }
      if (len >= limit) {
        // Equal keys: the new position replaces the old one.
        *ptr1 = pair[0];
        *ptr0 = pair[1];
        break;
      }
    }
    if (buf[c + len] < cur[len]) {
      *ptr1 = cand;
      ptr1 = kInsert ? pair + 1 : &scratch[1];
      cand = pair[1];
      len1 = len;
    } else {
      *ptr0 = cand;
      ptr0 = kInsert ? pair : &scratch[0];
      cand = pair[0];
      len0 = len;
    }
  }
  return found;
}

// Two- and three-byte candidates from direct tables: the newest position
// with the same first bytes (two bytes only serve short matches, distance
// up to 256).
int BinaryTreeFinder::ShortCandidates(const uint8_t* buf, uint32_t pos, uint32_t reportLimit,
                                      uint32_t maxDist, bool update, uint32_t* best,
                                      std::vector<MatchPair>* out) {
  const uint8_t* cur = buf + pos;
  int found = 0;
  uint32_t h2 = Hash2(cur);
  uint32_t c2 = head2[h2];
  uint32_t h3 = Hash3(cur, kHash3Bits);
  uint32_t c3 = head3[h3];
  if (update) {
    head2[h2] = pos + 1;
    head3[h3] = pos + 1;
  }
  if (c2 != 0 && c2 <= pos && pos + 1 - c2 <= 256 && pos + 1 - c2 <= maxDist) {
    uint32_t c = c2 - 1;
    uint32_t len = MatchLength(buf + c, cur, reportLimit);
    if (len >= 2) {
      *best = len;
      out->push_back({len, pos - c});
      found++;
    }
  }
  if (c3 != 0 && c3 <= pos && pos + 1 - c3 <= maxDist && pos + 1 - c3 < 0x40000) {
    uint32_t c = c3 - 1;
    uint32_t len = MatchLength(buf + c, cur, reportLimit);
    if (len >= 3 && len > *best) {
      *best = len;
      out->push_back({len, pos - c});
      found++;
    }
  }
  return found;
}

int BinaryTreeFinder::InsertAndFind(const uint8_t* buf, uint32_t pos, uint32_t keyLen,
                                    uint32_t reportLimit, uint32_t maxDist, int depth,
                                    std::vector<MatchPair>* out) {
  uint32_t best = 1;
  int found = ShortCandidates(buf, pos, reportLimit, maxDist, true, &best, out);
  if (best >= reportLimit) {
    // Keep the tree in step without a walk that could not find more.
    Walk<false, true>(buf, pos, keyLen, reportLimit, maxDist, depth, best, nullptr);
    return found;
  }
  return found + Walk<true, true>(buf, pos, keyLen, reportLimit, maxDist, depth, best, out);
}

int BinaryTreeFinder::Find(const uint8_t* buf, uint32_t pos, uint32_t avail, uint32_t keyLen,
                           uint32_t reportLimit, uint32_t maxDist, int depth,
                           std::vector<MatchPair>* out) {
  uint32_t best = 1;
  int found = ShortCandidates(buf, pos, reportLimit, maxDist, false, &best, out);
  if (best >= reportLimit) return found;
  return found + Walk<true, false>(buf, pos, std::min(avail, keyLen), reportLimit, maxDist, depth,
                                   best, out);
}

void BinaryTreeFinder::Insert(const uint8_t* buf, uint32_t pos, uint32_t keyLen, uint32_t maxDist,
                              int depth) {
  const uint8_t* cur = buf + pos;
  head2[Hash2(cur)] = pos + 1;
  head3[Hash3(cur, kHash3Bits)] = pos + 1;
  Walk<false, true>(buf, pos, keyLen, keyLen, maxDist, depth, 0, nullptr);
}
