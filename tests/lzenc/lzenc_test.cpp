// Method-29 encoder: code construction, number coding and round trips of
// synthetic extremes through the real decoder at every level, solid and not.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>

#include "pack/bit_writer.h"
#include "pack/filter_encode.h"
#include "pack/lz_encoder.h"
#include "pack/lz_huffman.h"
#include "round_trip.h"
#include "unpack/bit_reader.h"

using namespace testkit;
using namespace lzenc_test;

namespace {

// ------------------------------------------------------------ prefix codes

double KraftSum(const uint8_t* lengths, int n) {
  double sum = 0;
  for (int i = 0; i < n; i++) {
    if (lengths[i]) sum += std::ldexp(1.0, -lengths[i]);
  }
  return sum;
}

TEST(LengthLimitedCodes, CompleteWithinLimitForAnyFrequencies) {
  uint64_t seed = TestSeed();
  std::mt19937_64 rng(seed);
  std::vector<std::vector<uint32_t>> cases;
  // Fibonacci weights would need codes of 40+ bits without a limit.
  std::vector<uint32_t> fib(299, 0);
  fib[0] = fib[1] = 1;
  for (int i = 2; i < 45; i++) fib[i] = fib[i - 1] + fib[i - 2];
  cases.push_back(fib);
  cases.push_back(std::vector<uint32_t>(404, 1));
  cases.push_back({0, 0, 7, 0});  // a single used symbol
  cases.push_back({5, 5});
  for (int k = 0; k < 50; k++) {
    std::vector<uint32_t> f(1 + rng() % 299);
    for (auto& x : f) x = (rng() % 3 == 0) ? 0 : uint32_t(1) << (rng() % 24);
    cases.push_back(f);
  }
  for (const auto& f : cases) {
    std::vector<uint8_t> len(f.size());
    BuildCodeLengths(f.data(), int(f.size()), kMaxCodeLength, len.data());
    int used = 0;
    for (size_t i = 0; i < f.size(); i++) {
      ASSERT_EQ(f[i] != 0, len[i] != 0) << "symbol " << i;
      ASSERT_LE(len[i], kMaxCodeLength);
      used += f[i] != 0;
    }
    if (used == 1) {
      EXPECT_EQ(KraftSum(len.data(), int(len.size())), 0.5);
    } else if (used > 1) {
      EXPECT_EQ(KraftSum(len.data(), int(len.size())), 1.0);
    }
  }
}

TEST(LengthLimitedCodes, OptimalWithAndWithoutABindingLimit) {
  // Huffman cost of {1,1,2,4,8}: lengths 4,4,3,2,1.
  const uint32_t f[5] = {1, 1, 2, 4, 8};
  uint8_t len[5];
  BuildCodeLengths(f, 5, kMaxCodeLength, len);
  uint32_t cost = 0;
  for (int i = 0; i < 5; i++) cost += f[i] * len[i];
  EXPECT_EQ(cost, 1u * 4 + 1 * 4 + 2 * 3 + 4 * 2 + 8 * 1);
  // With a limit of 3: 3,3,3,3,1 (cost 32) beats 3,3,2,2,2 (cost 34).
  BuildCodeLengths(f, 5, 3, len);
  cost = 0;
  for (int i = 0; i < 5; i++) cost += f[i] * len[i];
  EXPECT_EQ(cost, 32u);
}

TEST(LengthLimitedCodes, CanonicalCodesArePrefixFree) {
  const uint8_t len[6] = {3, 0, 2, 3, 2, 2};
  uint16_t codes[6];
  BuildCanonicalCodes(len, 6, codes);
  // Length 2: symbols 2, 4, 5 -> 00, 01, 10; length 3: 0, 3 -> 110, 111.
  EXPECT_EQ(codes[2], 0);
  EXPECT_EQ(codes[4], 1);
  EXPECT_EQ(codes[5], 2);
  EXPECT_EQ(codes[0], 6);
  EXPECT_EQ(codes[3], 7);
}

// ------------------------------------------------------------ bit writer

TEST(BitWriter, NumbersReadBackInEveryForm) {
  const uint32_t values[] = {0, 15, 16, 255, 256, 0xFFFF, 0x10000, 0xFFFFFEFF, 0xFFFFFF00,
                             0xFFFFFF80, 0xFFFFFFFF, 0x12345678};
  std::vector<uint8_t> bytes;
  BitWriter w(&bytes);
  w.Put(1, 1);  // misalign on purpose
  for (uint32_t v : values) w.PutNumber(v);
  w.Put(0, 32);
  w.AlignToByte();
  BitReader r;
  ASSERT_LT(bytes.size(), kInputBufferSize);
  memcpy(r.buffer, bytes.data(), bytes.size());
  r.SkipBits(1);
  for (uint32_t v : values) EXPECT_EQ(r.ReadNumber(), v);
}

// ------------------------------------------------------------ round trips

std::vector<uint8_t> Concat(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> v;
  for (const auto& p : parts) v.insert(v.end(), p.begin(), p.end());
  return v;
}

// A random piece repeated at exactly `dist` bytes, with text between (so the
// entry still compresses and only the piece gives that distance).
std::vector<uint8_t> RepeatAt(uint64_t seed, uint32_t dist, size_t pieceSize) {
  auto piece = RandomBytes(seed, pieceSize);
  auto filler = TextLike(seed + 1, dist - pieceSize);
  return Concat({piece, filler, piece, TextLike(seed + 2, 1000)});
}

struct DataCase {
  const char* name;
  std::function<std::vector<uint8_t>(uint64_t)> make;
};

std::vector<DataCase> SmallCases() {
  return {
      {"empty", [](uint64_t) { return std::vector<uint8_t>(); }},
      {"one byte", [](uint64_t) { return std::vector<uint8_t>{0x41}; }},
      {"two bytes", [](uint64_t) { return std::vector<uint8_t>{0, 0}; }},
      {"short text", [](uint64_t s) { return TextLike(s, 100); }},
      {"zeros 300k", [](uint64_t) { return std::vector<uint8_t>(300000, 0); }},
      {"period 3",
       [](uint64_t) {
         std::vector<uint8_t> v(1 << 20);
         for (size_t i = 0; i < v.size(); i++) v[i] = "xyz"[i % 3];
         return v;
       }},
      {"runs",
       [](uint64_t s) {
         std::mt19937_64 rng(s);
         std::vector<uint8_t> v;
         while (v.size() < 500000) v.insert(v.end(), 1 + rng() % 3000, uint8_t(rng() % 4));
         return v;
       }},
      {"text 1M", [](uint64_t s) { return TextLike(s, 1 << 20); }},
      {"random 100k", [](uint64_t s) { return RandomBytes(s, 100000); }},
      {"mixed",
       [](uint64_t s) {
         return Concat({TextLike(s, 200000), RandomBytes(s, 150000), std::vector<uint8_t>(70000, 7),
                        TextLike(s + 5, 300000)});
       }},
      {"dist 0x1FFF", [](uint64_t s) { return RepeatAt(s, 0x1FFF, 40); }},
      {"dist 0x2000", [](uint64_t s) { return RepeatAt(s, 0x2000, 40); }},
      {"dist 0x2001", [](uint64_t s) { return RepeatAt(s, 0x2001, 40); }},
      {"dist 0x3FFFF", [](uint64_t s) { return RepeatAt(s, 0x3FFFF, 40); }},
      {"dist 0x40000", [](uint64_t s) { return RepeatAt(s, 0x40000, 40); }},
      {"dist 0x40001", [](uint64_t s) { return RepeatAt(s, 0x40001, 40); }},
      {"dist 0x40000 len 4",
       [](uint64_t s) { return RepeatAt(s, 0x40000, 4); }},
  };
}

class LevelRoundTrip : public ::testing::TestWithParam<int> {};

TEST_P(LevelRoundTrip, SyntheticCasesEachAsOwnStream) {
  uint64_t seed = TestSeed();
  for (const DataCase& c : SmallCases()) {
    Method29Options o;
    o.level = GetParam();
    auto data = c.make(seed);
    std::vector<PackedEntry> packed;
    EXPECT_EQ(RoundTrip(o, {data}, &packed), "") << c.name;
  }
}

TEST_P(LevelRoundTrip, SolidStreamKeepsStateAcrossEntriesAndStoredOnes) {
  uint64_t seed = TestSeed();
  std::vector<std::vector<uint8_t>> entries;
  for (const DataCase& c : SmallCases()) entries.push_back(c.make(seed));
  // Unique data (found by every match finder), compressible overall.
  entries.push_back(Concat({RandomBytes(seed + 9, 300000), std::vector<uint8_t>(300000, 0)}));
  size_t unique = entries.size() - 1;
  // Similar small entries: later ones should reuse the earlier ones.
  for (int i = 0; i < 20; i++) entries.push_back(TextLike(seed + 100 + i % 3, 3000 + 100 * i));
  entries.push_back(RandomBytes(seed + 7, 50000));  // stored, mid-stream
  // Stored too, but only after a try: too small to look incompressible.
  entries.push_back(RandomBytes(seed + 8, 400));
  entries.push_back(entries[unique]);
  Method29Options o;
  o.level = GetParam();
  o.solid = true;
  std::vector<PackedEntry> packed;
  ASSERT_EQ(RoundTrip(o, entries, &packed), "");
  EXPECT_TRUE(packed[0].entry.store);  // empty
  EXPECT_FALSE(packed[3].entry.solidFlag) << "first compressed entry starts the stream";
  EXPECT_TRUE(packed.back().entry.solidFlag);
  EXPECT_TRUE(packed[packed.size() - 3].entry.store);
  EXPECT_TRUE(packed[packed.size() - 2].entry.store);
  // The repeated entry is coded against its earlier copy.
  EXPECT_LT(packed.back().entry.packed.size(), packed[unique].entry.packed.size() / 50);
}

INSTANTIATE_TEST_SUITE_P(Levels, LevelRoundTrip, ::testing::Values(1, 2, 3, 4, 5));

// Matches reaching back as far as the encoder goes, and data repeated just
// beyond. Where the finder is sure to find the match (hash chains, trees),
// the repeated piece must cost far less than a piece that is not repeated.
TEST(Method29, MatchesAtTheWindowLimit) {
  uint64_t seed = TestSeed();
  const uint32_t kFar = LzEncoder::kMaxDistance;
  const struct {
    int level;
    uint32_t dist;
    bool mustMatch;
  } kCases[] = {
      {1, kFar, false}, {3, kFar, false},     {4, kFar, true},
      {5, kFar, true},  {4, kFar + 1, false}, {5, kLzWindowSize, false},
  };
  const size_t kPiece = 20000;
  for (const auto& c : kCases) {
    Method29Options o;
    o.level = c.level;
    std::vector<PackedEntry> packed;
    auto data = RepeatAt(seed, c.dist, kPiece);
    ASSERT_EQ(RoundTrip(o, {data}, &packed), "") << c.level << " " << c.dist;
    if (c.mustMatch) {
      auto other = RandomBytes(seed + 3, kPiece);
      std::copy(other.begin(), other.end(), data.begin());
      Method29Encoder enc(o);
      Method29Entry unmatched = enc.EncodeEntry(data.data(), data.size());
      EXPECT_LT(packed[0].entry.packed.size() + kPiece * 3 / 4, unmatched.packed.size())
          << c.level << " " << c.dist;
    }
  }
}

// x86 code: a runtime DLL of the Windows toolchain when present, else
// something code-like (calls with plausible targets between short runs).
std::vector<uint8_t> X86Code(uint64_t seed) {
  FILE* f = fopen("/usr/i686-w64-mingw32/lib/libwinpthread-1.dll", "rb");
  std::vector<uint8_t> v;
  if (f) {
    uint8_t buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), f)) > 0) v.insert(v.end(), buf, buf + n);
    fclose(f);
    if (!v.empty()) return v;
  }
  std::mt19937_64 rng(seed);
  static const uint8_t kOps[] = {0x55, 0x89, 0xE5, 0x83, 0xEC, 0x8B, 0x45, 0x08, 0x5D, 0xC3};
  while (v.size() < 300000) {
    for (int i = 0; i < 6; i++) v.push_back(kOps[rng() % sizeof(kOps)]);
    int32_t target = int32_t(rng() % 300000) - int32_t(v.size()) - 5;
    v.push_back(0xE8);
    for (int i = 0; i < 4; i++) v.push_back(uint8_t(uint32_t(target) >> (8 * i)));
  }
  return v;
}

