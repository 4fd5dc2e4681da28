/*
 * Checks the AES-128 CBC decryptor and encryptor against known answers, against each other in
 * round trips, and across the fast and portable code paths, and checks that a partial trailing
 * block is left alone and counted out. It also checks the shared lookup tables and that the
 * decryptor's destructor clears its key and IV from memory. Each parameterised test runs once per
 * code path that the fixture supplies. The decryptor and encryptor must be given a key and IV
 * through Init before any CBC call. Calls after Init continue the same chain until Init is called
 * again.
 */
#include "crypt/aes.h"

#include <new>

#include "crypt/aes_tables.h"
#include "test_util.h"

using namespace testkit;
using namespace crypt_test;

namespace {

std::vector<uint8_t> FromHex(const char* s) {
  std::vector<uint8_t> v;
  // Reads two hex characters at a time and stops when fewer than two remain, so "0a1" gives
  // {0x0a}. A pair that is not hex parses as 0.
  for (; s[0] && s[1]; s += 2) v.push_back(static_cast<uint8_t>(strtoul(std::string(s, 2).c_str(), nullptr, 16)));
  return v;
}

struct KnownAnswer {
  const char* name;
  const char* key;
  const char* iv;
  const char* plain;
  const char* cipher;
};

// The first two entries are single blocks with a zero IV, so CBC reduces to one plain block cipher
// call. The third entry is four blocks under a non-zero IV, so each block depends on the one
// before it.
const KnownAnswer kKnownAnswers[] = {
    {"FIPS-197 C.1", "000102030405060708090a0b0c0d0e0f", "00000000000000000000000000000000",
     "00112233445566778899aabbccddeeff", "69c4e0d86a7b0430d8cdb78070b4c55a"},
    {"FIPS-197 B", "2b7e151628aed2a6abf7158809cf4f3c", "00000000000000000000000000000000",
     "3243f6a8885a308d313198a2e0370734", "3925841d02dc09fbdc118597196a0b32"},
    {"SP 800-38A F.2", "2b7e151628aed2a6abf7158809cf4f3c", "000102030405060708090a0b0c0d0e0f",
     "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
     "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710",
     "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2"
     "73bed6b8e3c1743b7116e69e222295163ff1caa1681fac09120eca307586e1a7"},
};

class AesTest : public CodePathTest {};
VYX_CODE_PATHS(AesTest);

TEST_P(AesTest, KnownAnswers) {
  for (const KnownAnswer& ka : kKnownAnswers) {
    const auto key = FromHex(ka.key), iv = FromHex(ka.iv);
    const auto plain = FromHex(ka.plain), cipher = FromHex(ka.cipher);
    const int32_t n = static_cast<int32_t>(plain.size());

    Aes128Decryptor dec;
    dec.Init(Aes128Cipher::kDecrypt, key.data(), iv.data());
    // The output buffer is reused for the encryption result. Every vector is a whole number of
    // blocks, so n bytes always fit.
    std::vector<uint8_t> out(n);
    EXPECT_EQ(n, dec.DecryptCbc(cipher.data(), n, out.data()));
    EXPECT_EQ(plain, out) << ka.name;

    Aes128Encryptor enc;
    enc.Init(Aes128Cipher::kEncrypt, key.data(), iv.data());
    EXPECT_EQ(n, enc.EncryptCbc(plain.data(), n, out.data()));
    EXPECT_EQ(cipher, out) << ka.name;
  }
}

// 33 bytes are two whole blocks plus one byte. The call must report 32 and leave byte 32
// unchanged. A 15-byte call covers no whole block and must report 0.
TEST_P(AesTest, PartialTailIsNeitherDecryptedNorCounted) {
  std::mt19937 rng(TestSeed());
  const auto key = RandomBytes(rng, 16), iv = RandomBytes(rng, 16);
  std::vector<uint8_t> buf = RandomBytes(rng, 33);
  const uint8_t last = buf[32];
  Aes128Decryptor dec;
  dec.Init(Aes128Cipher::kDecrypt, key.data(), iv.data());
  EXPECT_EQ(32, dec.DecryptInPlace(buf.data(), 33));
  EXPECT_EQ(last, buf[32]);
  EXPECT_EQ(0, dec.DecryptInPlace(buf.data(), 15));
}

// Pieces of any whole-block sizes decrypt like one call; a fresh Init with
// the same key and IV restarts the chain; null input and lengths below 1
// leave the chain alone.
TEST_P(AesTest, ChainContinuesAcrossCallsAndRestartsOnInit) {
  std::mt19937 rng(TestSeed() + 1);
  const auto key = RandomBytes(rng, 16), iv = RandomBytes(rng, 16);
  const std::vector<uint8_t> cipher = RandomBytes(rng, 16 * 40);
  const int32_t n = static_cast<int32_t>(cipher.size());

  Aes128Decryptor dec;
  dec.Init(Aes128Cipher::kDecrypt, key.data(), iv.data());
  std::vector<uint8_t> whole(cipher.size());
  ASSERT_EQ(n, dec.DecryptCbc(cipher.data(), n, whole.data()));

  for (int round = 0; round < 20; round++) {
    dec.Init(Aes128Cipher::kDecrypt, key.data(), iv.data());
    std::vector<uint8_t> buf = cipher;
    for (int32_t i = 0; i < n;) {
      // A piece is 0 to 176 bytes in steps of 16, clipped to what remains. A piece of 0 makes no
      // progress, and the loop draws again.
      const int32_t piece = std::min<int32_t>(16 * (rng() % 12), n - i);
      // These calls, which must return 0, sit between real pieces. Any change they made to the
      // chain would show up in the final comparison with the one-call result.
      EXPECT_EQ(0, dec.DecryptCbc(nullptr, piece, buf.data()));
      EXPECT_EQ(0, dec.DecryptCbc(buf.data() + i, 0, buf.data() + i));
      EXPECT_EQ(0, dec.DecryptCbc(buf.data() + i, -16, buf.data() + i));
      EXPECT_EQ(piece, dec.DecryptInPlace(buf.data() + i, piece));
      i += piece;
    }
    ASSERT_EQ(whole, buf) << "round " << round;
  }
}

TEST_P(AesTest, EncryptThenDecryptRoundTrips) {
  std::mt19937 rng(TestSeed() + 2);
  for (int round = 0; round < 50; round++) {
    const auto key = RandomBytes(rng, 16), iv = RandomBytes(rng, 16);
    const std::vector<uint8_t> plain = RandomBytes(rng, 16 * (rng() % 30));
    const int32_t n = static_cast<int32_t>(plain.size());
    Aes128Encryptor enc;
    enc.Init(Aes128Cipher::kEncrypt, key.data(), iv.data());
    std::vector<uint8_t> buf = plain;
    // This splits at a block boundary near the middle. For example, n = 48 gives half = 16 and a
    // second call of 32 bytes, and n = 0 makes both calls empty.
    const int32_t half = 16 * (n / 32);
    enc.EncryptCbc(buf.data(), half, buf.data());
    enc.EncryptCbc(buf.data() + half, n - half, buf.data() + half);
    Aes128Decryptor dec;
    dec.Init(Aes128Cipher::kDecrypt, key.data(), iv.data());
    ASSERT_EQ(n, dec.DecryptInPlace(buf.data(), n));
    ASSERT_EQ(plain, buf) << "round " << round;
  }
}

// The fast path handles several blocks at once; every count around its
// batch size must agree with the tables.
TEST(AesPaths, FastAndPortableAgree) {
  std::mt19937 rng(TestSeed() + 3);
  const auto key = RandomBytes(rng, 16), iv = RandomBytes(rng, 16);
  for (int blocks = 1; blocks <= 20; blocks++) {
    // Each buffer holds one more block than the batch. The first decrypt call covers `blocks`
    // blocks and the second covers the last block, so the chain must carry over from the batch
    // into the next call.
    const std::vector<uint8_t> data = RandomBytes(rng, 16 * blocks + 16);
    std::vector<uint8_t> out[2][2];  // [path][decrypt, encrypt]
    for (int path = 0; path < 2; path++) {
      // Path 0 runs with a feature mask of 0 and path 1 with all bits set. The same key and IV are
      // used, so the outputs must match byte for byte.
      CpuReselectFastFeatures(path ? ~0u : 0u);
      Aes128Decryptor dec;
      dec.Init(Aes128Cipher::kDecrypt, key.data(), iv.data());
      out[path][0].resize(data.size());
      dec.DecryptCbc(data.data(), 16 * blocks, out[path][0].data());  // first pass
      dec.DecryptCbc(data.data() + 16 * blocks, 16, out[path][0].data() + 16 * blocks);  // chain
      Aes128Encryptor enc;
      enc.Init(Aes128Cipher::kEncrypt, key.data(), iv.data());
      out[path][1].resize(data.size());
      enc.EncryptCbc(data.data(), static_cast<int32_t>(data.size()), out[path][1].data());
    }
    // This leaves the all-bits mask in place for the tests that run after this one.
    CpuReselectFastFeatures(~0u);
    EXPECT_EQ(out[0][0], out[1][0]) << blocks << " blocks";
    EXPECT_EQ(out[0][1], out[1][1]) << blocks << " blocks";
  }
}

TEST(AesTables, SboxIsTheStandardPermutation) {
  AesBuildTables();
  const AesTables& t = g_aesTables;
  const struct {
    uint8_t in, out;
  } spots[] = {{0x00, 0x63}, {0x01, 0x7c}, {0x53, 0xed}, {0x9a, 0xb8}, {0xff, 0x16}};
  for (const auto& s : spots) EXPECT_EQ(s.out, t.sbox[s.in]) << int(s.in);
  // Every one of the 256 inputs must map back through invSbox, which also proves that sbox is a
  // permutation.
  for (int x = 0; x < 256; x++) ASSERT_EQ(x, t.invSbox[t.sbox[x]]);
  const uint8_t rcon[10] = {0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80, 0x1b, 0x36};
  EXPECT_TRUE(std::equal(rcon, rcon + 10, t.rcon));
  EXPECT_EQ(0x91, t.rcon[29]);
}

TEST(AesCipher, DestructorWipesKeyMaterial) {
  const uint8_t key[16] = {0xA5, 0xA5, 0xA5, 0xA5, 0xA5, 0xA5, 0xA5, 0xA5,
                           0xA5, 0xA5, 0xA5, 0xA5, 0xA5, 0xA5, 0xA5, 0xA5};
  const uint8_t iv[16] = {0x5A, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A,
                          0x5A, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A};
  // The object is built inside a local byte array so that its bytes can still be searched after
  // the explicit destructor call below.
  alignas(Aes128Decryptor) unsigned char storage[sizeof(Aes128Decryptor)];
  auto* dec = new (storage) Aes128Decryptor;
  dec->StoreKeyIv(key, iv);
  dec->Init(Aes128Cipher::kDecrypt, key, iv);
  // The lambda scans the whole object for the 16-byte sequence at any offset, so the test does not
  // depend on field layout.
  auto contains = [&](const uint8_t* pattern) {
    return std::search(storage, storage + sizeof(storage), pattern, pattern + 16) !=
           storage + sizeof(storage);
  };
  ASSERT_TRUE(contains(key));
  ASSERT_TRUE(contains(iv));
  // Placement new has no matching delete, so the destructor is called by hand. The storage stays
  // readable afterwards.
  dec->~Aes128Decryptor();
  EXPECT_FALSE(contains(key));
  EXPECT_FALSE(contains(iv));
}

}  // namespace
