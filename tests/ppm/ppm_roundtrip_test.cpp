// Context-model blocks end to end: the builder's encoder against the real
// decoder (the model over PackedInput, and the whole Decompressor for the
// escape commands and solid entries), plus damaged input.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "pack/ppm_encoder.h"
#include "ppm/ppm_test_util.h"
#include "unpack/decompressor.h"
#include "unpack/ppm_model.h"

using namespace testkit;
using namespace ppm_test;

namespace {

using Bytes = std::vector<uint8_t>;

// The Windows tests run under an emulated Wine: smaller round trips there.
#ifdef _WIN32
constexpr size_t kSizeDivisor = 4;
#else
constexpr size_t kSizeDivisor = 1;
#endif

// Structured binary: little-endian records with small deltas and runs.
Bytes SampleBinary(size_t size, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes out;
  uint32_t v = 1000;
  while (out.size() < size) {
    if (rng() % 16 == 0) {
      out.insert(out.end(), 20 + rng() % 50, uint8_t(rng() % 4));
      continue;
    }
    v += rng() % 7;
    for (int i = 0; i < 4; i++) out.push_back(uint8_t(v >> (8 * i)));
    out.push_back(uint8_t(rng() % 3));
  }
  out.resize(size);
  return out;
}

Bytes Sample(char kind, size_t size, uint32_t seed) {
  switch (kind) {
    case 't': return SampleText(size, seed);
    case 'b': return SampleBinary(size, seed);
    default: return RandomBytes(size, seed);
  }
}

// One block: header, the bytes, end of entry.
Bytes EncodeBlock(const Bytes& data, int order, int mem, int escape = -1) {
  PpmEncoder enc;
  Bytes out;
  if (escape < 0) escape = PpmEncoder::ChooseEscape(data.data(), data.size());
  EXPECT_TRUE(enc.StartBlock(out, order, mem, true, escape));
  enc.EncodeBytes(data.data(), data.size());
  enc.EncodeCommand(PpmEncoder::kEndOfEntry);
  enc.Finish();
  EXPECT_FALSE(enc.Failed());
  return out;
}

// Decodes a stream of context-model blocks with the model alone, doing what
// the block decoder does for escape 0 (next header), 1 (literal), 2 (end).
struct ModelDecode {
  Bytes out;
  bool ended = false;       // escape 2 seen
  bool stopped = false;     // -1 or a failed header
  uint32_t restarts = 0;
};

ModelDecode DecodeWithModel(const Bytes& packed, uint32_t chunk = 0x8000, size_t limit = 0) {
  MemoryPackedIo io(packed, chunk);
  PackedInput in(&io);
  in.FillInput();
  auto model = std::make_unique<PpmModel>(in);
  ModelDecode r;
  int32 escape = 2;
  if (!model->StartBlock(escape)) {
    r.stopped = true;
    return r;
  }
  if (limit == 0) limit = size_t(1) << 26;
  while (r.out.size() < limit) {
    // The block decoder's refill check between symbols.
    if (in.bytePos > in.refillMark && !in.FillInput()) break;
    int32 c = model->DecodeSymbol();
    if (c < 0) {
      r.stopped = true;
      break;
    }
    if (c == escape) {
      int32 d = model->DecodeSymbol();
      if (d == 2 || d < 0) {
        r.ended = d == 2;
        r.stopped = d < 0;
        break;
      }
      if (d == 0) {
        if (!model->StartBlock(escape)) {
          r.stopped = true;
          break;
        }
        continue;
      }
      if (d != 1) continue;  // commands other than literals are not expected here
    }
    r.out.push_back(uint8_t(c));
  }
  r.restarts = model->Model().restarts;
  return r;
}

struct RoundTripCase {
  int order;
  int mem;
  char kind;  // t = text, b = structured binary, r = random
  size_t size;
};

TEST(PpmRoundTrip, OrdersMemoriesAndData) {
  const uint32_t seed = TestSeed("PpmRoundTrip.OrdersMemoriesAndData");
  // Orders above 16 are carried as 16 + 3k: 32 becomes 34.
  const RoundTripCase cases[] = {
      {2, 16, 't', 200000},  {4, 16, 't', 200000}, {8, 16, 't', 200000},
      {16, 16, 't', 200000}, {32, 16, 't', 200000}, {64, 16, 't', 200000},
      {8, 16, 'b', 200000},  {64, 16, 'b', 200000}, {4, 16, 'r', 50000},
      {64, 16, 'r', 50000},  {8, 1, 't', 300000},   {16, 256, 't', 100000},
      {2, 1, 'r', 1},        {6, 1, 't', 0},
  };
  for (const RoundTripCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "order " << c.order << " mem " << c.mem << " kind "
                                    << c.kind << " size " << c.size);
    Bytes data = Sample(c.kind, c.size / kSizeDivisor, seed + c.order);
    Bytes packed = EncodeBlock(data, c.order, c.mem);
    ModelDecode d = DecodeWithModel(packed);
    EXPECT_TRUE(d.ended);
    EXPECT_EQ(d.out, data);
    if (c.kind == 't' && data.size() >= 50000) {
      EXPECT_LT(packed.size(), data.size() / 3);
    }
    if (c.kind == 'r') {
      EXPECT_LT(packed.size(), data.size() + data.size() / 25 + 16);
    }
  }
}

