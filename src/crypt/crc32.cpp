#include "crypt/crc32.h"

#include "crypt/cpu_features.h"

#if VYX_X86_FAST_PATHS
#include <immintrin.h>
#endif

namespace {

// g_crcTable[0] is the classic byte table; g_crcTable[k][i] is the value of
// byte i followed by k zero bytes, which lets eight bytes be folded at once.
VYX_BSS uint32 g_crcTable[8][256];

VYX_NOINLINE void BuildTables() {
  for (uint32 i = 0; i < 256; i++) {
    uint32 c = i;
    for (int k = 0; k < 8; k++) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
    g_crcTable[0][i] = c;
  }
  for (uint32 i = 0; i < 256; i++) {
    uint32 c = g_crcTable[0][i];
    for (int k = 1; k < 8; k++) {
      c = g_crcTable[0][c & 0xFF] ^ (c >> 8);
      g_crcTable[k][i] = c;
    }
  }
}

// An unfilled table has entry 1 zero (a filled one holds 0x77073096). The
// module runs on one thread, so no caller sees a half-built table.
VYX_FORCEINLINE void EnsureTables() {
  if (VYX_UNLIKELY(g_crcTable[0][1] == 0)) BuildTables();
}

uint32 UpdateSlice8(uint32 crc, const uint8* p, size_t n) {
  const uint32(*t)[256] = g_crcTable;
  while (n && (reinterpret_cast<uintptr_t>(p) & 7)) {
    crc = t[0][(crc ^ *p++) & 0xFF] ^ (crc >> 8);
    n--;
  }
  while (n >= 8) {
    const uint32 a = LoadLE32(p) ^ crc;
    const uint32 b = LoadLE32(p + 4);
    crc = t[7][a & 0xFF] ^ t[6][(a >> 8) & 0xFF] ^ t[5][(a >> 16) & 0xFF] ^ t[4][a >> 24] ^
          t[3][b & 0xFF] ^ t[2][(b >> 8) & 0xFF] ^ t[1][(b >> 16) & 0xFF] ^ t[0][b >> 24];
    p += 8;
    n -= 8;
  }
  while (n--) crc = t[0][(crc ^ *p++) & 0xFF] ^ (crc >> 8);
  return crc;
}

#if VYX_X86_FAST_PATHS
// Carry-less multiply folding. The message, read as one long polynomial
// (first byte = highest coefficients, bit 0 of a byte = its highest), is kept
// as four 128-bit lanes; each step multiplies a lane's two 64-bit halves by
// x^(512+64) and x^512 (reduced mod P, in reflected form) and adds the next
// 64 bytes, which keeps the value unchanged modulo P. At the end the lanes are
// folded into one, and the byte table finishes the last 16 bytes: the CRC of
// those 16 bytes with register 0 is the CRC of everything folded into them.
const size_t kClmulMin = 64;

VYX_SSE_ENTRY __attribute__((target("pclmul,sse4.1"))) uint32 UpdateClmul(uint32 crc, const uint8* p,
                                                              size_t n) {
  const __m128i k1k2 = _mm_set_epi64x(0x1c6e41596LL, 0x154442bd4LL);  // 4 lanes apart
  const __m128i k3k4 = _mm_set_epi64x(0x0ccaa009eLL, 0x1751997d0LL);  // 1 lane apart

  __m128i x1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  __m128i x2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
  __m128i x3 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 32));
  __m128i x4 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 48));
  x1 = _mm_xor_si128(x1, _mm_cvtsi32_si128(static_cast<int>(crc)));
  p += 64;
  n -= 64;

  while (n >= 64) {
    __m128i h1 = _mm_clmulepi64_si128(x1, k1k2, 0x11);
    __m128i h2 = _mm_clmulepi64_si128(x2, k1k2, 0x11);
    __m128i h3 = _mm_clmulepi64_si128(x3, k1k2, 0x11);
    __m128i h4 = _mm_clmulepi64_si128(x4, k1k2, 0x11);
    x1 = _mm_clmulepi64_si128(x1, k1k2, 0x00);
    x2 = _mm_clmulepi64_si128(x2, k1k2, 0x00);
    x3 = _mm_clmulepi64_si128(x3, k1k2, 0x00);
    x4 = _mm_clmulepi64_si128(x4, k1k2, 0x00);
    x1 = _mm_xor_si128(_mm_xor_si128(x1, h1), _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
    x2 = _mm_xor_si128(_mm_xor_si128(x2, h2),
                       _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16)));
    x3 = _mm_xor_si128(_mm_xor_si128(x3, h3),
                       _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 32)));
    x4 = _mm_xor_si128(_mm_xor_si128(x4, h4),
                       _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 48)));
    p += 64;
    n -= 64;
  }

  // Four lanes into one, then whole 16-byte pieces.
  __m128i h = _mm_clmulepi64_si128(x1, k3k4, 0x11);
  x1 = _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(x1, k3k4, 0x00), h), x2);
  h = _mm_clmulepi64_si128(x1, k3k4, 0x11);
  x1 = _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(x1, k3k4, 0x00), h), x3);
  h = _mm_clmulepi64_si128(x1, k3k4, 0x11);
  x1 = _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(x1, k3k4, 0x00), h), x4);
  while (n >= 16) {
    h = _mm_clmulepi64_si128(x1, k3k4, 0x11);
    x1 = _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(x1, k3k4, 0x00), h),
                       _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
    p += 16;
    n -= 16;
  }

  uint8 rest[16];
  _mm_storeu_si128(reinterpret_cast<__m128i*>(rest), x1);
  crc = UpdateSlice8(0, rest, 16);
  return n ? UpdateSlice8(crc, p, n) : crc;
}
#endif

}  // namespace

void Crc32BuildTable() { EnsureTables(); }

uint32 Crc32Update(uint32 crc, const void* data, size_t size) {
  EnsureTables();
  const uint8* p = static_cast<const uint8*>(data);
#if VYX_X86_FAST_PATHS
  if (size >= kClmulMin && (CpuFastFeatures() & kCpuPclmul)) return UpdateClmul(crc, p, size);
#endif
  return UpdateSlice8(crc, p, size);
}
