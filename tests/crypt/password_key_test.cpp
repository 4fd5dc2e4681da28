#include "crypt/password_key.h"

#include <map>

#include "crypt/aes.h"
#include "reference_sha1.h"
#include "test_util.h"

using namespace testkit;
using namespace crypt_test;

namespace {

struct KeyIv {
  std::array<uint8_t, 16> key;
  std::array<uint8_t, 16> iv;
  bool operator==(const KeyIv& o) const { return key == o.key && iv == o.iv; }
  bool operator!=(const KeyIv& o) const { return !(*this == o); }
};

std::string Hex(const uint8_t* p, size_t n) {
  std::string s;
  char b[3];
  for (size_t i = 0; i < n; i++) snprintf(b, 3, "%02x", p[i]), s += b;
  return s;
}

void PrintTo(const KeyIv& k, std::ostream* os) {
  *os << "key " << Hex(k.key.data(), 16) << " iv " << Hex(k.iv.data(), 16);
}

// The derivation from its definition, on the plain reference SHA-1: the
// UTF-16LE password (and salt) and a 3-byte counter, 2^18 times, into one
// running hash whose in-place compressions change the password buffer.
KeyIv ComputeReference(const std::u16string& password, const uint8_t* salt) {
  std::vector<uint8_t> data;
  for (char16_t u : password) {
    data.push_back(static_cast<uint8_t>(u));
    data.push_back(static_cast<uint8_t>(u >> 8));
  }
  if (salt) data.insert(data.end(), salt, salt + 8);
  ReferenceSha1 sha;
  KeyIv r;
  for (uint32_t i = 0; i < 0x40000; i++) {
    sha.Update(data.data(), data.size(), true);
    uint8_t counter[3] = {uint8_t(i), uint8_t(i >> 8), uint8_t(i >> 16)};
    sha.Update(counter, 3, true);
    if (i % 0x4000 == 0) r.iv[i / 0x4000] = sha.Final()[19];
  }
  const auto d = sha.Final();
  for (int w = 0; w < 4; w++) {
    for (int b = 0; b < 4; b++) r.key[4 * w + b] = d[4 * w + 3 - b];
  }
  return r;
}

// Both code paths compare with the same values: remember them, the reference
// is slow under emulation.
KeyIv ReferenceDerive(const std::u16string& password, const uint8_t* salt) {
  static std::map<std::pair<std::u16string, std::string>, KeyIv> memo;
  const std::string saltKey = salt ? std::string(reinterpret_cast<const char*>(salt), 8) : "-";
  auto it = memo.find({password, saltKey});
  if (it == memo.end()) it = memo.emplace(std::make_pair(password, saltKey), ComputeReference(password, salt)).first;
  return it->second;
}

KeyIv FromCipher(const Aes128Cipher& c) {
  KeyIv r;
  memcpy(r.key.data(), c.Key(), 16);
  memcpy(r.iv.data(), c.Iv(), 16);
  return r;
}

KeyIv DeriveThroughCipher(const char* password, const uint8_t* salt) {
  Aes128Decryptor dec;
  DerivePasswordKey(&dec, password, salt, false, false);
  return FromCipher(dec);
}

// Each test starts with an empty cache and the default converter.
class PasswordKeyTest : public CodePathTest {
 protected:
  void SetUp() override {
    CodePathTest::SetUp();
    KeyCacheWipe();
    SetPasswordConverter(nullptr);
  }
};
VYX_CODE_PATHS(PasswordKeyTest);

const uint8_t kSaltA[8] = {1, 2, 3, 4, 5, 6, 7, 8};
const uint8_t kSaltB[8] = {0xA1, 0xB2, 0xC3, 0xD4, 0xE5, 0xF6, 0x07, 0x18};
const uint8_t kZeroSalt[8] = {};

struct DerivationCase {
  const char* name;
  const char* utf8;  // the password as the default converter reads it
  std::u16string units;
  const uint8_t* salt;
};

// Short and long ASCII, Chinese characters, a zero salt, no salt; 33 units
// with a salt (L = 74) and 40 without (L = 80) have whole blocks compressed
// inside the password buffer, which then feeds changed bytes.
const DerivationCase kCases[] = {
    {"ascii no salt", "password", u"password", nullptr},
    {"ascii salt", "password", u"password", kSaltA},
    {"chinese salt", "\xE5\xAF\x86\xE7\xA0\x81", u"\u5BC6\u7801", kSaltB},
    {"one char zero salt", "a", u"a", kZeroSalt},
    {"33 units salt", "abcdefghijklmnopqrstuvwxyz0123456", u"abcdefghijklmnopqrstuvwxyz0123456",
     kSaltA},
    {"40 units no salt", "\xE5\xAF\x86\xE7\xA0\x81 0123456789012345678901234567890123456",
     u"\u5BC6\u7801 0123456789012345678901234567890123456", nullptr},
};

TEST_P(PasswordKeyTest, MatchesReferenceDerivation) {
  for (const DerivationCase& c : kCases) {
    const KeyIv expected = ReferenceDerive(c.units, c.salt);
    EXPECT_EQ(expected, DeriveThroughCipher(c.utf8, c.salt)) << c.name;
  }
}

// Values computed once with a general-purpose SHA-1 over the concatenated
// stream (valid because these passwords are short enough that no block is
// compressed inside the password buffer).
TEST_P(PasswordKeyTest, GoldenValues) {
  const struct {
    const char* password;
    const uint8_t* salt;
    const char* key;
    const char* iv;
  } golden[] = {
      {"password", nullptr, "9bde0a0b8000e732fe25f1ba7e77012c", "353b447f82c586792fc594e64c4e67f9"},
      {"password", kSaltA, "413960312dec09cdfb250251fe1be37c", "e32ca60bca0ab1c28908804ee237a3a8"},
      {"\xE5\xAF\x86\xE7\xA0\x81", kSaltB, "178743ecf94377b8867bcf1873e9a852",
       "c080c5cef8cfd8e1294511dfec3a0876"},
  };
  for (const auto& g : golden) {
    const KeyIv k = DeriveThroughCipher(g.password, g.salt);
    EXPECT_EQ(g.key, Hex(k.key.data(), 16)) << g.password;
    EXPECT_EQ(g.iv, Hex(k.iv.data(), 16)) << g.password;
  }
}

// The in-place compression matters: without it a long password gives a
// different key.
TEST(PasswordKeyQuirk, LongPasswordDependsOnInPlaceCompression) {
  const std::u16string pw = u"abcdefghijklmnopqrstuvwxyz0123456";
  std::vector<uint8_t> data;
  for (char16_t u : pw) data.push_back(uint8_t(u)), data.push_back(uint8_t(u >> 8));
  data.insert(data.end(), kSaltA, kSaltA + 8);
  ReferenceSha1 plain;
  for (uint32_t i = 0; i < 0x40000; i++) {
    plain.Update(data.data(), data.size(), false);
    uint8_t counter[3] = {uint8_t(i), uint8_t(i >> 8), uint8_t(i >> 16)};
    plain.Update(counter, 3, false);
  }
  const auto d = plain.Final();
  std::array<uint8_t, 16> withoutQuirk;
  for (int b = 0; b < 16; b++) withoutQuirk[b] = d[(b & ~3) + 3 - (b & 3)];
  KeyIv k;
  std::vector<uint16_t> units(pw.begin(), pw.end());
  DeriveKeyIv(units.data(), units.size(), kSaltA, k.key.data(), k.iv.data());
  EXPECT_NE(withoutQuirk, k.key);
  EXPECT_EQ(ReferenceDerive(pw, kSaltA), k);
}

// The decryptor is really set up with the derived key: a block encrypted
// under the reference key decrypts.
TEST_P(PasswordKeyTest, CipherIsInitialisedForDecryption) {
  const KeyIv ref = ReferenceDerive(u"password", kSaltA);
  uint8_t block[32] = "sixteen byte blk and another 15";
  uint8_t plain[32];
  memcpy(plain, block, 32);
  Aes128Encryptor enc;
  enc.Init(Aes128Cipher::kEncrypt, ref.key.data(), ref.iv.data());
  enc.EncryptCbc(block, 32, block);

  Aes128Decryptor dec;
  DerivePasswordKey(&dec, "password", kSaltA, false, false);
  EXPECT_EQ(32, dec.DecryptInPlace(block, 32));
  EXPECT_EQ(0, memcmp(plain, block, 32));

  // With the encrypt flag the same call sets up an encryptor.
  Aes128Encryptor enc2;
  DerivePasswordKey(&enc2, "password", kSaltA, false, true);
  enc2.EncryptCbc(block, 32, block);
  dec.Init(Aes128Cipher::kDecrypt, ref.key.data(), ref.iv.data());
  dec.DecryptInPlace(block, 32);
  EXPECT_EQ(0, memcmp(plain, block, 32));
}

// The converter's output is what takes part, at most 127 units; a password
// whose conversion overflows keeps the units written before the overflow.
TEST_P(PasswordKeyTest, ConverterOutputAndLengthLimit) {
  SetPasswordConverter([](const char* ansi, uint16_t* out, int maxUnits) {
    // A stand-in code page: every byte b becomes U+4E00 + b.
    int n = 0;
    for (; *ansi; ansi++) {
      if (n == maxUnits) return false;
      out[n++] = static_cast<uint16_t>(0x4E00 + static_cast<uint8_t>(*ansi));
    }
    if (n == maxUnits) return false;
    out[n] = 0;
    return true;
  });
  EXPECT_EQ(ReferenceDerive(u"\u4E41\u4E42", kSaltB), DeriveThroughCipher("AB", kSaltB));

  SetPasswordConverter(nullptr);
  const std::string p127(127, 'x'), p130(130, 'x');
  const KeyIv expected = ReferenceDerive(std::u16string(127, u'x'), nullptr);
  EXPECT_EQ(expected, DeriveThroughCipher(p127.c_str(), nullptr));
  EXPECT_EQ(expected, DeriveThroughCipher(p130.c_str(), nullptr));
}

TEST(PasswordKeyConverter, DefaultReadsUtf8) {
  KeyCacheWipe();
  SetPasswordConverter(nullptr);
  // U+1F600 (a surrogate pair) and an invalid byte (U+FFFD).
  std::vector<uint16_t> units = {'a', 0xD83D, 0xDE00, 0xFFFD, 'b'};
  KeyIv expected;
  DeriveKeyIv(units.data(), units.size(), kSaltA, expected.key.data(), expected.iv.data());
  EXPECT_EQ(expected, DeriveThroughCipher("a\xF0\x9F\x98\x80\xFF" "b", kSaltA));
}

// Cache behaviour. A hit is recognised by planting a marker key in the slot
// it must come from.
class KeyCacheTest : public testing::Test {
 protected:
  void SetUp() override {
    KeyCacheWipe();
    SetPasswordConverter(nullptr);
  }
};

TEST_F(KeyCacheTest, EmptyPasswordOrSkipChangesNothing) {
  Aes128Decryptor dec;
  DerivePasswordKey(&dec, "first", kSaltA, false, false);
  const KeyIv before = FromCipher(dec);
  const KeyCache cacheBefore = g_keyCache;
  DerivePasswordKey(&dec, "", kSaltA, false, false);
  DerivePasswordKey(&dec, nullptr, nullptr, false, false);
  DerivePasswordKey(&dec, "second", kSaltA, true, false);
  EXPECT_EQ(before, FromCipher(dec));
  EXPECT_EQ(0, memcmp(&cacheBefore, &g_keyCache, sizeof(KeyCache)));
  // ...and the cipher still decrypts with the first key.
  uint8_t block[16] = {};
  Aes128Decryptor fresh;
  fresh.Init(Aes128Cipher::kDecrypt, before.key.data(), before.iv.data());
  uint8_t a[16], b[16];
  fresh.DecryptCbc(block, 16, a);
  dec.DecryptCbc(block, 16, b);
  EXPECT_EQ(0, memcmp(a, b, 16));
}

TEST_F(KeyCacheTest, SecondCallIsServedFromCache) {
  const KeyIv first = DeriveThroughCipher("pass", kSaltA);
  ASSERT_EQ(1u, g_keyCache.nextSlot);
  EXPECT_STREQ("pass", g_keyCache.slots[0].password);
  g_keyCache.slots[0].key[0] ^= 0xFF;  // marker
  const KeyIv second = DeriveThroughCipher("pass", kSaltA);
  EXPECT_EQ(first.key[0] ^ 0xFF, second.key[0]);
  EXPECT_EQ(first.iv, second.iv);
  EXPECT_EQ(1u, g_keyCache.nextSlot);
}

TEST_F(KeyCacheTest, SaltAndNoSaltAreDifferentEntries) {
  const KeyIv salted = DeriveThroughCipher("pass", kSaltA);
  const KeyIv unsalted = DeriveThroughCipher("pass", nullptr);
  EXPECT_NE(salted, unsalted);
  EXPECT_EQ(2u, g_keyCache.nextSlot);
  EXPECT_TRUE(g_keyCache.slots[0].hasSalt);
  EXPECT_FALSE(g_keyCache.slots[1].hasSalt);
  // A different salt is a third entry.
  DeriveThroughCipher("pass", kSaltB);
  EXPECT_EQ(3u, g_keyCache.nextSlot);
}

TEST_F(KeyCacheTest, OldestEntryIsReplacedFirst) {
  const char* pw[6] = {"p1", "p2", "p3", "p4", "p5", "p6"};
  for (int i = 0; i < 4; i++) DeriveThroughCipher(pw[i], kSaltA);
  EXPECT_EQ(0u, g_keyCache.nextSlot);
  DeriveThroughCipher(pw[4], kSaltA);  // replaces p1
  EXPECT_STREQ("p5", g_keyCache.slots[0].password);
  DeriveThroughCipher(pw[5], kSaltA);  // replaces p2
  EXPECT_STREQ("p6", g_keyCache.slots[1].password);
  EXPECT_STREQ("p3", g_keyCache.slots[2].password);
  EXPECT_STREQ("p4", g_keyCache.slots[3].password);
  EXPECT_EQ(2u, g_keyCache.nextSlot);

  // p3 is still a hit (marker survives), p1 is derived anew into slot 2.
  g_keyCache.slots[2].key[5] ^= 0x55;
  const uint8_t marked = g_keyCache.slots[2].key[5];
  EXPECT_EQ(marked, DeriveThroughCipher("p3", kSaltA).key[5]);
  DeriveThroughCipher("p1", kSaltA);
  EXPECT_STREQ("p1", g_keyCache.slots[2].password);
}

TEST_F(KeyCacheTest, WipeClearsEverything) {
  DeriveThroughCipher("secret", kSaltA);
  KeyCacheWipe();
  const KeyCache zero = {};
  EXPECT_EQ(0, memcmp(&zero, &g_keyCache, sizeof(KeyCache)));
}

}  // namespace
