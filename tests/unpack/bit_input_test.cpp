// BitReader, PackedInput and HuffmanTable: number forms, refill rules, and
// the lookup-table decode against a literal search over the limits.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <random>

#include "common/bit_writer.h"
#include "tests/unpack/reference_lz.h"
#include "tests/unpack/test_support.h"
#include "unpack/bit_reader.h"
#include "unpack/huffman.h"

using namespace testkit;
using namespace unpack_test;

namespace {

// Loads bytes into a reader's buffer at position 0.
void Load(BitReader& r, const std::vector<uint8_t>& bytes) {
  ASSERT_LE(bytes.size(), kInputBufferSize);
  memcpy(r.buffer, bytes.data(), bytes.size());
  r.bytePos = r.bitPos = 0;
}

TEST(BitReader, ReadNumberForms) {
  struct Case {
    const char* name;
    std::function<void(BitWriter&)> write;
    uint32_t value;
    size_t bits;
  };
  const Case cases[] = {
      {"00 + 4 bits", [](BitWriter& w) { w.PutNumber(9, 0); }, 9, 6},
      {"01 + 8 bits", [](BitWriter& w) { w.PutNumber(0xA7, 1); }, 0xA7, 10},
      {"01 0000 + 8 bits is negative", [](BitWriter& w) { w.PutNegativeNumber(-128); },
       uint32_t(-128), 14},
      {"01 0000 + 0 is -256", [](BitWriter& w) { w.PutNegativeNumber(-256); }, uint32_t(-256), 14},
      {"10 + 16 bits", [](BitWriter& w) { w.PutNumber(0xBEEF, 2); }, 0xBEEF, 18},
      {"11 + 32 bits", [](BitWriter& w) { w.PutNumber(0xDEADBEEF, 3); }, 0xDEADBEEF, 34},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (uint32_t lead = 0; lead < 8; lead++) {  // every bit alignment
      BitWriter w;
      w.Put(0x55, lead);
      c.write(w);
      w.Put(0xFFFFFFFF, 32);  // what follows must not leak in
      BitReader r;
      Load(r, w.bytes);
      r.SkipBits(lead);
      EXPECT_EQ(r.ReadNumber(), c.value);
      EXPECT_EQ(size_t(r.bytePos) * 8 + r.bitPos, lead + c.bits);
    }
  }
}

TEST(PackedInput, FillInputAppendsMovesAndRefuses) {
  std::vector<uint8_t> data(100000);
  for (size_t i = 0; i < data.size(); i++) data[i] = uint8_t(i * 7 + (i >> 8));
  MemoryPipe pipe(data, 20000);
  PackedInput in(&pipe);
  in.Reset();

  // First fill: 20000 bytes (the pipe's piece size) at the buffer start.
  ASSERT_TRUE(in.FillInput());
  EXPECT_EQ(in.inputEnd, 20000);
  EXPECT_EQ(in.refillMark, 20000 - 30);

  // At or below half the buffer the new bytes are appended after the old.
  in.bytePos = 16384;
  ASSERT_TRUE(in.FillInput());
  EXPECT_EQ(in.bytePos, 16384);
  EXPECT_EQ(in.inputEnd, 20000 + 12768);  // the request is what fits, rounded to 16
  EXPECT_EQ(in.buffer[20000], data[20000]);

  // Above half, the unread tail moves to the start.
  in.bytePos = 30000;
  ASSERT_TRUE(in.FillInput());
  EXPECT_EQ(in.bytePos, 0);
  EXPECT_EQ(in.buffer[0], data[30000]);
  EXPECT_EQ(in.inputEnd, 2768 + 20000);
  EXPECT_EQ(in.buffer[2768 + 19999], data[32768 + 19999]);

  // A reader already past the valid bytes reads nothing more.
  int reads = pipe.reads;
  in.bytePos = in.inputEnd + 1;
  EXPECT_FALSE(in.FillInput());
  EXPECT_EQ(pipe.reads, reads);
}

TEST(PackedInput, EndOfDataAndPipeFailure) {
  MemoryPipe pipe(std::vector<uint8_t>(40, 0xAB));
  PackedInput in(&pipe);
  in.Reset();
  ASSERT_TRUE(in.FillInput());
  EXPECT_EQ(in.inputEnd, 40);
  EXPECT_EQ(in.refillMark, 10);
  EXPECT_TRUE(in.FillInput());  // 0 more bytes: not a failure
  EXPECT_EQ(in.inputEnd, 40);
  pipe.failAtEnd = true;
  EXPECT_FALSE(in.FillInput());
}

TEST(PackedInput, ReadInputBytePastTheDataStaysInTheBuffer) {
  // 100 bytes, then the context model keeps asking for bytes: once past the
  // data it gets stale bytes and zeros, and bytePos never leaves the buffer.
  MemoryPipe pipe(std::vector<uint8_t>(100, 0x5A));
  PackedInput in(&pipe);
  in.Reset();
  ASSERT_TRUE(in.FillInput());
  for (int i = 0; i < 100; i++) ASSERT_EQ(in.ReadInputByte(), 0x5A);
  for (int i = 0; i < 100000; i++) {
    in.ReadInputByte();
    ASSERT_LE(in.bytePos, int32_t(kInputBufferSize));
  }
  EXPECT_GT(in.bytePos, in.inputEnd);
  EXPECT_FALSE(in.FillInput());
}

// Decodes every 16-bit peek with both tables and compares symbol and length.
void ExpectSameAsReference(const std::vector<uint8_t>& lengths) {
  HuffmanTable fast;
  fast.Build(lengths.data(), uint32_t(lengths.size()));
  ReferenceLz::Table ref;
  ref.Build(lengths.data(), uint32_t(lengths.size()));
  BitReader r;
  for (uint32_t v = 0; v < 0x10000; v++) {
    r.buffer[0] = uint8_t(v >> 8);
    r.buffer[1] = uint8_t(v);
    r.buffer[2] = 0;
    r.bytePos = r.bitPos = 0;
    uint32_t expected = ref.Decode(r);
    uint32_t expectedBits = uint32_t(r.bytePos) * 8 + r.bitPos;
    uint32_t entry = fast.DecodeEntry(v);
    uint32_t got = HuffmanTable::EntrySymbol(entry), bits = HuffmanTable::EntryLength(entry);
    if (got != expected || bits != expectedBits) {
      ADD_FAILURE() << "peek " << std::hex << v << ": symbol " << std::dec << got << "/" << bits
                    << " bits, expected " << expected << "/" << expectedBits;
      return;
    }
  }
}

TEST(HuffmanTable, TwoLengthOneCodesTakeOneBitEach) {
  std::vector<uint8_t> lengths = {0, 1, 0, 1};  // symbols 1 and 3
  HuffmanTable t;
  t.Build(lengths.data(), 4);
  EXPECT_EQ(t.limits[1], 0xFFFFu);
  BitReader r;
  Load(r, {0x5A, 0xFF, 0x00, 0x00});  // 0101 1010
  const uint32_t expected[8] = {1, 3, 1, 3, 3, 1, 3, 1};
  for (uint32_t i = 0; i < 8; i++) {
    EXPECT_EQ(t.Decode(r), expected[i]) << i;
    EXPECT_EQ(r.bitPos, int32_t((i + 1) % 8));
  }
}

TEST(HuffmanTable, AllZeroLengthsDecodeSymbolZeroIn15Bits) {
  std::vector<uint8_t> lengths(299, 0);
  HuffmanTable t;
  t.Build(lengths.data(), 299);
  BitReader r;
  Load(r, {0xFF, 0xFF, 0xFF, 0xFF});
  EXPECT_EQ(t.Decode(r), 0u);
  EXPECT_EQ(r.bytePos * 8 + r.bitPos, 15);
  ExpectSameAsReference(lengths);
}

TEST(HuffmanTable, MatchesLiteralSearchOnAnyLengths) {
  uint32_t seed = TestSeed("HuffmanTable.MatchesLiteralSearchOnAnyLengths");
  std::mt19937 rng(seed);
  const uint32_t sizes[] = {299, 60, 17, 28, 20};
  for (int round = 0; round < 60; round++) {
    uint32_t n = sizes[round % 5];
    std::vector<uint8_t> lengths(n);
    switch (round % 4) {
      case 0:  // anything, mostly over-full
        for (auto& l : lengths) l = uint8_t(rng() % 16);
        break;
      case 1:  // sparse: long codes only, incomplete
        for (auto& l : lengths) l = rng() % 3 ? 0 : uint8_t(9 + rng() % 7);
        break;
      case 2: {  // a complete code built by splitting leaves
        std::vector<uint8_t> leaves = {1, 1};
        while (leaves.size() < n) {
          size_t k = rng() % leaves.size();
          if (leaves[k] >= 15) continue;
          leaves[k]++;
          leaves.push_back(leaves[k]);
        }
        for (uint32_t i = 0; i < n; i++) lengths[i] = leaves[i];
        std::shuffle(lengths.begin(), lengths.end(), rng);
        break;
      }
      default:  // one or two symbols
        lengths[rng() % n] = uint8_t(1 + rng() % 15);
        if (rng() % 2) lengths[rng() % n] = uint8_t(1 + rng() % 15);
        break;
    }
    SCOPED_TRACE(round);
    ExpectSameAsReference(lengths);
    if (HasFailure()) return;
  }
}

}  // namespace
