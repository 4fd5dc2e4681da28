#include "crypt/aes.h"

#include "crypt/aes_tables.h"
#include "crypt/cpu_features.h"

#if VYX_X86_FAST_PATHS
#include <immintrin.h>
#endif

VYX_BSS AesTables g_aesTables;

namespace {

VYX_FORCEINLINE uint32 Rotl(uint32 x, int n) { return (x << n) | (x >> (32 - n)); }

VYX_BSS uint8 g_log[256];
VYX_BSS uint8 g_exp[256];

VYX_NOINLINE void BuildTables() {
  AesTables& t = g_aesTables;
  // Powers of the generator 3: x * 3 = x ^ xtime(x).
  uint8 x = 1;
  for (int i = 0; i < 255; i++) {
    g_exp[i] = x;
    g_log[x] = static_cast<uint8>(i);
    x ^= static_cast<uint8>((x << 1) ^ ((x & 0x80) ? 0x1B : 0));
  }
  g_exp[255] = g_exp[0];
  for (int i = 0; i < 256; i++) {
    uint8 inv = i ? g_exp[255 - g_log[i]] : 0;
    uint8 s = inv;
    for (int k = 1; k < 5; k++) s ^= static_cast<uint8>((inv << k) | (inv >> (8 - k)));
    s ^= 0x63;
    t.sbox[i] = s;
    t.invSbox[s] = static_cast<uint8>(i);
  }
  uint8 r = 1;
  for (int i = 0; i < 30; i++) {
    t.rcon[i] = r;
    r = static_cast<uint8>((r << 1) ^ ((r & 0x80) ? 0x1B : 0));
  }
  for (int i = 0; i < 256; i++) {
    const uint8 s = t.invSbox[i];
    const uint32 col = AesMul(s, 0x0E) | AesMul(s, 0x09) << 8 | AesMul(s, 0x0D) << 16 |
                       static_cast<uint32>(AesMul(s, 0x0B)) << 24;
    t.invRound[0][i] = col;
    for (int k = 1; k < 4; k++) t.invRound[k][i] = Rotl(col, 8 * k);
  }
}

// InvMixColumns of one column, for turning round keys into the form the
// equivalent inverse cipher uses: invRound undoes the S-box it contains.
VYX_FORCEINLINE uint32 InvMixColumn(uint32 w) {
  const AesTables& t = g_aesTables;
  return t.invRound[0][t.sbox[w & 0xFF]] ^ t.invRound[1][t.sbox[(w >> 8) & 0xFF]] ^
         t.invRound[2][t.sbox[(w >> 16) & 0xFF]] ^ t.invRound[3][t.sbox[w >> 24]];
}

// One block through the equivalent inverse cipher with the tables:
// columns s0..s3 hold the state as little-endian words (byte i = row i).
// InvShiftRows moves row r of column c to column c + r, so output column c
// gathers row r from column c - r.
VYX_FORCEINLINE void DecryptBlockTables(const uint32* rk, const uint8* in, uint8* out) {
  const uint32(*td)[256] = g_aesTables.invRound;
  const uint8* inv = g_aesTables.invSbox;
  uint32 s0 = LoadLE32(in) ^ rk[40];
  uint32 s1 = LoadLE32(in + 4) ^ rk[41];
  uint32 s2 = LoadLE32(in + 8) ^ rk[42];
  uint32 s3 = LoadLE32(in + 12) ^ rk[43];
  for (int r = 9; r > 0; r--) {
    const uint32* k = rk + 4 * r;
    const uint32 t0 = td[0][s0 & 0xFF] ^ td[1][(s3 >> 8) & 0xFF] ^ td[2][(s2 >> 16) & 0xFF] ^
                      td[3][s1 >> 24] ^ k[0];
    const uint32 t1 = td[0][s1 & 0xFF] ^ td[1][(s0 >> 8) & 0xFF] ^ td[2][(s3 >> 16) & 0xFF] ^
                      td[3][s2 >> 24] ^ k[1];
    const uint32 t2 = td[0][s2 & 0xFF] ^ td[1][(s1 >> 8) & 0xFF] ^ td[2][(s0 >> 16) & 0xFF] ^
                      td[3][s3 >> 24] ^ k[2];
    const uint32 t3 = td[0][s3 & 0xFF] ^ td[1][(s2 >> 8) & 0xFF] ^ td[2][(s1 >> 16) & 0xFF] ^
                      td[3][s0 >> 24] ^ k[3];
    s0 = t0;
    s1 = t1;
    s2 = t2;
    s3 = t3;
  }
#define VYX_AES_LAST(a, b, c, d)                                                     \
  (static_cast<uint32>(inv[(a)&0xFF]) | static_cast<uint32>(inv[((b) >> 8) & 0xFF]) << 8 | \
   static_cast<uint32>(inv[((c) >> 16) & 0xFF]) << 16 | static_cast<uint32>(inv[(d) >> 24]) << 24)
  StoreLE32(out, VYX_AES_LAST(s0, s3, s2, s1) ^ rk[0]);
  StoreLE32(out + 4, VYX_AES_LAST(s1, s0, s3, s2) ^ rk[1]);
  StoreLE32(out + 8, VYX_AES_LAST(s2, s1, s0, s3) ^ rk[2]);
  StoreLE32(out + 12, VYX_AES_LAST(s3, s2, s1, s0) ^ rk[3]);
#undef VYX_AES_LAST
}

void DecryptCbcTables(const uint32* rk, uint8* chain, const uint8* in, uint8* out, size_t blocks) {
  uint8 saved[16];
  for (; blocks; blocks--, in += 16, out += 16) {
    memcpy(saved, in, 16);  // `in` may be `out`
    DecryptBlockTables(rk, in, out);
    StoreLE64(out, LoadLE64(out) ^ LoadLE64(chain));
    StoreLE64(out + 8, LoadLE64(out + 8) ^ LoadLE64(chain + 8));
    memcpy(chain, saved, 16);
  }
}

#if VYX_X86_FAST_PATHS
// CBC decryption has no chain between the block decryptions, so several
// blocks go through the rounds side by side to hide the instruction latency.
// i686 has eight vector registers, x86-64 sixteen.
#if defined(__x86_64__)
#define VYX_AES_LANES 8
#else
#define VYX_AES_LANES 4
#endif

VYX_SSE_ENTRY __attribute__((target("aes,sse4.1"))) void DecryptCbcAesNi(const uint32* rk, uint8* chain,
                                                           const uint8* in, uint8* out,
                                                           size_t blocks) {
  __m128i k[11];
#pragma GCC unroll 11
  for (int r = 0; r < 11; r++) k[r] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rk + 4 * r));
  __m128i prev = _mm_loadu_si128(reinterpret_cast<const __m128i*>(chain));