// The coded bytes themselves are fixed: archives written by earlier builds
// must decode, so a change to the model's rules (which a round trip alone
// cannot see, encoder and decoder changing together) shows here. Fixed data,
// one hash per stream; the small arena case restarts the model.
uint64_t Fnv1a(const Bytes& b) {
  uint64_t h = 14695981039346656037ull;
  for (uint8_t x : b) h = (h ^ x) * 1099511628211ull;
  return h;
}

TEST(PpmRoundTrip, CodedStreamsAreStable) {
  struct Golden {
    int order;
    int mem;
    char kind;
    size_t size;
    size_t packedSize;
    uint64_t hash;
  };
  const Golden cases[] = {
      {6, 16, 't', 120000, 17150, 0x9748ae18135aa031ull},
      {16, 16, 'b', 120000, 32450, 0x9481f873e52483c0ull},
      {64, 16, 't', 120000, 17726, 0x7adee83a12d33a29ull},
      {4, 1, 'r', 30000, 30637, 0x41f191db7e07557aull},
      {16, 1, 'm', 400000, 163290, 0x9f25eb74099f01a1ull},
  };
  for (const Golden& g : cases) {
    SCOPED_TRACE(testing::Message() << "order " << g.order << " mem " << g.mem << " kind " << g.kind);
    Bytes data;
    if (g.kind == 'm') {
      // Text with fresh letters: the high orders keep growing.
      data = SampleText(g.size, 77);
      std::mt19937 rng(77);
      for (size_t i = 0; i < data.size(); i += 5) data[i] = uint8_t('a' + rng() % 26);
    } else {
      data = Sample(g.kind, g.size, 1234);
    }
    PpmEncoder enc;
    Bytes packed;
    enc.StartBlock(packed, g.order, g.mem, true, 0);
    enc.EncodeBytes(data.data(), data.size());
    enc.EncodeCommand(PpmEncoder::kEndOfEntry);
    enc.Finish();
    ASSERT_FALSE(enc.Failed());
    EXPECT_EQ(packed.size(), g.packedSize);
    EXPECT_EQ(Fnv1a(packed), g.hash);
    if (g.kind == 'm') {
      EXPECT_GE(enc.Model().restarts, 2u);
    }
    ModelDecode d = DecodeWithModel(packed);
    EXPECT_TRUE(d.ended);
    EXPECT_EQ(d.out, data);
  }
}

