/*
 * Detects on first call which x86 extensions the crypto fast paths may use and caches them in one
 * word whose top bit means not yet detected. Setting VYX_NO_FAST_PATHS to '1' turns every fast
 * path off.
 */
#include "crypt/cpu_features.h"

#include <stdlib.h>

#if VYX_X86_FAST_PATHS
#include <cpuid.h>
#endif

namespace {

// Bit 31 marks "not yet detected" so the common call is a single load.
const uint32 kNotDetected = 1u << 31;
uint32 g_features = kNotDetected;

uint32 Detect() {
  const char* off = getenv("VYX_NO_FAST_PATHS");
  if (off && off[0] == '1') return 0;
  uint32 features = 0;
#if VYX_X86_FAST_PATHS
  unsigned a, b, c, d;
  if (!__get_cpuid(1, &a, &b, &c, &d)) return 0;
  const bool sse2 = d & (1u << 26);
  const bool ssse3 = c & (1u << 9);
  const bool sse41 = c & (1u << 19);
  // Lacking SSE2, SSSE3 or SSE4.1 disables every feature, AES included.
  if (!sse2 || !ssse3 || !sse41) return 0;
  if (c & (1u << 1)) features |= kCpuPclmul;
  if (c & (1u << 25)) features |= kCpuAes;
  // Leaf 7 is read only when the CPU reports it; SHA is its EBX bit 29.
  if (__get_cpuid_max(0, nullptr) >= 7) {
    __cpuid_count(7, 0, a, b, c, d);
    if (b & (1u << 29)) features |= kCpuSha;
  }
#endif
  return features;
}

}  // namespace

uint32 CpuFastFeatures() {
  uint32 f = g_features;
  if (VYX_UNLIKELY(f & kNotDetected)) g_features = f = Detect();
  return f;
}

// Detects afresh and keeps only the bits in `mask`; a mask of 0 forces the table paths.
void CpuReselectFastFeatures(uint32 mask) { g_features = Detect() & mask; }