// Samples of `channels` interleaved slowly varying signals.
std::vector<uint8_t> Interleaved(uint64_t seed, int channels, size_t size) {
  std::mt19937_64 rng(seed);
  std::vector<uint8_t> v(size);
  std::vector<int> level(channels, 128);
  for (size_t i = 0; i < size; i++) {
    int& l = level[i % channels];
    l = std::min(255, std::max(0, l + int(rng() % 7) - 3));
    v[i] = uint8_t(l);
  }
  return v;
}

struct ModeCase {
  const char* name;
  PpmMode ppm;
  const char* filter;  // ParseFilterOption text
};

// Filter records in both block kinds, blocks that start inside a match, PPM
// and LZ blocks after each other, in one stream and in independent ones.
TEST(Method29Modes, FiltersAndContextModelRoundTrip) {
  uint64_t seed = TestSeed();
  const ModeCase kCases[] = {
      {"lz, auto filters", PpmMode::Off, "auto"},
      {"lz, delta:4", PpmMode::Off, "delta:4"},
      {"lz, rgb:768", PpmMode::Off, "rgb:768"},
      {"lz, audio:2", PpmMode::Off, "audio:2"},
      {"ppm, auto filters", PpmMode::Fixed, "auto"},
      {"ppm, delta:4", PpmMode::Fixed, "delta:4"},
      {"auto ppm, auto filters", PpmMode::Auto, "auto"},
      {"auto ppm, x86", PpmMode::Auto, "x86"},
  };
  auto text = TextLike(seed, 300000);
  auto code = X86Code(seed);
  auto signal = Interleaved(seed, 4, 400000);
  // The same signal twice: matches run across the filter block starts.
  auto twice = Concat({signal, signal});
  for (const ModeCase& c : kCases) {
    for (bool solid : {false, true}) {
      Method29Options o;
      o.level = 3;
      o.solid = solid;
      o.ppm = c.ppm;
      o.ppmOrder = 4;
      o.ppmMemoryMb = 8;
      std::string error;
      ASSERT_TRUE(ParseFilterOption(c.filter, &o.filter, &error)) << error;
      std::vector<PackedEntry> packed;
      EXPECT_EQ(RoundTrip(o, {text, code, twice, Concat({code, text}), text}, &packed), "")
          << c.name << (solid ? ", solid" : "");
    }
  }
}