TEST(PpmRoundTrip, SmallArenaRestartsTheModel) {
  const uint32_t seed = TestSeed("PpmRoundTrip.SmallArenaRestartsTheModel");
  Bytes data = SampleText(1500000, seed);
  // Mix in fresh random words so the high orders keep growing.
  std::mt19937 rng(seed);
  for (size_t i = 0; i < data.size(); i += 7) data[i] = uint8_t('a' + rng() % 26);
  PpmEncoder enc;
  Bytes packed;
  enc.StartBlock(packed, 16, 1, true, 0);
  enc.EncodeBytes(data.data(), data.size());
  enc.EncodeCommand(PpmEncoder::kEndOfEntry);
  enc.Finish();
  ASSERT_FALSE(enc.Failed());
  uint32_t restarts = enc.Model().restarts;
  EXPECT_GE(restarts, 2u);
  ModelDecode d = DecodeWithModel(packed);
  EXPECT_TRUE(d.ended);
  EXPECT_EQ(d.restarts, restarts);
  EXPECT_EQ(d.out, data);
}

TEST(PpmRoundTrip, ShortReadsFromThePipe) {
  const uint32_t seed = TestSeed("PpmRoundTrip.ShortReadsFromThePipe");
  Bytes data = SampleBinary(120000, seed);
  Bytes packed = EncodeBlock(data, 8, 4);
  for (uint32_t chunk : {16u, 48u, 4096u}) {
    SCOPED_TRACE(chunk);
    ModelDecode d = DecodeWithModel(packed, chunk);
    EXPECT_TRUE(d.ended);
    EXPECT_EQ(d.out, data);
  }
}

TEST(PpmRoundTrip, ModelContinuesAcrossBlocks) {
  const uint32_t seed = TestSeed("PpmRoundTrip.ModelContinuesAcrossBlocks");
  // Random bytes: new to a fresh model, but every context of the second
  // block has been seen in the first.
  Bytes a = RandomBytes(60000, seed);
  Bytes b(a.begin() + 1000, a.end());
  PpmEncoder enc;
  Bytes packed;
  enc.StartBlock(packed, 8, 8, true, 0);
  enc.EncodeBytes(a.data(), a.size());
  enc.EncodeCommand(PpmEncoder::kNewTables);
  enc.Finish();
  size_t second = packed.size();
  // 0x80 alone: same model, fresh range coder, escape unchanged.
  ASSERT_TRUE(enc.StartBlock(packed, 0, 0, false));
  EXPECT_EQ(packed[second], 0x80);
  enc.EncodeBytes(b.data(), b.size());
  size_t third = packed.size();
  enc.EncodeCommand(PpmEncoder::kNewTables);
  enc.Finish();
  third = packed.size();
  // A continuing header with a new escape byte.
  ASSERT_TRUE(enc.StartBlock(packed, 0, 0, false, 'e'));
  EXPECT_EQ(packed[third], 0xC0);
  enc.EncodeBytes(a.data(), 5000);
  enc.EncodeCommand(PpmEncoder::kEndOfEntry);
  enc.Finish();

  ModelDecode d = DecodeWithModel(packed);
  Bytes expect = a;
  expect.insert(expect.end(), b.begin(), b.end());
  expect.insert(expect.end(), a.begin(), a.begin() + 5000);
  EXPECT_TRUE(d.ended);
  EXPECT_EQ(d.out, expect);
  // The continued model already knows the text: the second block is cheaper
  // than the same data in a fresh model.
  EXPECT_LT(third - second, b.size() / 4);
}

TEST(PpmRoundTrip, EscapeByteAsLiteral) {
  Bytes data(3000, 7);
  for (size_t i = 0; i < data.size(); i += 3) data[i] = 2;  // the default escape
  PpmEncoder enc;
  Bytes packed;
  enc.StartBlock(packed, 4, 1, true);  // no escape byte: 2 stays
  EXPECT_EQ(packed[0], 0xA0 | 3);
  enc.EncodeBytes(data.data(), data.size());
  enc.EncodeCommand(PpmEncoder::kEndOfEntry);
  enc.Finish();
  ModelDecode d = DecodeWithModel(packed);
  EXPECT_TRUE(d.ended);
  EXPECT_EQ(d.out, data);
}

