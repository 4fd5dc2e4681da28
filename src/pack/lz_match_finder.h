// Match finders over the encoder's history buffer.
//
// Positions are indices into the caller's buffer; the tables store index + 1
// so that 0 means "none". The buffer may slide forward by a multiple of the
// window size (Rebase), which keeps the cyclic tables' slots in place.
// Candidates are limited by the caller's maxDist, which also keeps a search
// out of data that belongs to an earlier, independent stream.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "pack/lz_format.h"

// Longest possible match: 255 + 3 coded, plus the bonus of far distances.
constexpr uint32_t kMaxMatchLength = kMaxCodedLength + kMinMatch + 2;

inline uint32_t MatchLength(const uint8_t* a, const uint8_t* b, uint32_t limit) {
  uint32_t n = 0;
  while (n + 8 <= limit) {
    uint64_t x, y;
    memcpy(&x, a + n, 8);
    memcpy(&y, b + n, 8);
    if (x != y) return n + (__builtin_ctzll(x ^ y) >> 3);
    n += 8;
  }
  while (n < limit && a[n] == b[n]) n++;
  return n;
}

// A table of positions (0 = none) in fresh zeroed pages (lz_memory.h): a
// short stream pays only for the pages it uses, and clearing is a fresh
// allocation.
class PositionTable {
 public:
  PositionTable() = default;
  ~PositionTable();
  PositionTable(const PositionTable&) = delete;
  PositionTable& operator=(const PositionTable&) = delete;

  void Allocate(size_t count);  // all zero
  void Clear() { Allocate(count); }
  void Grow(size_t newCount);  // keeps the contents; new slots zero
  void Rebase(uint32_t shift);
  uint32_t& operator[](size_t i) { return data[i]; }
  uint32_t operator[](size_t i) const { return data[i]; }
  const uint32_t* At(size_t i) const { return data + i; }
  size_t Size() const { return count; }

 private:
  uint32_t* data = nullptr;
  size_t count = 0;
};

// Slots per position in the cyclic tables: a power of two that grows with
// the positions in use up to one window, so that short streams stay small.
// Growing keeps every slot in place because no position has wrapped yet.
class CyclicSlots {
 public:
  uint32_t Mask() const { return mask; }
  // Makes room for position pos in `table` (`width` entries per slot).
  void Reserve(uint32_t pos, PositionTable* table, int width) {
    if (pos <= mask || mask == kLzWindowMask) return;
    uint32_t n = 1u << 16;
    while (n <= pos && n < kLzWindowSize) n <<= 1;
    mask = n - 1;
    table->Grow(size_t(n) * width);
  }
  void Init(PositionTable* table, int width) {
    mask = (1u << 16) - 1;
    table->Allocate(size_t(mask + 1) * width);
  }

 private:
  uint32_t mask = 0;
};

// Hash bits for a stream of about `size` bytes, at most `maxBits`.
int HashBitsFor(uint64_t size, int maxBits);

// What the greedy and lazy parsers need of a match finder.
class LazyMatchFinder {
 public:
  virtual ~LazyMatchFinder() = default;
  virtual void Reset() = 0;
  // Inserts the positions from the last inserted one up to `limit`
  // (exclusive) that have four bytes before dataEnd.
  virtual void InsertUpTo(const uint8_t* buf, uint32_t limit, uint32_t dataEnd) = 0;
  // Forgets positions from `pos` on (their data is being replaced): a
  // search skips candidates at or after its position and verifies every
  // other candidate against the data.
  void RewindTo(uint32_t pos) {
    if (next > pos) next = pos;
  }
  // Leaves the positions before pos out of the tables.
  void SkipTo(uint32_t pos) {
    if (next < pos) next = pos;
  }
  // Longest match at `pos` (already past all insertions) of at most maxLen
  // bytes and at most maxDist back, looking at `depth` candidates and
  // stopping at niceLen. Returns the length (0 if none >= 4), the distance in
  // *dist.
  virtual uint32_t FindLongest(const uint8_t* buf, uint32_t pos, uint32_t maxLen,
                               uint32_t maxDist, int depth, uint32_t niceLen,
                               uint32_t* dist) const = 0;
  virtual void Rebase(uint32_t shift) = 0;
  // Memory hints for searches a few positions ahead: the table slot of
  // slotPos, and the newest candidates of candPos (whose slot a hint for it
  // as slotPos should have loaded by now).
  virtual void Prefetch(const uint8_t* buf, uint32_t slotPos, uint32_t candPos) const = 0;
  virtual int HashBits() const = 0;

 protected:
  uint32_t next = 0;  // the next position to insert
};