#if !defined(__OPTIMIZE_SIZE__)
  // Size builds (the Windows module) take one block at a time: 470 bytes
  // less, and still several GB/s.
  for (; blocks >= VYX_AES_LANES; blocks -= VYX_AES_LANES) {
    __m128i x[VYX_AES_LANES];
#pragma GCC unroll 8
    for (int l = 0; l < VYX_AES_LANES; l++) {
      x[l] = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 16 * l)), k[10]);
    }
#pragma GCC unroll 9
    for (int r = 9; r > 0; r--) {
#pragma GCC unroll 8
      for (int l = 0; l < VYX_AES_LANES; l++) x[l] = _mm_aesdec_si128(x[l], k[r]);
    }
#pragma GCC unroll 8
    for (int l = 0; l < VYX_AES_LANES; l++) x[l] = _mm_aesdeclast_si128(x[l], k[0]);
    // The ciphertext is read again rather than kept in registers; going
    // backwards, each block is read before an in-place store overwrites it.
    const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 16 * (VYX_AES_LANES - 1)));
#pragma GCC unroll 8
    for (int l = VYX_AES_LANES - 1; l > 0; l--) {
      const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 16 * (l - 1)));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16 * l), _mm_xor_si128(x[l], c));
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_xor_si128(x[0], prev));
    prev = next;
    in += 16 * VYX_AES_LANES;
    out += 16 * VYX_AES_LANES;
  }
