#include "crypt/sha1.h"

#include "crypt/cpu_features.h"

#if VYX_X86_FAST_PATHS
#include <immintrin.h>
#endif

namespace {

VYX_FORCEINLINE uint32 Rol(uint32 x, int n) { return (x << n) | (x >> (32 - n)); }
VYX_FORCEINLINE uint32 LoadBE32(const uint8* p) { return __builtin_bswap32(LoadLE32(p)); }

// Compresses one block. The 16-word message schedule runs in place of the
// block: on return word position k holds W(64+k), little-endian, as callers
// of Sha1Update that feed the same buffer again rely on.
void TransformPortable(uint32 state[5], uint8* block) {
  uint32 w[16];
  for (int t = 0; t < 16; t++) w[t] = LoadBE32(block + 4 * t);
  uint32 a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];

#if defined(__OPTIMIZE_SIZE__)
  // Builds for size (the Windows module) take one round per pass: a tenth
  // of the unrolled code. Key derivation runs about twice as long there,
  // and only on processors without the SHA instructions.
  for (int t = 0; t < 80; t++) {
    uint32 f, k;
    if (t < 20) {
      f = d ^ (b & (c ^ d));
      k = 0x5A827999;
    } else if (t < 40) {
      f = b ^ c ^ d;
      k = 0x6ED9EBA1;
    } else if (t < 60) {
      f = (b & c) | (d & (b | c));
      k = 0x8F1BBCDC;
    } else {
      f = b ^ c ^ d;
      k = 0xCA62C1D6;
    }
    uint32& wt = w[t & 15];
    if (t >= 16) wt = Rol(w[(t + 13) & 15] ^ w[(t + 8) & 15] ^ w[(t + 2) & 15] ^ wt, 1);
    const uint32 next = Rol(a, 5) + f + e + k + wt;
    e = d;
    d = c;
    c = Rol(b, 30);
    b = a;
    a = next;
  }
#else
#define VYX_SHA1_W(t) \
  (w[(t)&15] = Rol(w[((t) + 13) & 15] ^ w[((t) + 8) & 15] ^ w[((t) + 2) & 15] ^ w[(t)&15], 1))
#define VYX_SHA1_R(a, b, c, d, e, f, k, wt) \
  e += Rol(a, 5) + (f) + (k) + (wt);        \
  b = Rol(b, 30);
#define VYX_SHA1_F1(b, c, d) (d ^ (b & (c ^ d)))
#define VYX_SHA1_F2(b, c, d) (b ^ c ^ d)
#define VYX_SHA1_F3(b, c, d) ((b & c) | (d & (b | c)))
#define VYX_SHA1_5(t, f, k, W)                       \
  VYX_SHA1_R(a, b, c, d, e, f(b, c, d), k, W(t + 0)) \
  VYX_SHA1_R(e, a, b, c, d, f(a, b, c), k, W(t + 1)) \
  VYX_SHA1_R(d, e, a, b, c, f(e, a, b), k, W(t + 2)) \
  VYX_SHA1_R(c, d, e, a, b, f(d, e, a), k, W(t + 3)) \
  VYX_SHA1_R(b, c, d, e, a, f(c, d, e), k, W(t + 4))
#define VYX_SHA1_20(t, f, k)           \
  VYX_SHA1_5(t, f, k, VYX_SHA1_W)      \
  VYX_SHA1_5(t + 5, f, k, VYX_SHA1_W)  \
  VYX_SHA1_5(t + 10, f, k, VYX_SHA1_W) \
  VYX_SHA1_5(t + 15, f, k, VYX_SHA1_W)
#define VYX_SHA1_W0(t) w[t]

