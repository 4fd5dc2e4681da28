#include "pack/method29.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstring>

#include "pack/bit_writer.h"
#include "pack/lz_block.h"
#include "pack/lz_encoder.h"
#include "pack/lz_tables.h"

namespace {

// Input taken into the history at a time; the greedy and lazy parsers parse
// one such chunk in one go and then cut it into blocks.
constexpr uint32_t kChunk = 4u << 20;
// The optimal parser plans one block per segment (its tables are iterated
// with the parse, so cutting afterwards would undo that).
constexpr uint32_t kOptimalSegment = 512u << 10;
// Block cutting looks at the ops in pieces of this many.
constexpr size_t kSplitPiece = 16384;
// About what a delta-coded table header costs.
constexpr double kHeaderEstimateBits = 400;

const int kAlphabetStart[5] = {0, kDistOffset, kLowOffset, kRepLenOffset, kTableSymbols};

// Bits the symbols of freqs would take under ideal codes, alphabet by
// alphabet: close enough to the real Huffman cost to compare cuttings.
double EntropyBits(const uint32_t* freqs) {
  double bits = 0;
  for (int a = 0; a < 4; a++) {
    double total = 0;
    for (int s = kAlphabetStart[a]; s < kAlphabetStart[a + 1]; s++) total += freqs[s];
    if (total == 0) continue;
    for (int s = kAlphabetStart[a]; s < kAlphabetStart[a + 1]; s++) {
      if (freqs[s]) bits += freqs[s] * std::log2(total / freqs[s]);
    }
  }
  return bits;
}

uint64_t CodedBits(const uint32_t* freqs, const uint8_t* lengths) {
  uint64_t bits = 0;
  for (int s = 0; s < kTableSymbols; s++) bits += uint64_t(freqs[s]) * lengths[s];
  return bits;
}

// True when every used symbol has a code.
bool Covers(const uint32_t* freqs, const uint8_t* lengths) {
  for (int s = 0; s < kTableSymbols; s++) {
    if (freqs[s] && !lengths[s]) return false;
  }
  return true;
}

}  // namespace

struct Method29Encoder::Impl {
  explicit Impl(const Method29Options& o);

  Method29Entry Encode(const uint8_t* data, size_t size);

  // The decoder's state between blocks and entries, as far as the encoder
  // has to know it. Copied whole to undo an entry that ends up stored.
  struct StreamState {
    LzDistState dist;
    bool haveTables = false;  // the decoder decodes LZ symbols with `tables`
    LzTables tables;
    uint8_t prevLengths[kTableSymbols] = {};  // delta base of the next header
    uint64_t position = 0;                    // bytes decoded since the stream start
    bool started = false;                     // a compressed entry was written
  };

  void StartStream(uint64_t sizeHint);
  void EncodeChunk(uint32_t from, uint32_t to, BitWriter* w, bool* firstBlock);
  void CutAndWrite(const std::vector<LzOp>& ops, BitWriter* w, bool* firstBlock);
  void WriteBlock(const LzOp* ops, size_t count, BitWriter* w, bool* firstBlock);

  Method29Options options;
  LzEncoder lz;
  StreamState st;
  LzPrices prices;  // from the last block written
  bool havePrices = false;
  std::vector<LzOp> ops, bestOps;
  MatchTable matches;
};

Method29Encoder::Impl::Impl(const Method29Options& o)
    : options(o), lz(std::min(std::max(o.level, 1), 5)) {}

void Method29Encoder::Impl::StartStream(uint64_t sizeHint) {
  st = StreamState();
  havePrices = false;
  lz.StartStream(options.solid ? UINT64_MAX : sizeHint);
}

Method29Entry Method29Encoder::Impl::Encode(const uint8_t* data, size_t size) {
  Method29Entry result;
  if (size == 0) {
    result.store = true;
    return result;
  }
  if (!options.solid || !st.started) StartStream(size);
  result.solidFlag = st.started;
  StreamState saved = st;
  LzPrices savedPrices = prices;
  bool savedHavePrices = havePrices;
  if (options.solid) lz.Checkpoint();

  std::vector<uint8_t>& out = result.packed;
  out.reserve(std::min<size_t>(size + size / 8 + 64, size_t(1) << 30));
  BitWriter w(&out);
  bool firstBlock = true;
  bool tooBig = false;
  for (size_t done = 0; done < size && !tooBig;) {
    uint32_t n = uint32_t(std::min<size_t>(size - done, kChunk));
    uint32_t at = lz.Append(data + done, n);
    EncodeChunk(at, at + n, &w, &firstBlock);
    done += n;
    // Give up early on data that does not shrink.
    tooBig = out.size() > done + 1024;
  }
  if (!tooBig) {
    WriteBlockEnd(&w, st.tables, BlockEnd::EntryEnd);
    w.AlignToByte();
  }
  if (tooBig || out.size() >= size) {
    // The extractor copies a stored entry past the decoder: put everything
    // back as it was before the entry.
    st = saved;
    prices = savedPrices;
    havePrices = savedHavePrices;
    if (options.solid) lz.Rollback();
    result.packed.clear();
    result.packed.shrink_to_fit();
    result.store = true;
    result.solidFlag = false;
    return result;
  }
  st.started = true;
  if (options.solid) lz.Commit();
  return result;
}

