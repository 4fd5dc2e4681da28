// The LZ side of the method-29 encoder: the history buffer (the decoder's
// window, as seen by the encoder), the match finders and the parsers that
// turn a range of the history into LzOps.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "pack/lz_block.h"
#include "pack/lz_match_finder.h"
#include "pack/lz_prices.h"

struct LzLevel {
  enum Parser { kGreedy, kLazy, kLazy2, kOptimal } parser;
  int hashBits;   // hash chains or buckets
  int ways;       // greedy and lazy parsers: bucket size, 0 = hash chains
  int depth;      // chain candidates or tree nodes visited per position
  uint32_t niceLen;  // a match this long is taken without looking further
  uint32_t lazyLimit;  // lazy parsers: a match this long is not weighed against the next
  int passes;     // optimal parser: parse/table iterations
};
LzLevel LevelParams(int level);

// Matches of a range of positions, found once and shared by the passes of
// the optimal parser (and computable on another thread).
struct MatchTable {
  uint32_t from = 0;
  std::vector<uint32_t> start;  // per position: index of its first pair; one extra at the end
  std::vector<MatchPair> pairs;
};

class LzEncoder {
 public:
  explicit LzEncoder(int level);
  ~LzEncoder();
  LzEncoder(const LzEncoder&) = delete;
  LzEncoder& operator=(const LzEncoder&) = delete;

  // Data appended from now on starts an independent stream of about
  // sizeHint bytes (sizes the hash tables): no match reaches before it.
  void StartStream(uint64_t sizeHint);
  // Copies data to the end of the history (sliding older data out when the
  // buffer is full) and returns the buffer index of its first byte. Indices
  // returned earlier are invalid after a call. n <= kMaxAppend.
  uint32_t Append(const uint8_t* data, uint32_t n);
  static constexpr uint32_t kMaxAppend = 16u << 20;
  // An entry of a solid stream may have to be taken back (it ends up
  // stored): Checkpoint remembers the end of the history, Rollback returns to
  // it (even when the window before it has meanwhile slid out of the buffer),
  // Commit forgets the checkpoint.
  void Checkpoint();
  void Rollback();
  void Commit();

  const uint8_t* Data() const { return buf; }
  uint32_t End() const { return end; }

  // Finds the matches of [from, to) for the optimal parser. Matches never
  // reach past `to`. Positions must be processed in increasing order.
  void FindMatches(uint32_t from, uint32_t to, MatchTable* table);
  // Parses [from, to) into ops, starting from the decoder state `state`;
  // matches never reach past `to`. `prices` (may be null) are the code
  // lengths the block will likely have; the greedy and lazy parsers take them
  // as a guide, the optimal parser as its cost model. `matches` comes from
  // FindMatches for the optimal parser.
  void Parse(uint32_t from, uint32_t to, const LzDistState& state, const LzPrices* prices,
             const MatchTable* matches, std::vector<LzOp>* ops);

  const LzLevel& Level() const { return level; }

  // The farthest match: the format allows the whole window; one byte less
  // keeps the source apart from the byte being written.
  static constexpr uint32_t kMaxDistance = kLzWindowSize - 1;

 private:
  uint32_t MaxDist(uint32_t pos) const {
    uint32_t d = pos - streamStart;
    return d < kMaxDistance ? d : kMaxDistance;
  }
  void ParseLazy(uint32_t from, uint32_t to, const LzDistState& state, const LzPrices& prices,
                 std::vector<LzOp>* ops);
  void ParseOptimal(uint32_t from, uint32_t to, const LzDistState& state, const LzPrices& prices,
                    const MatchTable& matches, std::vector<LzOp>* ops);
  void VerifyOps(uint32_t from, uint32_t to, const LzDistState& state, const std::vector<LzOp>& ops,
                 size_t first) const;
  uint32_t TreeKeyLen() const;
  void InsertTreeUpTo(uint32_t limit);
  void ResetFinders(uint32_t firstPos);

  static constexpr uint64_t kNoCheckpoint = ~uint64_t(0);

  LzLevel level;
  uint8_t* buf;  // owned: two windows of history plus one appended piece
  uint32_t end = 0;
  uint32_t streamStart = 0;
  uint64_t base = 0;  // stream offset of buf[0]: the total slid out so far
  uint64_t checkpoint = kNoCheckpoint;
  std::vector<uint8_t> savedWindow;  // the window before the checkpoint, once it slid out
  std::unique_ptr<LazyMatchFinder> chains;
  std::unique_ptr<BinaryTreeFinder> tree;
  uint32_t treeNext = 0;  // next position to insert into the tree

  struct OptNode;
  std::vector<OptNode> nodes;
};