  VYX_SHA1_5(0, VYX_SHA1_F1, 0x5A827999, VYX_SHA1_W0)
  VYX_SHA1_5(5, VYX_SHA1_F1, 0x5A827999, VYX_SHA1_W0)
  VYX_SHA1_5(10, VYX_SHA1_F1, 0x5A827999, VYX_SHA1_W0)
  VYX_SHA1_R(a, b, c, d, e, VYX_SHA1_F1(b, c, d), 0x5A827999, w[15])
  VYX_SHA1_R(e, a, b, c, d, VYX_SHA1_F1(a, b, c), 0x5A827999, VYX_SHA1_W(16))
  VYX_SHA1_R(d, e, a, b, c, VYX_SHA1_F1(e, a, b), 0x5A827999, VYX_SHA1_W(17))
  VYX_SHA1_R(c, d, e, a, b, VYX_SHA1_F1(d, e, a), 0x5A827999, VYX_SHA1_W(18))
  VYX_SHA1_R(b, c, d, e, a, VYX_SHA1_F1(c, d, e), 0x5A827999, VYX_SHA1_W(19))
  VYX_SHA1_20(20, VYX_SHA1_F2, 0x6ED9EBA1)
  VYX_SHA1_20(40, VYX_SHA1_F3, 0x8F1BBCDC)
  VYX_SHA1_20(60, VYX_SHA1_F2, 0xCA62C1D6)

#undef VYX_SHA1_W
#undef VYX_SHA1_W0
#undef VYX_SHA1_R
#undef VYX_SHA1_F1
#undef VYX_SHA1_F2
#undef VYX_SHA1_F3
#undef VYX_SHA1_5
#undef VYX_SHA1_20
#endif

  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
  state[4] += e;
  for (int k = 0; k < 16; k++) StoreLE32(block + 4 * k, w[k]);
}

#if VYX_X86_FAST_PATHS
// The same with the SHA instructions. A message register holds four schedule
// words, the first in the top lane; at the end the four registers hold
// W(64..79), which are written back like the portable path does.
VYX_SSE_ENTRY __attribute__((target("sha,sse4.1,ssse3"))) void TransformShaNi(uint32 state[5], uint8* block) {
  const __m128i kReverse = _mm_set_epi64x(0x0001020304050607LL, 0x08090a0b0c0d0e0fLL);
  __m128i abcd = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state)), 0x1B);
  __m128i e0 = _mm_set_epi32(static_cast<int>(state[4]), 0, 0, 0);
  const __m128i abcdSave = abcd, eSave = e0;
  __m128i e1;
  __m128i m0 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(block)), kReverse);
  __m128i m1 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 16)), kReverse);
  __m128i m2 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 32)), kReverse);
  __m128i m3 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 48)), kReverse);

  // Rounds 0-3.
  e0 = _mm_add_epi32(e0, m0);
  e1 = abcd;
  abcd = _mm_sha1rnds4_epu32(abcd, e0, 0);

  // Rounds 4g to 4g+3 for g >= 1, message words of the group in MG. The
  // schedule for group g+1 is finished here (msg2), for g+2 advanced (xor)
  // and for g+3 started (msg1); steps past group 19 are left out so the
  // registers end up holding W(64..79).
#define VYX_SHA1_GROUP(g, ein, eout, mg, mg1, mg2, mg3)          \
  ein = _mm_sha1nexte_epu32(ein, mg);                            \
  eout = abcd;                                                   \
  if ((g) >= 3 && (g) <= 18) mg1 = _mm_sha1msg2_epu32(mg1, mg);  \
  abcd = _mm_sha1rnds4_epu32(abcd, ein, (g) / 5);                \
  if ((g) >= 1 && (g) <= 16) mg3 = _mm_sha1msg1_epu32(mg3, mg);  \
  if ((g) >= 2 && (g) <= 17) mg2 = _mm_xor_si128(mg2, mg);

  VYX_SHA1_GROUP(1, e1, e0, m1, m2, m3, m0)
  VYX_SHA1_GROUP(2, e0, e1, m2, m3, m0, m1)
  VYX_SHA1_GROUP(3, e1, e0, m3, m0, m1, m2)
  VYX_SHA1_GROUP(4, e0, e1, m0, m1, m2, m3)
  VYX_SHA1_GROUP(5, e1, e0, m1, m2, m3, m0)
  VYX_SHA1_GROUP(6, e0, e1, m2, m3, m0, m1)
  VYX_SHA1_GROUP(7, e1, e0, m3, m0, m1, m2)
  VYX_SHA1_GROUP(8, e0, e1, m0, m1, m2, m3)
  VYX_SHA1_GROUP(9, e1, e0, m1, m2, m3, m0)
  VYX_SHA1_GROUP(10, e0, e1, m2, m3, m0, m1)
  VYX_SHA1_GROUP(11, e1, e0, m3, m0, m1, m2)
  VYX_SHA1_GROUP(12, e0, e1, m0, m1, m2, m3)
  VYX_SHA1_GROUP(13, e1, e0, m1, m2, m3, m0)
  VYX_SHA1_GROUP(14, e0, e1, m2, m3, m0, m1)
  VYX_SHA1_GROUP(15, e1, e0, m3, m0, m1, m2)
  VYX_SHA1_GROUP(16, e0, e1, m0, m1, m2, m3)
  VYX_SHA1_GROUP(17, e1, e0, m1, m2, m3, m0)
  VYX_SHA1_GROUP(18, e0, e1, m2, m3, m0, m1)
  VYX_SHA1_GROUP(19, e1, e0, m3, m0, m1, m2)
