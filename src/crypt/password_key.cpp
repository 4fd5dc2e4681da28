/*
 * Derives an AES key and IV from a password and optional salt, with a four-slot cache.
 * DerivePasswordKey first looks in g_keyCache for the same password bytes and salt. On a miss it
 * converts the password to UTF-16 through g_convert, runs DeriveKeyIv and stores the result in the
 * slot nextSlot names. It then hands the key and IV to the cipher and wipes its local copies.
 */
#include "crypt/password_key.h"

#include "crypt/aes.h"
#include "crypt/cpu_features.h"
#include "crypt/sha1.h"

VYX_BSS KeyCache g_keyCache;

namespace {

// Reads UTF-8; a byte that starts no valid sequence becomes U+FFFD.
bool Utf8ToUtf16(const char* s, uint16* out, int maxUnits) {
  const uint8* p = reinterpret_cast<const uint8*>(s);
  int n = 0;
  for (;;) {
    uint32 c = *p++;
    int extra = 0;
    uint32 min = 0;
    // Lead bytes F0–F4 take three continuation bytes, E0–EF two and C2–DF one; `min` rejects
    // overlong forms, so E0 80 80 (value 0) becomes U+FFFD.
    if (c >= 0xF0 && c < 0xF5) extra = 3, c &= 0x07, min = 0x10000;
    else if (c >= 0xE0 && c < 0xF0) extra = 2, c &= 0x0F, min = 0x800;
    else if (c >= 0xC2 && c < 0xE0) extra = 1, c &= 0x1F, min = 0x80;
    else if (c >= 0x80) c = 0xFFFD;
    int k = 0;
    for (; k < extra && (p[k] & 0xC0) == 0x80; k++) c = (c << 6) | (p[k] & 0x3F);
    // The pointer is not advanced on a bad sequence, so each stray continuation byte later becomes
    // its own U+FFFD.
    if (k < extra || c < min || c > 0x10FFFF || (c >= 0xD800 && c < 0xE000)) {
      c = 0xFFFD;  // keep the continuation bytes for the next round
    } else {
      p += extra;
    }
    // U+1F600 leaves 0xF600 after the subtraction, giving 0xD83D and then 0xDE00.
    if (c >= 0x10000) {
      if (maxUnits - n < 2) return false;
      c -= 0x10000;
      out[n++] = static_cast<uint16>(0xD800 | (c >> 10));
      out[n++] = static_cast<uint16>(0xDC00 | (c & 0x3FF));
      continue;
    }
    // The terminator counts toward maxUnits; units written before a false return stay in `out`.
    if (n == maxUnits) return false;
    out[n++] = static_cast<uint16>(c);
    if (c == 0) return true;
  }
}

PasswordConverter g_convert = Utf8ToUtf16;

#if defined(VYX_FUZZ_FAST_KEYS)
// Fuzz builds only: the full count took three quarters of the archive
// target's time, and a fuzzer gains nothing from it.
const uint32 kRounds = 64;
#else
// 2^18 rounds; kRounds / 16 = 16384, so one IV byte is taken every 16384 rounds.
const uint32 kRounds = 0x40000;
#endif

}  // namespace

void SetPasswordConverter(PasswordConverter convert) {
  g_convert = convert ? convert : Utf8ToUtf16;
}

void KeyCacheWipe() { WipeMemory(&g_keyCache, sizeof(g_keyCache)); }

void DeriveKeyIv(const uint16* units, size_t unitCount, const uint8* salt, uint8 key[16],
                 uint8 iv[16]) {
  // 127 units and the salt at most; the buffer is fed again every round in
  // whatever state Sha1Update left it.
  uint8 data[2 * 127 + 8];
  if (unitCount > 127) unitCount = 127;
  size_t length = 0;
  for (size_t i = 0; i < unitCount; i++) {
    data[length++] = static_cast<uint8>(units[i]);
    data[length++] = static_cast<uint8>(units[i] >> 8);
  }
  if (salt) {
    memcpy(data + length, salt, 8);
    length += 8;
  }

  Sha1Context ctx;
  Sha1Init(&ctx);
  uint32 digest[5];
  for (uint32 i = 0; i < kRounds; i++) {
    Sha1Update(&ctx, data, length);
    // Low 24 bits of the round number, little-endian; i stays below 2^18, so it never wraps.
    uint8 counter[3] = {static_cast<uint8>(i), static_cast<uint8>(i >> 8),
                        static_cast<uint8>(i >> 16)};
    Sha1Update(&ctx, counter, 3);
    // Rounds 0, 16384, … 245760 fill iv[0..15]; finishing a copy leaves the running context
    // intact, since Sha1Final wipes only the copy.
    if (i % (kRounds / 16) == 0) {
      Sha1Context snapshot = ctx;
      Sha1Final(&snapshot, digest);
      iv[i / (kRounds / 16)] = static_cast<uint8>(digest[4]);
    }
  }
  Sha1Final(&ctx, digest);
  // Only the first four digest words form the key; the fifth only feeds the IV bytes.
  for (int w = 0; w < 4; w++) StoreLE32(key + 4 * w, digest[w]);
  WipeMemory(digest, sizeof(digest));
  WipeMemory(data, sizeof(data));
}

void DerivePasswordKey(Aes128Cipher* cipher, const char* password, const uint8* salt, bool skip,
                       bool encrypt) {
  if (skip || !password || !password[0]) return;
  const size_t passwordSize = strlen(password) + 1;
  // passwordSize includes the terminator, so up to 127 characters are cached; longer passwords are
  // derived anew on every call.
  const bool cacheable = passwordSize <= sizeof(g_keyCache.slots[0].password);

  const KeyCacheEntry* hit = nullptr;
  for (const KeyCacheEntry& e : g_keyCache.slots) {
    // Comparing passwordSize bytes includes the terminator, so a prefix of a cached password does
    // not match; the key is the ANSI bytes, not the converted units.
    if (cacheable && memcmp(e.password, password, passwordSize) == 0 &&
        e.hasSalt == (salt != nullptr) && (!salt || memcmp(e.salt, salt, 8) == 0)) {
      hit = &e;
      break;
    }
  }

  uint8 key[16], iv[16];
  if (hit) {
    memcpy(key, hit->key, 16);
    memcpy(iv, hit->iv, 16);
  } else {
    uint16 units[128];
    memset(units, 0, sizeof(units));
    // The memset makes every unwritten unit zero, so the count below stops at the converted
    // length, or at index 127 at the latest.
    g_convert(password, units, 127);  // on failure the units written so far count
    units[127] = 0;
    size_t count = 0;
    while (units[count]) count++;
    DeriveKeyIv(units, count, salt, key, iv);
    WipeMemory(units, sizeof(units));
    if (cacheable) {
      KeyCacheEntry& e = g_keyCache.slots[g_keyCache.nextSlot];
      // Clears the tail of the slot's previous, possibly longer password.
      memset(e.password, 0, sizeof(e.password));
      memcpy(e.password, password, passwordSize);
      e.hasSalt = salt != nullptr;
      if (salt) memcpy(e.salt, salt, 8);
      memcpy(e.key, key, 16);
      memcpy(e.iv, iv, 16);
      // Slots are replaced in turn, 0,1,2,3,0; a cache hit does not move nextSlot.
      g_keyCache.nextSlot = (g_keyCache.nextSlot + 1) % 4;
    }
  }
  cipher->StoreKeyIv(key, iv);
  cipher->Init(encrypt ? Aes128Cipher::kEncrypt : Aes128Cipher::kDecrypt, key, iv);
  WipeMemory(key, sizeof(key));
  WipeMemory(iv, sizeof(iv));
}
