#include "crypt/crc32.h"

#include "test_util.h"

using namespace testkit;
using namespace crypt_test;

namespace {

// The definition, one bit at a time, independent of the tables under test.
uint32_t BitwiseCrc(uint32_t crc, const uint8_t* p, size_t n) {
  while (n--) {
    crc ^= *p++;
    for (int k = 0; k < 8; k++) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
  }
  return crc;
}

class Crc32Test : public CodePathTest {};
VYX_CODE_PATHS(Crc32Test);

TEST_P(Crc32Test, KnownValues) {
  struct Case {
    const char* text;
    uint32_t crc;
  } cases[] = {
      {"", 0x00000000},
      {"a", 0xE8B7BE43},
      {"123456789", 0xCBF43926},
      {"The quick brown fox jumps over the lazy dog", 0x414FA339},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.crc, Crc32Update(0xFFFFFFFF, c.text, strlen(c.text)) ^ 0xFFFFFFFF) << c.text;
  }
  // 1 MiB of zero bytes goes through every fold of the wide paths.
  std::vector<uint8_t> zeros(1 << 20);
  EXPECT_EQ(BitwiseCrc(0xFFFFFFFF, zeros.data(), zeros.size()),
            Crc32Update(0xFFFFFFFF, zeros.data(), zeros.size()));
}

TEST_P(Crc32Test, ZeroSizeKeepsValue) {
  for (uint32_t v : {0u, 1u, 0xFFFFFFFFu, 0x12345678u}) EXPECT_EQ(v, Crc32Update(v, "x", 0));
  EXPECT_EQ(0x12345678u, Crc32Update(0x12345678u, nullptr, 0));
}

// Every length up to 300 at every start offset within 16 bytes, with an
// arbitrary running value: covers the byte walk to alignment, the 8-byte
// steps, the tail, and the folding path's entry and 16-byte leftovers.
TEST_P(Crc32Test, MatchesBitwiseAtAllLengthsAndAlignments) {
  std::mt19937 rng(TestSeed());
  std::vector<uint8_t> buf = RandomBytes(rng, 300 + 16);
  for (size_t offset = 0; offset < 16; offset++) {
    for (size_t len = 0; len <= 300; len++) {
      const uint32_t start = rng();
      ASSERT_EQ(BitwiseCrc(start, buf.data() + offset, len),
                Crc32Update(start, buf.data() + offset, len))
          << "offset " << offset << " length " << len;
    }
  }
}

TEST_P(Crc32Test, SplitAnywhereGivesSameValue) {
  std::mt19937 rng(TestSeed() + 1);
  std::vector<uint8_t> buf = RandomBytes(rng, 5000);
  const uint32_t whole = Crc32Update(0xFFFFFFFF, buf.data(), buf.size());
  EXPECT_EQ(BitwiseCrc(0xFFFFFFFF, buf.data(), buf.size()), whole);
  for (size_t cut = 0; cut <= buf.size(); cut += 1 + cut / 7) {
    uint32_t c = Crc32Update(0xFFFFFFFF, buf.data(), cut);
    c = Crc32Update(c, buf.data() + cut, buf.size() - cut);
    ASSERT_EQ(whole, c) << "cut at " << cut;
  }
}

TEST(Crc32Paths, FastAndPortableAgreeOnLargeRandomBuffers) {
  std::mt19937 rng(TestSeed() + 2);
  for (size_t len : {64u, 65u, 127u, 128u, 4095u, 65536u, 100003u}) {
    std::vector<uint8_t> buf = RandomBytes(rng, len + 7);
    for (size_t offset : {0u, 3u, 7u}) {
      CpuReselectFastFeatures(0);
      const uint32_t portable = Crc32Update(0xFFFFFFFF, buf.data() + offset, len);
      CpuReselectFastFeatures(~0u);
      EXPECT_EQ(portable, Crc32Update(0xFFFFFFFF, buf.data() + offset, len))
          << "length " << len << " offset " << offset;
    }
  }
}

}  // namespace