#undef VYX_SHA1_GROUP

  e0 = _mm_sha1nexte_epu32(e0, eSave);
  abcd = _mm_add_epi32(abcd, abcdSave);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state), _mm_shuffle_epi32(abcd, 0x1B));
  state[4] = static_cast<uint32>(_mm_extract_epi32(e0, 3));

  _mm_storeu_si128(reinterpret_cast<__m128i*>(block), _mm_shuffle_epi32(m0, 0x1B));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(block + 16), _mm_shuffle_epi32(m1, 0x1B));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(block + 32), _mm_shuffle_epi32(m2, 0x1B));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(block + 48), _mm_shuffle_epi32(m3, 0x1B));
}
#endif

typedef void (*TransformFn)(uint32 state[5], uint8* block);

VYX_FORCEINLINE TransformFn ChooseTransform() {
#if VYX_X86_FAST_PATHS
  if (CpuFastFeatures() & kCpuSha) return TransformShaNi;
#endif
  return TransformPortable;
}

// Adds the length and returns how many bytes the block held before.
VYX_FORCEINLINE size_t AddLength(Sha1Context* ctx, size_t length) {
  const size_t j = (ctx->countLow >> 3) & 63;
  const uint64 bits = static_cast<uint64>(length) << 3;
  const uint32 low = ctx->countLow + static_cast<uint32>(bits);
  ctx->countHigh += static_cast<uint32>(bits >> 32) + (low < ctx->countLow);
  ctx->countLow = low;
  return j;
}

}  // namespace

void Sha1Init(Sha1Context* ctx) {
  ctx->state[0] = 0x67452301;
  ctx->state[1] = 0xEFCDAB89;
  ctx->state[2] = 0x98BADCFE;
  ctx->state[3] = 0x10325476;
  ctx->state[4] = 0xC3D2E1F0;
  ctx->countLow = 0;
  ctx->countHigh = 0;
}

void Sha1Update(Sha1Context* ctx, uint8* data, size_t length) {
  if (length == 0) return;  // data may be null then
  size_t j = AddLength(ctx, length);
  size_t i = 0;
  if (length >= 64 - j) {
    const TransformFn transform = ChooseTransform();
    i = 64 - j;
    memcpy(ctx->block + j, data, i);
    transform(ctx->state, ctx->block);
    for (; length - i >= 64; i += 64) transform(ctx->state, data + i);
    j = 0;
  }
  memcpy(ctx->block + j, data + i, length - i);
}

void Sha1UpdateConst(Sha1Context* ctx, const void* data, size_t length) {
  if (length == 0) return;
  const uint8* p = static_cast<const uint8*>(data);
  size_t j = AddLength(ctx, length);
  if (length >= 64 - j) {
    const TransformFn transform = ChooseTransform();
    const size_t fill = 64 - j;
    memcpy(ctx->block + j, p, fill);
    transform(ctx->state, ctx->block);
    p += fill;
    length -= fill;
    for (; length >= 64; p += 64, length -= 64) {
      memcpy(ctx->block, p, 64);
      transform(ctx->state, ctx->block);
    }
    j = 0;
  }
  memcpy(ctx->block + j, p, length);
}

void Sha1Final(Sha1Context* ctx, uint32 digest[5]) {
  // The bit count is taken before the padding changes it.
  uint8 count[8];
  for (int k = 0; k < 4; k++) {
    count[k] = static_cast<uint8>(ctx->countHigh >> (24 - 8 * k));
    count[4 + k] = static_cast<uint8>(ctx->countLow >> (24 - 8 * k));
  }
  static const uint8 kPad[64] = {0x80};
  const size_t j = (ctx->countLow >> 3) & 63;
  Sha1UpdateConst(ctx, kPad, (j < 56 ? 56 : 120) - j);
  Sha1UpdateConst(ctx, count, 8);
  for (int k = 0; k < 5; k++) digest[k] = ctx->state[k];
  WipeMemory(ctx, sizeof(*ctx));
  WipeMemory(count, sizeof(count));
}