TEST(PpmBlockHeader, OrderCodesAndFailures) {
  const int codes[][2] = {{1, 2}, {7, 8}, {15, 16}, {16, 19}, {20, 31}, {31, 64}, {0, 1}};
  for (const auto& c : codes) EXPECT_EQ(PpmOrderFromCode(uint32_t(c[0])), c[1]);
  for (int order = 2; order <= 64; order++) {
    int r = PpmEncoder::RepresentableOrder(order);
    EXPECT_GE(r, order);
    EXPECT_TRUE(r <= 16 || (r - 16) % 3 == 0) << r;
  }

  // Continuing without a model fails; so does order code 0, which also frees
  // an existing arena.
  Bytes cont = {0x80, 0, 0, 0, 0};
  EXPECT_TRUE(DecodeWithModel(cont).stopped);
  Bytes valid = EncodeBlock(SampleText(1000, 1), 4, 2);
  MemoryPackedIo io(valid);
  PackedInput in(&io);
  in.FillInput();
  PpmModel model(in);
  int32 escape = 2;
  ASSERT_TRUE(model.StartBlock(escape));
  EXPECT_EQ(model.Model().arena.arenaSize, 2u << 20);
  EXPECT_EQ(model.Model().maxOrder, 4);
  Bytes zero = {0xA0, 0x00, 0, 0, 0, 0};
  MemoryPackedIo io2(zero);
  PackedInput in2(&io2);
  in2.FillInput();
  PpmModel model2(in2);
  EXPECT_FALSE(model2.StartBlock(escape));
  EXPECT_EQ(model2.Model().arena.arenaSize, 0u);
}

// The decoder must end every damaged stream on its own: -1, or the block
// decoder's overrun check. Run under the sanitizer build to catch stray
// accesses.
TEST(PpmDamagedInput, RandomBytesAfterValidHeader) {
  const uint32_t seed = TestSeed("PpmDamagedInput.RandomBytesAfterValidHeader");
  std::mt19937 rng(seed);
  for (int round = 0; round < 60; round++) {
    Bytes packed = {uint8_t(0xA0 | (1 + rng() % 31)), uint8_t(rng() % 2)};
    Bytes tail = RandomBytes(200 + rng() % 4000, rng());
    packed.insert(packed.end(), tail.begin(), tail.end());
    ModelDecode d = DecodeWithModel(packed, 0x8000, 200000);
    EXPECT_LT(d.out.size(), 200000u) << "round " << round;
  }
}

TEST(PpmDamagedInput, CorruptedAndTruncatedStreams) {
  const uint32_t seed = TestSeed("PpmDamagedInput.CorruptedAndTruncatedStreams");
  std::mt19937 rng(seed);
  Bytes data = SampleText(60000, seed);
  Bytes packed = EncodeBlock(data, 16, 1);
  for (int round = 0; round < 40; round++) {
    Bytes bad = packed;
    if (round % 2 == 0) {
      for (int k = 0; k < 1 + round % 5; k++) bad[3 + rng() % (bad.size() - 3)] ^= uint8_t(1 + rng() % 255);
    } else {
      bad.resize(3 + rng() % (bad.size() - 3));
    }
    ModelDecode d = DecodeWithModel(bad, round % 4 == 1 ? 16 : 0x8000, 4 * data.size());
    EXPECT_LT(d.out.size(), 4 * data.size()) << "round " << round;
    EXPECT_FALSE(d.ended && d.out == data) << "round " << round;
  }
}

// --- Through the block decoder: escape commands and solid entries. ---

// A pipe that serves one entry's packed data at a time.
class EntryIo : public PackedIo {
 public:
  int32 ReadPacked(uint8* buffer, uint32 count) override {
    size_t n = std::min<size_t>(count, current.size() - pos);
    memcpy(buffer, current.data() + pos, n);
    pos += n;
    return int32(n);
  }
  void WriteUnpacked(const uint8* p, uint32 size) override { out.insert(out.end(), p, p + size); }
  void Next(Bytes packed) {
    current = std::move(packed);
    pos = 0;
    out.clear();
  }
  Bytes current;
  size_t pos = 0;
  Bytes out;
};

