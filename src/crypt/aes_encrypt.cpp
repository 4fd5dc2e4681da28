// CBC encryption for the builder. Kept apart from the decryptor so that the
// module, which never encrypts, links none of it.
#include "crypt/aes.h"

#include "crypt/aes_tables.h"
#include "crypt/cpu_features.h"

#if VYX_X86_FAST_PATHS
#include <immintrin.h>
#endif

namespace {

// fwdRound[r][x]: the column MixColumns makes of sbox[x] standing in row r,
// little-endian: fwdRound[0][x] = {02, 01, 01, 03} * sbox[x].
VYX_BSS uint32 g_fwdRound[4][256];

// Builds g_fwdRound from g_aesTables.sbox, so the shared tables must already exist, as the cipher
// constructor ensures; for a byte of row k the table holds the MixColumns column {02, 01, 01, 03}
// rotated down k rows.
void BuildForwardTables() {
  if (g_fwdRound[0][0] != 0) return;  // sbox[0] = 0x63 makes entry 0 non-zero
  for (int i = 0; i < 256; i++) {
    const uint8 s = g_aesTables.sbox[i];
    const uint32 col = AesMul(s, 2) | static_cast<uint32>(s) << 8 | static_cast<uint32>(s) << 16 |
                       static_cast<uint32>(AesMul(s, 3)) << 24;
    // Row 0 is taken apart because shifting a 32-bit value by 32 bits is undefined.
    for (int k = 0; k < 4; k++) g_fwdRound[k][i] = k ? (col << 8 * k) | (col >> (32 - 8 * k)) : col;
  }
}

// ShiftRows moves row r of column c to column c - r, so output column c
// gathers row r from column c + r.
void EncryptBlockTables(const uint32* rk, const uint8* in, uint8* out) {
  const uint32(*te)[256] = g_fwdRound;
  const uint8* sbox = g_aesTables.sbox;
  // Round key 0 is added first; rounds 1 to 9 use the tables, and round 10 skips MixColumns and
  // adds rk[40..43].
  uint32 s0 = LoadLE32(in) ^ rk[0];
  uint32 s1 = LoadLE32(in + 4) ^ rk[1];
  uint32 s2 = LoadLE32(in + 8) ^ rk[2];
  uint32 s3 = LoadLE32(in + 12) ^ rk[3];
  for (int r = 1; r < 10; r++) {
    const uint32* k = rk + 4 * r;
    // Output column c takes row 0 from s(c), row 1 from s(c+1), row 2 from s(c+2) and row 3 from
    // s(c+3), indices mod 4.
    const uint32 t0 = te[0][s0 & 0xFF] ^ te[1][(s1 >> 8) & 0xFF] ^ te[2][(s2 >> 16) & 0xFF] ^
                      te[3][s3 >> 24] ^ k[0];
    const uint32 t1 = te[0][s1 & 0xFF] ^ te[1][(s2 >> 8) & 0xFF] ^ te[2][(s3 >> 16) & 0xFF] ^
                      te[3][s0 >> 24] ^ k[1];
    const uint32 t2 = te[0][s2 & 0xFF] ^ te[1][(s3 >> 8) & 0xFF] ^ te[2][(s0 >> 16) & 0xFF] ^
                      te[3][s1 >> 24] ^ k[2];
    const uint32 t3 = te[0][s3 & 0xFF] ^ te[1][(s0 >> 8) & 0xFF] ^ te[2][(s1 >> 16) & 0xFF] ^
                      te[3][s2 >> 24] ^ k[3];
    s0 = t0;
    s1 = t1;
    s2 = t2;
    s3 = t3;
  }
#define VYX_AES_LAST(a, b, c, d)                                                        \
  (static_cast<uint32>(sbox[(a)&0xFF]) | static_cast<uint32>(sbox[((b) >> 8) & 0xFF]) << 8 | \
   static_cast<uint32>(sbox[((c) >> 16) & 0xFF]) << 16 | static_cast<uint32>(sbox[(d) >> 24]) << 24)
  StoreLE32(out, VYX_AES_LAST(s0, s1, s2, s3) ^ rk[40]);
  StoreLE32(out + 4, VYX_AES_LAST(s1, s2, s3, s0) ^ rk[41]);
  StoreLE32(out + 8, VYX_AES_LAST(s2, s3, s0, s1) ^ rk[42]);
  StoreLE32(out + 12, VYX_AES_LAST(s3, s0, s1, s2) ^ rk[43]);
#undef VYX_AES_LAST
}

#if VYX_X86_FAST_PATHS
// Each block needs the previous ciphertext, so blocks cannot be interleaved as in decryption; `x`
// carries the chain and is stored back, unchanged when blocks is 0, so the next call continues it.
VYX_SSE_ENTRY __attribute__((target("aes,sse4.1"))) void EncryptCbcAesNi(const uint32* rk, uint8* chain,
                                                           const uint8* in, uint8* out,
                                                           size_t blocks) {
  __m128i k[11];
  for (int r = 0; r < 11; r++) k[r] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rk + 4 * r));
  __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(chain));
  for (; blocks; blocks--, in += 16, out += 16) {
    x = _mm_xor_si128(x, _mm_loadu_si128(reinterpret_cast<const __m128i*>(in)));
    x = _mm_xor_si128(x, k[0]);
    for (int r = 1; r < 10; r++) x = _mm_aesenc_si128(x, k[r]);
    x = _mm_aesenclast_si128(x, k[10]);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), x);
  }
  _mm_storeu_si128(reinterpret_cast<__m128i*>(chain), x);
}
#endif

}  // namespace

// Returns floor(length / 16) * 16: a length of 40 encrypts two blocks, returns 32 and leaves the
// last 8 bytes untouched.
int32 Aes128Encryptor::EncryptCbc(const uint8* in, int32 length, uint8* out) {
  if (!in || length <= 0) return 0;
  size_t blocks = static_cast<uint32>(length) / 16;
  const int32 done = static_cast<int32>(blocks * 16);
#if VYX_X86_FAST_PATHS
  if (CpuFastFeatures() & kCpuAes) {
    EncryptCbcAesNi(roundKeys_, chain_, in, out, blocks);
    return done;
  }
#endif
  // Only the table path builds the forward tables, and it does so on first use.
  BuildForwardTables();
  uint8 x[16];
  for (; blocks; blocks--, in += 16, out += 16) {
    // The input is combined into `x` before `out` is written, so `out` may be the same buffer as
    // `in`.
    for (int i = 0; i < 16; i++) x[i] = static_cast<uint8>(in[i] ^ chain_[i]);
    EncryptBlockTables(roundKeys_, x, out);
    memcpy(chain_, out, 16);
  }
  // `x` last held plaintext mixed with the chain, so it is wiped.
  WipeMemory(x, sizeof(x));
  return done;
}
