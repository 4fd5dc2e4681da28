// Run-time choice of the processor-specific fast paths of crypt/.
// Every fast path gives the same results as its portable counterpart; the
// portable code always stays compiled in and is what runs when the processor
// lacks a feature or the environment variable VYX_NO_FAST_PATHS is "1".
#pragma once

#include "base/base.h"

#if defined(__GNUC__) && (defined(__i386__) || defined(__x86_64__))
#define VYX_X86_FAST_PATHS 1
#else
#define VYX_X86_FAST_PATHS 0
#endif

// The fast paths use SSE registers, and gcc spills them to stack slots it
// takes to be 16-byte aligned. Windows calls into the module (dialog
// procedures, which drive the whole run) with a stack aligned to 4 bytes
// only, so on i686 each fast path realigns its frame on entry.
#if VYX_X86_FAST_PATHS && defined(__i386__)
#define VYX_SSE_ENTRY __attribute__((force_align_arg_pointer))
#else
#define VYX_SSE_ENTRY
#endif

// Zero-filled tables. mingw's gcc puts zero-initialised globals into
// ".data$name" sections under -fdata-sections, so each would take its size
// in the module file; naming the plain .bss keeps them out of the file.
#if defined(__GNUC__)
#define VYX_BSS __attribute__((section(".bss")))
#else
#define VYX_BSS
#endif

enum CpuFeature : uint32 {
  kCpuPclmul = 1u << 0,  // carry-less multiply (with SSE4.1): CRC-32 folding
  kCpuAes = 1u << 1,     // AES round instructions (with SSE4.1)
  kCpuSha = 1u << 2,     // SHA-1 round instructions (with SSSE3 and SSE4.1)
};

// The features the fast paths may use. Detected on the first call; a later
// call costs one load.
uint32 CpuFastFeatures();

// Detects again and re-reads VYX_NO_FAST_PATHS (tests switch paths in one
// process). `mask` limits the result further: pass ~0u for everything. The
// processor's flags cannot tell whether the system saves SSE registers (old
// systems do not); the platform layer passes 0 at start-up when it does not.
void CpuReselectFastFeatures(uint32 mask);
