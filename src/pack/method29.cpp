#include "pack/method29.h"

#include <algorithm>
#include <atomic>
#include <cassert>
#include <cmath>
#include <cstring>
#include <thread>

#include "pack/bit_writer.h"
#include "pack/lz_block.h"
#include "pack/lz_encoder.h"
#include "pack/lz_tables.h"
#include "pack/ppm_encoder.h"

namespace {

// Input taken into the history at a time. A chunk is coded either as LZ
// blocks or as one PPM block; the greedy and lazy parsers parse it in one go
// and then cut it into blocks.
constexpr uint32_t kChunk = 4u << 20;
static_assert(kChunk + 0x40000 <= LzEncoder::kMaxAppend, "a chunk grows by at most one filter block");
// The optimal parser plans one block per segment, its tables iterated with
// the parse. Short segments follow changing data closely: 64 KiB gave 1%
// less than 512 KiB on text and code (merging neighbours where one table
// looked cheaper did not gain: delta headers cost less than estimated).
constexpr uint32_t kOptimalSegment = 64u << 10;
// Block cutting looks at the ops in pieces of this many.
constexpr size_t kSplitPiece = 8192;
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

// A quick guess whether data would shrink at all: a greedy LZ pass of its
// own (no history) with order-0 literal costs. In a solid stream, data that
// is already compressed is stored without trying: undoing a stored entry
// means rebuilding the match finder over the window.
bool LooksIncompressible(const uint8_t* data, size_t size) {
  constexpr int kBits = 15;
  std::vector<uint32_t> table(size_t(1) << kBits, 0);
  uint32_t hist[256] = {};
  double matchBits = 0;
  size_t literals = 0;
  size_t limit = std::min<size_t>(size, 16u << 20);
  for (size_t p = 0; p < limit;) {
    if (p + 8 > limit) {
      hist[data[p++]]++;
      literals++;
      continue;
    }
    uint32_t v;
    memcpy(&v, data + p, 4);
    uint32_t h = (v * 2654435761u) >> (32 - kBits);
    uint32_t c = table[h];
    table[h] = uint32_t(p) + 1;
    if (c != 0 && p - (c - 1) < kLzWindowSize && memcmp(data + c - 1, data + p, 4) == 0) {
      size_t len = 4;
      while (p + len < limit && len < 255 && data[c - 1 + len] == data[p + len]) len++;
      matchBits += 12 + std::log2(double(p - (c - 1)));
      p += len;
    } else {
      hist[data[p++]]++;
      literals++;
    }
  }
  double bits = matchBits;
  for (uint32_t n : hist) {
    if (n) bits += n * std::log2(double(literals) / n);
  }
  return bits / 8 >= double(limit) * 0.98;
}

// A filter record waiting in the op stream: the plan and the distance from
// the decoder's write position at the record to the block start.
struct PendingRecord {
  FilterPlan plan;
  uint32_t offset;
};

// A filter plan placed in the history buffer.
struct PlacedPlan {
  FilterPlan plan;
  uint32_t bufStart;
};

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
    bool ppmModel = false;                    // the decoder holds the model `ppm` has
    FilterRecordEncoder filters;
  };

  struct PlannedBlock {
    size_t opStart, opEnd;
  };

  void StartStream(uint64_t sizeHint);
  // Codes buf[from, from + n) (one chunk); `last`: the entry ends with it.
  void EncodeChunk(uint32_t from, uint32_t n, const std::vector<PlacedPlan>& plans, bool last,
                   BitWriter* w, bool* firstBlock);
  // The LZ blocks of a chunk: ops in chunkOps, ranges in blocks. Returns the
  // estimated bits.
  uint64_t PlanLz(uint32_t from, uint32_t to, const std::vector<PlacedPlan>& plans);
  void InsertFilterOps(const std::vector<LzOp>& parsed, uint32_t pos,
                       const std::vector<PlacedPlan>& plans, size_t* nextPlan);
  uint64_t CutBlocks(const LzDistState& state);

  uint64_t BlockBits(const LzOp* blockOps, size_t count, const LzDistState& state);
  void WriteBlock(const LzOp* ops, size_t count, BitWriter* w, bool* firstBlock);
  // One PPM block for the chunk into out; false if the model could not code it.
  bool EncodePpm(uint32_t from, uint32_t to, const std::vector<PlacedPlan>& plans, bool last,
                 std::vector<uint8_t>* out);

  Method29Options options;
  FilterOptions filterOptions;
  LzEncoder lz;
  StreamState st;
  LzPrices prices;  // from the last block written
  bool havePrices = false;
  bool entryClosed = false;  // the entry's end is already coded (PPM)
  bool usedPpm = false;      // the current entry changed the PPM model
  std::vector<LzOp> ops, bestOps, chunkOps;
  std::vector<PlannedBlock> blocks;

  std::vector<PendingRecord> records;
  std::unique_ptr<PpmEncoder> ppm;
  std::vector<uint8_t> transformed;
  // Helpers for EncodeEntries on several threads (non-solid streams only).
  std::vector<std::unique_ptr<Impl>> workers;
};