TEST(Method29, OutputDoesNotDependOnThreadCount) {
  uint64_t seed = TestSeed();
  // Several 64 KiB blocks of the optimal parser, a stored entry, filtered
  // code, and a batch longer than the worker count.
  std::vector<std::vector<uint8_t>> entries = {TextLike(seed, 1300000), RandomBytes(seed, 10000),
                                               TextLike(seed + 1, 100000), X86Code(seed),
                                               TextLike(seed + 2, 5000)};
  const struct {
    int level;
    bool solid;
    PpmMode ppm;
  } kModes[] = {{3, false, PpmMode::Off},
                {3, true, PpmMode::Off},
                {5, false, PpmMode::Off},
                {5, true, PpmMode::Off},
                {3, false, PpmMode::Auto}};
  for (const auto& m : kModes) {
    std::vector<std::vector<uint8_t>> results;
    for (int threads : {1, 2, 4}) {
      Method29Options o;
      o.level = m.level;
      o.solid = m.solid;
      o.ppm = m.ppm;
      o.ppmMemoryMb = 8;
      o.threads = threads;
      Method29Encoder enc(o);
      std::vector<std::pair<const uint8_t*, size_t>> in;
      for (auto& e : entries) in.push_back({e.data(), e.size()});
      std::vector<uint8_t> all;
      // Two batches through the same encoder, as the archive writer does.
      for (int batch = 0; batch < 2; batch++) {
        for (auto& r : enc.EncodeEntries(in)) {
          all.push_back(r.store);
          all.push_back(r.solidFlag);
          all.insert(all.end(), r.packed.begin(), r.packed.end());
        }
      }
      results.push_back(all);
    }
    EXPECT_EQ(results[0], results[1]) << m.level << " " << m.solid;
    EXPECT_EQ(results[0], results[2]) << m.level << " " << m.solid;
  }
}

#ifdef NDEBUG
// Large inputs, optimised builds only.
TEST(Method29Large, ZerosAndRandomAtEveryLevel) {
  uint64_t seed = TestSeed();
  std::vector<uint8_t> zeros(64u << 20, 0);
  std::vector<uint8_t> random = RandomBytes(seed, 16u << 20);
  for (int level = 1; level <= 5; level++) {
    Method29Options o;
    o.level = level;
    std::vector<PackedEntry> packed;
    ASSERT_EQ(RoundTrip(o, {zeros}, &packed), "") << level;
    EXPECT_LT(packed[0].entry.packed.size(), 200000u) << level;
    ASSERT_EQ(RoundTrip(o, {random}, &packed), "") << level;
    EXPECT_TRUE(packed[0].entry.store);
  }
}
#endif

}  // namespace