void Method29Encoder::Impl::EncodeChunk(uint32_t from, uint32_t to, BitWriter* w,
                                        bool* firstBlock) {
  if (lz.Level().parser != LzLevel::kOptimal) {
    ops.clear();
    lz.Parse(from, to, st.dist, havePrices ? &prices : nullptr, nullptr, &ops);
    CutAndWrite(ops, w, firstBlock);
    return;
  }
  for (uint32_t seg = from; seg < to;) {
    uint32_t segEnd = to - seg <= kOptimalSegment + kOptimalSegment / 2 ? to : seg + kOptimalSegment;
    lz.FindMatches(seg, segEnd, &matches);
    // Parse and tables improve each other: each pass prices the parse with
    // the tables of the previous one.
    uint64_t bestBits = UINT64_MAX;
    LzPrices passPrices;
    const LzPrices* p = havePrices ? &prices : nullptr;
    for (int pass = 0; pass < lz.Level().passes; pass++) {
      ops.clear();
      lz.Parse(seg, segEnd, st.dist, p, &matches, &ops);
      uint32_t freqs[kTableSymbols] = {};
      uint64_t bits = CountLzOps(ops.data(), ops.size(), st.dist, freqs);
      freqs[kSymEndOfBlock]++;
      LzTables t;
      BuildLzTables(freqs, &t);
      bits += CodedBits(freqs, t.lengths) + TableHeaderBits(t.lengths, st.prevLengths);
      if (bits < bestBits) {
        bestBits = bits;
        bestOps.swap(ops);
      }
      passPrices.FromLengths(t.lengths);
      p = &passPrices;
    }
    WriteBlock(bestOps.data(), bestOps.size(), w, firstBlock);
    seg = segEnd;
  }
}

// Cuts the ops of a chunk into blocks where fresh tables pay for their
// header: a block grows by pieces while coding the piece with the block's
// statistics costs less than a new header would save.
void Method29Encoder::Impl::CutAndWrite(const std::vector<LzOp>& all, BitWriter* w,
                                        bool* firstBlock) {
  size_t blockStart = 0;
  uint32_t blockFreqs[kTableSymbols] = {};
  LzDistState s = st.dist;
  for (size_t at = 0; at < all.size();) {
    size_t pieceEnd = std::min(all.size(), at + kSplitPiece);
    if (all.size() - pieceEnd < kSplitPiece / 2) pieceEnd = all.size();
    uint32_t pieceFreqs[kTableSymbols] = {};
    CountLzOps(all.data() + at, pieceEnd - at, s, pieceFreqs);
    for (size_t i = at; i < pieceEnd; i++) s.Apply(all[i]);
    if (at > blockStart) {
      uint32_t merged[kTableSymbols];
      for (int i = 0; i < kTableSymbols; i++) merged[i] = blockFreqs[i] + pieceFreqs[i];
      double apart = EntropyBits(blockFreqs) + EntropyBits(pieceFreqs) + kHeaderEstimateBits;
      if (apart < EntropyBits(merged)) {
        WriteBlock(all.data() + blockStart, at - blockStart, w, firstBlock);
        blockStart = at;
        memset(blockFreqs, 0, sizeof(blockFreqs));
      }
    }
    for (int i = 0; i < kTableSymbols; i++) blockFreqs[i] += pieceFreqs[i];
    at = pieceEnd;
  }
  if (blockStart < all.size()) {
    WriteBlock(all.data() + blockStart, all.size() - blockStart, w, firstBlock);
  }
}

// Writes one block: new tables (after an end-of-block symbol when the
// decoder is inside an LZ block), or, for the first block of a solid entry,
// the tables the decoder still holds when they code it as cheaply.
void Method29Encoder::Impl::WriteBlock(const LzOp* blockOps, size_t count, BitWriter* w,
                                       bool* firstBlock) {
  uint32_t freqs[kTableSymbols] = {};
  CountLzOps(blockOps, count, st.dist, freqs);
  freqs[kSymEndOfBlock]++;
  LzTables t;
  BuildLzTables(freqs, &t);
  bool keep = false;
  if (*firstBlock && st.haveTables && Covers(freqs, st.tables.lengths)) {
    uint64_t newBits = CodedBits(freqs, t.lengths) + TableHeaderBits(t.lengths, st.prevLengths) +
                       st.tables.lengths[kSymEndOfBlock] + 1 + 4;
    keep = CodedBits(freqs, st.tables.lengths) <= newBits;
  }
  *firstBlock = false;
  if (!keep) {
    if (st.haveTables) WriteBlockEnd(w, st.tables, BlockEnd::NewTables);
    w->AlignToByte();
    WriteTableHeader(w, t.lengths, st.prevLengths);
    st.tables = t;
    memcpy(st.prevLengths, t.lengths, kTableSymbols);
    st.haveTables = true;
    st.dist.lastLowBits = 0;
    st.dist.lowBitsRepeat = 0;
  }
  uint32_t writePos = uint32_t(st.position & kLzWindowMask);
  WriteLzOps(w, blockOps, count, st.tables, &st.dist, &writePos, nullptr);
  for (size_t i = 0; i < count; i++) st.position += blockOps[i].length;
  prices.FromLengths(st.tables.lengths);
  havePrices = true;
}

Method29Encoder::Method29Encoder(const Method29Options& options) : impl(new Impl(options)) {}

Method29Encoder::~Method29Encoder() = default;

Method29Entry Method29Encoder::EncodeEntry(const uint8_t* data, size_t size) {
  return impl->Encode(data, size);
}

std::vector<Method29Entry> Method29Encoder::EncodeEntries(
    const std::vector<std::pair<const uint8_t*, size_t>>& entries) {
  std::vector<Method29Entry> out;
  for (auto& e : entries) out.push_back(EncodeEntry(e.first, e.second));
  return out;
}