Method29Encoder::Impl::Impl(const Method29Options& o)
    : options(o), lz(std::min(std::max(o.level, 1), 5)) {
  filterOptions = o.filter;
  if (!o.filters) filterOptions.choice = FilterChoice::Off;
}

void Method29Encoder::Impl::StartStream(uint64_t sizeHint) {
  st = StreamState();
  st.filters.Reset();
  havePrices = false;
  lz.StartStream(options.solid ? UINT64_MAX : sizeHint);
}

Method29Entry Method29Encoder::Impl::Encode(const uint8_t* data, size_t size) {
  Method29Entry result;
  if (size == 0) {
    result.store = true;
    return result;
  }
  if (options.solid && st.started && LooksIncompressible(data, size)) {
    result.store = true;
    return result;
  }
  if (!options.solid || !st.started) StartStream(size);
  result.solidFlag = st.started;
  StreamState saved = st;
  LzPrices savedPrices = prices;
  bool savedHavePrices = havePrices;
  if (options.solid) lz.Checkpoint();
  entryClosed = false;
  usedPpm = false;

  std::vector<FilterPlan> plans;
  if (filterOptions.choice != FilterChoice::Off) plans = PlanFilters(data, size, filterOptions);

  std::vector<uint8_t>& out = result.packed;
  out.reserve(std::min<size_t>(size + size / 8 + 64, size_t(1) << 30));
  BitWriter w(&out);
  bool firstBlock = true;
  bool tooBig = false;
  size_t nextPlan = 0;
  for (size_t done = 0; done < size && !tooBig;) {
    size_t chunkEnd = std::min(size, done + kChunk);
    // A filter block stays inside one chunk.
    std::vector<FilterPlan> chunkPlans;
    for (; nextPlan < plans.size() && plans[nextPlan].start < chunkEnd; nextPlan++) {
      const FilterPlan& p = plans[nextPlan];
      chunkEnd = std::max<size_t>(chunkEnd, p.start + p.length);
      chunkPlans.push_back(p);
    }
    uint32_t n = uint32_t(chunkEnd - done);
    const uint8_t* src = data + done;
    if (!chunkPlans.empty()) {
      transformed.assign(src, src + n);
      for (size_t i = 0; i < chunkPlans.size();) {
        uint8_t* block = transformed.data() + (chunkPlans[i].start - done);
        if (ApplyForward(chunkPlans[i], data, block)) {
          i++;
        } else {
          memcpy(block, data + chunkPlans[i].start, chunkPlans[i].length);
          chunkPlans.erase(chunkPlans.begin() + i);
        }
      }
      src = transformed.data();
    }
    uint32_t at = lz.Append(src, n);
    std::vector<PlacedPlan> placed;
    for (const FilterPlan& p : chunkPlans) placed.push_back({p, at + uint32_t(p.start - done)});
    EncodeChunk(at, n, placed, chunkEnd == size, &w, &firstBlock);
    done = chunkEnd;
    // Give up early on data that does not shrink.
    tooBig = out.size() > done + 1024;
  }
  if (!tooBig && !entryClosed) {
    WriteBlockEnd(&w, st.tables, BlockEnd::EntryEnd);
    w.AlignToByte();
  }
  if (tooBig || out.size() >= size) {
    // The extractor copies a stored entry past the decoder: put everything
    // back as it was before the entry. The PPM model is not copied back (that
    // would cost a snapshot per entry); the next PPM block starts a new one.
    st = saved;
    if (usedPpm) st.ppmModel = false;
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

void Method29Encoder::Impl::EncodeChunk(uint32_t from, uint32_t n,
                                        const std::vector<PlacedPlan>& plans, bool last,
                                        BitWriter* w, bool* firstBlock) {
  uint32_t to = from + n;
  bool tryLz = options.ppm != PpmMode::Fixed;
  bool tryPpm = options.ppm != PpmMode::Off;
  uint64_t lzBits = tryLz ? PlanLz(from, to, plans) : 0;
  if (tryPpm) {
    if (!ppm) ppm.reset(new PpmEncoder());
    FilterRecordEncoder filtersBefore = st.filters;
    bool modelBefore = st.ppmModel;
    std::unique_ptr<PpmEncoder::Snapshot> snapshot;
    if (tryLz && st.ppmModel) snapshot = ppm->Save();
    std::vector<uint8_t> bytes;
    bool ok = EncodePpm(from, to, plans, last, &bytes);
    usedPpm = true;
    // PPM must win clearly: switching block kinds costs a little each way.
    if (ok && (!tryLz || bytes.size() * 8 + 64 < lzBits)) {
      if (st.haveTables) WriteBlockEnd(w, st.tables, BlockEnd::NewTables);
      w->AlignToByte();
      w->PutBytes(bytes.data(), bytes.size());
      // After a PPM block the decoder reads a block header (or, at the
      // entry's end, the next solid entry starts with one).
      st.haveTables = false;
      st.position += n;
      entryClosed = last;
      *firstBlock = false;
      return;
    }
    st.filters = filtersBefore;
    if (snapshot) {
      ppm->Restore(*snapshot);
      st.ppmModel = modelBefore;
    } else {
      st.ppmModel = false;
    }
    if (!tryLz) PlanLz(from, to, plans);  // the model failed: LZ after all
  }
  for (const PlannedBlock& b : blocks) {
    WriteBlock(chunkOps.data() + b.opStart, b.opEnd - b.opStart, w, firstBlock);
  }
}

uint64_t Method29Encoder::Impl::PlanLz(uint32_t from, uint32_t to,
                                       const std::vector<PlacedPlan>& plans) {
  chunkOps.clear();
  blocks.clear();
  records.clear();
  size_t nextPlan = 0;
  if (lz.Level().parser != LzLevel::kOptimal) {
    ops.clear();
    lz.Parse(from, to, st.dist, havePrices ? &prices : nullptr, nullptr, &ops);
    InsertFilterOps(ops, from, plans, &nextPlan);
    return CutBlocks(st.dist);
  }
  // The optimal parser: one block per segment. Parse and tables improve each
  // other: each pass prices the parse with the tables of the previous one,
  // the first with those of the block before. With threads, the matches of
  // the next segment are found while this one is parsed (they do not depend
  // on the parse, so the output stays the same).
  std::vector<std::pair<uint32_t, uint32_t>> segments;
  for (uint32_t seg = from; seg < to;) {
    uint32_t segEnd =
        to - seg <= kOptimalSegment + kOptimalSegment / 2 ? to : seg + kOptimalSegment;
    segments.emplace_back(seg, segEnd);
    seg = segEnd;
  }
  MatchTable tables[2];
  auto find = [&](size_t i) { lz.FindMatches(segments[i].first, segments[i].second, &tables[i & 1]); };
  bool parallel = options.threads > 1 && segments.size() > 1;
  // A plain thread rather than std::async: the sanitizers misread the
  // shared state of a future in this library version.
  std::thread pending;
  if (parallel) pending = std::thread(find, 0);

  LzDistState s = st.dist;
  LzPrices segPrices = prices;
  bool haveSegPrices = havePrices;
  uint64_t total = 0;
  for (size_t i = 0; i < segments.size(); i++) {
    uint32_t seg = segments[i].first, segEnd = segments[i].second;
    if (parallel) {
      pending.join();
      if (i + 1 < segments.size()) pending = std::thread(find, i + 1);
    } else {
      find(i);
    }
    const MatchTable& matches = tables[i & 1];
    uint64_t bestBits = UINT64_MAX;
    LzTables bestTables;
    LzPrices passPrices;
    const LzPrices* p = haveSegPrices ? &segPrices : nullptr;
    for (int pass = 0; pass < lz.Level().passes; pass++) {
      ops.clear();
      lz.Parse(seg, segEnd, s, p, &matches, &ops);
      uint32_t freqs[kTableSymbols] = {};
      uint64_t bits = CountLzOps(ops.data(), ops.size(), s, freqs);
      freqs[kSymEndOfBlock]++;
      LzTables t;
      BuildLzTables(freqs, &t);
      bits += CodedBits(freqs, t.lengths) + TableHeaderBits(t.lengths, st.prevLengths);
      if (bits < bestBits) {
        bestBits = bits;
        bestOps.swap(ops);
        bestTables = t;
      }
      passPrices.FromLengths(t.lengths);
      p = &passPrices;
    }
    size_t start = chunkOps.size();
    InsertFilterOps(bestOps, seg, plans, &nextPlan);
    blocks.push_back({start, chunkOps.size()});
    for (const LzOp& op : bestOps) s.Apply(op);
    segPrices.FromLengths(bestTables.lengths);
    haveSegPrices = true;
    total += bestBits;
  }
  return total;
}

// Copies parsed ops (starting at buffer position pos) to chunkOps with the
// filter records in place: each right before the op that produces the first
// byte of its block, with the distance into that op as the record's offset.
void Method29Encoder::Impl::InsertFilterOps(const std::vector<LzOp>& parsed, uint32_t pos,
                                            const std::vector<PlacedPlan>& plans,
                                            size_t* nextPlan) {
  chunkOps.reserve(chunkOps.size() + parsed.size() + (plans.size() - *nextPlan));
  if (*nextPlan == plans.size()) {
    chunkOps.insert(chunkOps.end(), parsed.begin(), parsed.end());
    return;
  }
  for (const LzOp& op : parsed) {
    while (*nextPlan < plans.size() && plans[*nextPlan].bufStart < pos + op.length) {
      const PlacedPlan& p = plans[*nextPlan];
      assert(p.bufStart >= pos);
      chunkOps.push_back({uint32_t(records.size()), 0, kOpFilter});
      records.push_back({p.plan, p.bufStart - pos});
      ++*nextPlan;
    }
    chunkOps.push_back(op);
    pos += op.length;
  }
}

uint64_t Method29Encoder::Impl::BlockBits(const LzOp* blockOps, size_t count,
                                          const LzDistState& state) {
  uint32_t freqs[kTableSymbols] = {};
  uint64_t bits = CountLzOps(blockOps, count, state, freqs);
  freqs[kSymEndOfBlock]++;
  LzTables t;
  BuildLzTables(freqs, &t);
  return bits + CodedBits(freqs, t.lengths) + TableHeaderBits(t.lengths, st.prevLengths);
}

// Cuts chunkOps into blocks where fresh tables pay for their header: a
// block grows by pieces while coding the piece with the block's statistics
// costs less than a new header would save. Returns the estimated bits.
uint64_t Method29Encoder::Impl::CutBlocks(const LzDistState& state) {
  const std::vector<LzOp>& all = chunkOps;
  size_t blockStart = 0;
  uint32_t blockFreqs[kTableSymbols] = {};
  LzDistState s = state, blockState = state;
  uint64_t total = 0;
  for (size_t at = 0; at < all.size();) {
    size_t pieceEnd = std::min(all.size(), at + kSplitPiece);
    if (all.size() - pieceEnd < kSplitPiece / 2) pieceEnd = all.size();
    uint32_t pieceFreqs[kTableSymbols] = {};
    CountLzOps(all.data() + at, pieceEnd - at, s, pieceFreqs);
    LzDistState pieceState = s;
    for (size_t i = at; i < pieceEnd; i++) s.Apply(all[i]);
    if (at > blockStart) {
      uint32_t merged[kTableSymbols];
      for (int i = 0; i < kTableSymbols; i++) merged[i] = blockFreqs[i] + pieceFreqs[i];
      double apart = EntropyBits(blockFreqs) + EntropyBits(pieceFreqs) + kHeaderEstimateBits;
      if (apart < EntropyBits(merged)) {
        blocks.push_back({blockStart, at});
        if (options.ppm == PpmMode::Auto) total += BlockBits(all.data() + blockStart, at - blockStart, blockState);
        blockStart = at;
        blockState = pieceState;
        memset(blockFreqs, 0, sizeof(blockFreqs));
      }
    }
    for (int i = 0; i < kTableSymbols; i++) blockFreqs[i] += pieceFreqs[i];
    at = pieceEnd;
  }
  if (blockStart < all.size()) {
    blocks.push_back({blockStart, all.size()});
    if (options.ppm == PpmMode::Auto) total += BlockBits(all.data() + blockStart, all.size() - blockStart, blockState);
  }
  return total;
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
  FilterRecordWriter recordWriter = [this](BitWriter* bw, uint32_t record, uint32_t) {
    const PendingRecord& r = records[record];
    for (uint8_t b : st.filters.MakeRecord(r.plan, r.offset)) bw->Put(b, 8);
  };
  WriteLzOps(w, blockOps, count, st.tables, &st.dist, &writePos, recordWriter);
  for (size_t i = 0; i < count; i++) st.position += blockOps[i].length;
  prices.FromLengths(st.tables.lengths);
  havePrices = true;
}

bool Method29Encoder::Impl::EncodePpm(uint32_t from, uint32_t to,
                                      const std::vector<PlacedPlan>& plans, bool last,
                                      std::vector<uint8_t>* out) {
  const uint8_t* b = lz.Data();
  int order = PpmEncoder::RepresentableOrder(options.ppmOrder);
  int mem = std::min(std::max(options.ppmMemoryMb, 1), 256);
  // The escape byte is always named in the header: the decoder then agrees
  // whatever happened to the entries it never saw.
  int escape = PpmEncoder::ChooseEscape(b + from, to - from);
  if (!ppm->StartBlock(*out, order, mem, !st.ppmModel, escape)) return false;
  st.ppmModel = true;
  uint32_t pos = from;
  for (const PlacedPlan& p : plans) {
    ppm->EncodeBytes(b + pos, p.bufStart - pos);
    pos = p.bufStart;
    ppm->EncodeCommand(PpmEncoder::kFilterRecord);
    for (uint8_t r : st.filters.MakeRecord(p.plan, 0)) ppm->EncodeSymbol(r);
  }
  ppm->EncodeBytes(b + pos, to - pos);
  ppm->EncodeCommand(last ? PpmEncoder::kEndOfEntry : PpmEncoder::kNewTables);
  ppm->Finish();
  if (ppm->Failed()) {
    st.ppmModel = false;
    return false;
  }
  return true;
}

Method29Encoder::Method29Encoder(const Method29Options& options) : impl(new Impl(options)) {}

Method29Encoder::~Method29Encoder() = default;

Method29Entry Method29Encoder::EncodeEntry(const uint8_t* data, size_t size) {
  return impl->Encode(data, size);
}

std::vector<Method29Entry> Method29Encoder::EncodeEntries(
    const std::vector<std::pair<const uint8_t*, size_t>>& entries) {
  std::vector<Method29Entry> out(entries.size());
  int threads = std::max(1, impl->options.threads);
  if (impl->options.solid || threads == 1 || entries.size() < 2) {
    for (size_t i = 0; i < entries.size(); i++) out[i] = impl->Encode(entries[i].first, entries[i].second);
    return out;
  }
  // Independent entries: each worker codes whole entries with its own
  // stream state. An entry's bytes depend only on the entry, so the result
  // does not depend on which worker took it.
  size_t count = std::min<size_t>(size_t(threads), entries.size());
  while (impl->workers.size() + 1 < count) impl->workers.emplace_back(new Impl(impl->options));
  std::atomic<size_t> next{0};
  auto run = [&](Impl* worker) {
    for (size_t i; (i = next.fetch_add(1)) < entries.size();) {
      out[i] = worker->Encode(entries[i].first, entries[i].second);
    }
  };
  std::vector<std::thread> pool;
  for (size_t t = 0; t + 1 < count; t++) pool.emplace_back(run, impl->workers[t].get());
  run(impl.get());
  for (std::thread& t : pool) t.join();
  return out;
}