// Hash chains on four-byte prefixes: deep searches for the slower lazy
// level (each candidate waits for the previous one's link).
class HashChainFinder : public LazyMatchFinder {
 public:
  explicit HashChainFinder(int hashBits);
  void Reset() override;
  // The chains keep their links over rewound positions: a link always
  // leads to an older position.
  void InsertUpTo(const uint8_t* buf, uint32_t limit, uint32_t dataEnd) override;
  uint32_t FindLongest(const uint8_t* buf, uint32_t pos, uint32_t maxLen, uint32_t maxDist,
                       int depth, uint32_t niceLen, uint32_t* dist) const override;
  void Rebase(uint32_t shift) override;
  void Prefetch(const uint8_t* buf, uint32_t slotPos, uint32_t candPos) const override {
    __builtin_prefetch(head.At(Hash(buf + slotPos)));
    uint32_t c = head[Hash(buf + candPos)];
    if (c != 0) {
      __builtin_prefetch(buf + c + 2);
      __builtin_prefetch(chain.At((c - 1) & slots.Mask()));
    }
  }
  int HashBits() const override { return hashBits; }

 private:
  uint32_t Hash(const uint8_t* p) const {
    uint32_t v;
    memcpy(&v, p, 4);
    return (v * 2654435761u) >> (32 - hashBits);
  }

  int hashBits;
  PositionTable head;
  PositionTable chain;  // previous position with the same hash, by cyclic slot
  CyclicSlots slots;
};

// Buckets of the newest positions per hash, for the fast levels: a search
// loads one cache line of candidates whose data loads are independent, so
// their memory latencies overlap (a chain would wait for each link). Every
// entry carries seven more hash bits as a tag, which rejects most
// collisions without touching the data.
class BucketFinder : public LazyMatchFinder {
 public:
  BucketFinder(int hashBits, int ways);  // ways: 4, 8 or 16
  void Reset() override;
  // Rewound positions stay in their buckets until pushed out; a search
  // skips them while they lie ahead of it.
  void InsertUpTo(const uint8_t* buf, uint32_t limit, uint32_t dataEnd) override;
  uint32_t FindLongest(const uint8_t* buf, uint32_t pos, uint32_t maxLen, uint32_t maxDist,
                       int depth, uint32_t niceLen, uint32_t* dist) const override;
  void Rebase(uint32_t shift) override;
  void Prefetch(const uint8_t* buf, uint32_t slotPos, uint32_t candPos) const override;
  int HashBits() const override { return hashBits; }

  // Entries: (tag << kTagShift) | (position + 1); positions stay below 2^25.
  static constexpr int kTagShift = 25;
  static constexpr uint32_t kPosMask = (1u << kTagShift) - 1;

 private:
  uint32_t HashOf(const uint8_t* p) const {
    uint32_t v;
    memcpy(&v, p, 4);
    return v * 2654435761u;
  }
  uint32_t Bucket(uint32_t h) const { return (h >> (32 - hashBits)) * uint32_t(ways); }
  static uint32_t Tag(uint32_t h) { return (h >> 8) & 0x7F; }

  int hashBits;
  int ways;
  PositionTable table;  // 2^hashBits buckets of `ways` entries, newest first
};

// One found match.
struct MatchPair {
  uint32_t length;
  uint32_t dist;
};

// Binary trees on four-byte prefixes plus direct tables for two- and
// three-byte matches, for the optimal parser: all matches of increasing
// length (each the nearest for its length) at every position.
//
// The trees order positions by their next keyLen bytes (the level's nice
// length), so a position can only be inserted once that much data follows
// it; until then it can be searched without insertion (Find). Positions are
// inserted in increasing order. Reported lengths stop at reportLimit.
class BinaryTreeFinder {
 public:
  explicit BinaryTreeFinder(int hashBits);
  void Reset();
  // pos + keyLen <= the data end. Appends the matches to out and returns
  // how many.
  int InsertAndFind(const uint8_t* buf, uint32_t pos, uint32_t keyLen, uint32_t reportLimit,
                    uint32_t maxDist, int depth, std::vector<MatchPair>* out);
  // Inserts without collecting matches (positions inside a long match).
  void Insert(const uint8_t* buf, uint32_t pos, uint32_t keyLen, uint32_t maxDist, int depth);
  // Searches without inserting; avail (>= 4) bytes of data follow pos.
  int Find(const uint8_t* buf, uint32_t pos, uint32_t avail, uint32_t keyLen, uint32_t reportLimit,
           uint32_t maxDist, int depth, std::vector<MatchPair>* out);
  void Rebase(uint32_t shift);
  int HashBits() const { return hashBits; }

  // The tree's cyclic buffer holds one window of positions, so a tree match
  // is at most this far back.
  static constexpr uint32_t kMaxDist = kLzWindowSize - 1;

 private:
  template <bool kCollect, bool kInsert>
  int Walk(const uint8_t* buf, uint32_t pos, uint32_t limit, uint32_t reportLimit, uint32_t maxDist,
           int depth, uint32_t best, std::vector<MatchPair>* out);
  int ShortCandidates(const uint8_t* buf, uint32_t pos, uint32_t reportLimit, uint32_t maxDist,
                      bool update, uint32_t* best, std::vector<MatchPair>* out);

  int hashBits;
  PositionTable head4;
  PositionTable head3;
  PositionTable head2;
  PositionTable son;  // two children per cyclic slot
  CyclicSlots slots;
};