TEST(PpmThroughDecompressor, EscapeCommandsAndSolidEntries) {
  const uint32_t seed = TestSeed("PpmThroughDecompressor.EscapeCommandsAndSolidEntries");
  Bytes text = SampleText(30000, seed);
  Bytes noise = RandomBytes(10000, seed);
  text.insert(text.end(), noise.begin(), noise.end());

  // Entry 1: literals, a long match, a run, the escape byte itself, and a
  // switch to a second context-model header in the middle (escape 0).
  PpmEncoder enc;
  Bytes p1;
  Bytes expect1;
  enc.StartBlock(p1, 6, 4, true, 'q');
  enc.EncodeBytes(text.data(), 20000);
  expect1.assign(text.begin(), text.begin() + 20000);
  enc.EncodeLongMatch(12345, 287);  // copies bytes 20000-12345 ...
  for (int i = 0; i < 287; i++) expect1.push_back(expect1[expect1.size() - 12345]);
  enc.EncodeLongMatch(2, 32);
  for (int i = 0; i < 32; i++) expect1.push_back(expect1[expect1.size() - 2]);
  Bytes lit = {'x', 'q', 'q', 'y'};
  enc.EncodeBytes(lit.data(), lit.size());
  expect1.insert(expect1.end(), lit.begin(), lit.end());
  enc.EncodeRun(259);
  expect1.insert(expect1.end(), 259, 'y');
  enc.EncodeRun(4);
  expect1.insert(expect1.end(), 4, 'y');
  enc.EncodeCommand(PpmEncoder::kNewTables);
  enc.Finish();
  enc.StartBlock(p1, 0, 0, false, 2);
  enc.EncodeBytes(text.data() + 20000, 20000);
  expect1.insert(expect1.end(), text.begin() + 20000, text.end());
  enc.EncodeCommand(PpmEncoder::kEndOfEntry);
  enc.Finish();
  ASSERT_FALSE(enc.Failed());

  // Entry 2 (solid): the model continues with header 0x80.
  Bytes p2;
  enc.StartBlock(p2, 0, 0, false);
  Bytes expect2(noise);
  enc.EncodeBytes(expect2.data(), expect2.size());
  enc.EncodeCommand(PpmEncoder::kEndOfEntry);
  enc.Finish();
  // Bytes the model has seen: far cheaper than their size.
  EXPECT_LT(p2.size(), expect2.size() / 4);

  EntryIo io;
  Decompressor dec(&io);
  dec.SetWindow(nullptr);
  io.Next(p1);
  dec.destSize = int64(expect1.size());
  dec.Decompress(kMethodLz, false);
  EXPECT_EQ(io.out, expect1);
  io.Next(p2);
  dec.destSize = int64(expect2.size());
  dec.Decompress(kMethodLz, true);
  EXPECT_EQ(io.out, expect2);
}

// Rolling back at an entry boundary (an entry that ends up stored) must leave
// the encoder exactly where it was; TrialSize predicts the next block.
TEST(PpmEncoderState, TrialAndRollbackLeaveTheModelUnchanged) {
  const uint32_t seed = TestSeed("PpmEncoderState.TrialAndRollbackLeaveTheModelUnchanged");
  Bytes a = SampleText(80000, seed), b = SampleBinary(30000, seed), c = SampleText(40000, seed + 9);
  auto entry = [](PpmEncoder& enc, Bytes& out, const Bytes& data, bool first) {
    enc.StartBlock(out, 8, 1, first, first ? 0 : -1);
    enc.EncodeBytes(data.data(), data.size());
    enc.EncodeCommand(PpmEncoder::kEndOfEntry);
    enc.Finish();
  };
  PpmEncoder straight, detour;
  Bytes s1, s2, d1, d2, dropped;
  entry(straight, s1, a, true);
  entry(detour, d1, a, true);
  size_t trial = detour.TrialSize(c.data(), c.size());
  auto snapshot = detour.Save();
  entry(detour, dropped, b, false);  // the model learns b ...
  detour.Restore(*snapshot);         // ... and forgets it again
  entry(straight, s2, c, false);
  entry(detour, d2, c, false);
  EXPECT_EQ(d2, s2);
  EXPECT_EQ(trial, s2.size() - 1);  // all but the 0x80 header
  EXPECT_FALSE(detour.Failed());
  // A fresh model knows less than one that has seen similar text.
  EXPECT_GT(PpmEncoder::EstimateSize(c.data(), c.size(), 8, 1), trial);
}

}  // namespace
