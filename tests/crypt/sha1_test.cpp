/*
 * Checks the SHA-1 context against published digests and the test-only ReferenceSha1, both for
 * whole messages and for pieces that cross block borders. Sha1Update may compress whole blocks
 * inside the caller's buffer and leave schedule words there, while Sha1UpdateConst leaves its
 * input as it was. The tests check both the digest and the exact bytes left behind. Each context
 * goes through Init, then any number of updates, then Final, and Final must clear the context to
 * zero.
 */
#include "crypt/sha1.h"

#include "reference_sha1.h"
#include "test_util.h"

using namespace testkit;
using namespace crypt_test;

namespace {

// Each of the five words becomes eight hex digits, most significant first. Every snprintf call
// writes a terminator that the next call overwrites, and the last one ends the 40-character
// string.
std::string Hex(const uint32_t d[5]) {
  char s[41];
  for (int k = 0; k < 5; k++) snprintf(s + 8 * k, 9, "%08x", d[k]);
  return s;
}

// Produces the same 40-character form from bytes, so the reference digest and the context digest
// compare as strings.
std::string Hex(const std::array<uint8_t, 20>& d) {
  std::string s;
  char b[3];
  for (uint8_t x : d) snprintf(b, 3, "%02x", x), s += b;
  return s;
}

class Sha1Test : public CodePathTest {};
VYX_CODE_PATHS(Sha1Test);

struct Vector {
  std::string message;
  const char* digest;
};

std::vector<Vector> FipsVectors() {
  return {
      {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
      {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnop"
       "qrsmnopqrstnopqrstu",
       "a49b2446a02c645bf419f995b67091253a04a259"},
      {std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
  };
}

// Whole message at once, and in pieces of odd sizes that cross block borders
// at every offset.
TEST_P(Sha1Test, FipsVectorsWholeAndInPieces) {
  for (const Vector& v : FipsVectors()) {
    // A piece of size + 1 feeds the whole message in one call. For the empty message the loop body
    // never runs, so only Init and Final are exercised.
    for (size_t piece : {v.message.size() + 1, size_t{1}, size_t{7}, size_t{63}, size_t{64},
                         size_t{65}, size_t{1000}}) {
      Sha1Context ctx;
      Sha1Init(&ctx);
      for (size_t i = 0; i < v.message.size(); i += piece) {
        Sha1UpdateConst(&ctx, v.message.data() + i, std::min(piece, v.message.size() - i));
      }
      uint32_t d[5];
      Sha1Final(&ctx, d);
      EXPECT_EQ(v.digest, Hex(d)) << "length " << v.message.size() << " piece " << piece;
    }
  }
}

TEST_P(Sha1Test, InPlaceUpdateGivesStandardDigest) {
  for (const Vector& v : FipsVectors()) {
    std::vector<uint8_t> copy(v.message.begin(), v.message.end());
    Sha1Context ctx;
    Sha1Init(&ctx);
    // The first cut is 3 % (size + 1), which is 0 for the empty message, 3 for "abc" (leaving an
    // empty second call) and 3 for every longer message.
    Sha1Update(&ctx, copy.data(), 3 % (copy.size() + 1));
    Sha1Update(&ctx, copy.data() + 3 % (copy.size() + 1), copy.size() - 3 % (copy.size() + 1));
    uint32_t d[5];
    Sha1Final(&ctx, d);
    EXPECT_EQ(v.digest, Hex(d)) << "length " << v.message.size();
  }
}

// 128 bytes on a fresh context: the first block is copied into the context,
// the second is compressed in the caller's buffer and left holding its
// schedule words W(64..79).
TEST_P(Sha1Test, InPlaceUpdateLeavesScheduleInCallersBlock) {
  std::mt19937 rng(TestSeed());
  std::vector<uint8_t> input = RandomBytes(rng, 128);
  std::vector<uint8_t> buf = input;
  Sha1Context ctx;
  Sha1Init(&ctx);
  Sha1Update(&ctx, buf.data(), buf.size());
  uint32_t d[5];
  Sha1Final(&ctx, d);

  ReferenceSha1 ref;
  ref.Update(input.data(), input.size());
  EXPECT_EQ(Hex(ref.Final()), Hex(d));
  // The first block is copied into the context's buffer, so the caller's first 64 bytes must be
  // untouched.
  EXPECT_TRUE(std::equal(input.begin(), input.begin() + 64, buf.begin()));
  uint8_t tail[64];
  ReferenceSha1::ScheduleTail(input.data() + 64, tail);
  EXPECT_TRUE(std::equal(tail, tail + 64, buf.begin() + 64));

  // With 5 bytes already in the context the block inside the data starts at
  // offset 59; bytes after the last whole block stay as they were.
  buf = input;
  Sha1Init(&ctx);
  Sha1UpdateConst(&ctx, "12345", 5);
  Sha1Update(&ctx, buf.data(), buf.size());
  // Five buffered bytes take 59 from the data to fill a block. The block at offsets 59 to 122 is
  // compressed in place, and offsets 123 to 127 are buffered unchanged.
  ReferenceSha1::ScheduleTail(input.data() + 59, tail);
  EXPECT_TRUE(std::equal(input.begin(), input.begin() + 59, buf.begin()));
  EXPECT_TRUE(std::equal(tail, tail + 64, buf.begin() + 59));
  EXPECT_TRUE(std::equal(input.begin() + 123, input.end(), buf.begin() + 123));
  Sha1Final(&ctx, d);
}

// Random lengths and pieces against the reference, in place and copied.
TEST_P(Sha1Test, MatchesReferenceOnRandomPieces) {
  std::mt19937 rng(TestSeed() + 1);
  for (int round = 0; round < 200; round++) {
    std::vector<uint8_t> data = RandomBytes(rng, rng() % 700);
    std::vector<uint8_t> mine = data;
    std::vector<uint8_t> theirs = data;
    Sha1Context ctx;
    Sha1Init(&ctx);
    ReferenceSha1 ref;
    // Odd rounds update in place and even rounds update through the const path. The reference uses
    // the same mode in each round.
    const bool inPlace = round & 1;
    for (size_t i = 0; i < data.size();) {
      // A piece can be 0 bytes, which must be accepted without changing anything.
      const size_t n = std::min<size_t>(rng() % 200, data.size() - i);
      if (inPlace) {
        Sha1Update(&ctx, mine.data() + i, n);
      } else {
        Sha1UpdateConst(&ctx, mine.data() + i, n);
      }
      ref.Update(theirs.data() + i, n, inPlace);
      i += n;
    }
    uint32_t d[5];
    Sha1Final(&ctx, d);
    ASSERT_EQ(Hex(ref.Final()), Hex(d)) << "round " << round;
    // After in-place updates the caller's bytes must match what the reference left behind.
    ASSERT_EQ(theirs, mine) << "round " << round;
    if (!inPlace) {
      ASSERT_EQ(data, mine);
    }
  }
}

TEST(Sha1, FinalWipesContext) {
  Sha1Context ctx;
  Sha1Init(&ctx);
  Sha1UpdateConst(&ctx, "secret", 6);
  uint32_t d[5];
  Sha1Final(&ctx, d);
  // An aggregate-initialised context is all zero bytes, which is what Final is expected to leave.
  const Sha1Context zero = {};
  EXPECT_EQ(0, memcmp(&zero, &ctx, sizeof(ctx)));
}

}  // namespace