#endif
  for (; blocks; blocks--, in += 16, out += 16) {
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
    __m128i x = _mm_xor_si128(c, k[10]);
#pragma GCC unroll 9
    for (int r = 9; r > 0; r--) x = _mm_aesdec_si128(x, k[r]);
    x = _mm_aesdeclast_si128(x, k[0]);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_xor_si128(x, prev));
    prev = c;
  }
  _mm_storeu_si128(reinterpret_cast<__m128i*>(chain), prev);
}
#endif

}  // namespace

uint8 AesMul(uint8 a, uint8 b) {
  uint8 p = 0;
  while (b) {
    if (b & 1) p ^= a;
    a = static_cast<uint8>((a << 1) ^ ((a & 0x80) ? 0x1B : 0));
    b >>= 1;
  }
  return p;
}

void AesBuildTables() {
  if (VYX_UNLIKELY(g_aesTables.sbox[0] == 0)) BuildTables();
}

Aes128Cipher::Aes128Cipher() : roundKeys_(), chain_(), direction_(kDecrypt), key_(), iv_() {
  AesBuildTables();
}

Aes128Cipher::~Aes128Cipher() {
  WipeMemory(roundKeys_, sizeof(roundKeys_));
  WipeMemory(chain_, sizeof(chain_));
  WipeMemory(key_, sizeof(key_));
  WipeMemory(iv_, sizeof(iv_));
}

void Aes128Cipher::Init(int32 direction, const uint8 key[16], const uint8 iv[16]) {
  const uint8* sbox = g_aesTables.sbox;
  direction_ = direction;
  memcpy(chain_, iv, 16);
  uint32* w = roundKeys_;
  for (int i = 0; i < 4; i++) w[i] = LoadLE32(key + 4 * i);
  for (int i = 4; i < 44; i++) {
    uint32 t = w[i - 1];
    if (i % 4 == 0) {
      // SubWord(RotWord(t)) ^ Rcon; RotWord moves byte 1 to byte 0.
      t = (t >> 8) | (t << 24);
      t = static_cast<uint32>(sbox[t & 0xFF]) | static_cast<uint32>(sbox[(t >> 8) & 0xFF]) << 8 |
          static_cast<uint32>(sbox[(t >> 16) & 0xFF]) << 16 |
          static_cast<uint32>(sbox[t >> 24]) << 24;
      t ^= g_aesTables.rcon[i / 4 - 1];
    }
    w[i] = w[i - 4] ^ t;
  }
  if (direction == kDecrypt) {
    for (int i = 4; i < 40; i++) w[i] = InvMixColumn(w[i]);
  }
}

void Aes128Cipher::StoreKeyIv(const uint8 key[16], const uint8 iv[16]) {
  memcpy(key_, key, 16);
  memcpy(iv_, iv, 16);
}

int32 Aes128Decryptor::DecryptCbc(const uint8* in, int32 length, uint8* out) {
  if (!in || length <= 0) return 0;
  const size_t blocks = static_cast<uint32>(length) / 16;
#if VYX_X86_FAST_PATHS
  if (CpuFastFeatures() & kCpuAes) {
    DecryptCbcAesNi(roundKeys_, chain_, in, out, blocks);
    return static_cast<int32>(blocks * 16);
  }
#endif
  DecryptCbcTables(roundKeys_, chain_, in, out, blocks);
  return static_cast<int32>(blocks * 16);
}
