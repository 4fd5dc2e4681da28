// Base definitions shared by every subsystem: fixed-width types, branch hints,
// unaligned little-endian access and the out-of-memory hook.
// unpack/ and crypt/ include only this header from the rest of the tree.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <string.h>

typedef uint8_t uint8;
typedef uint16_t uint16;
typedef uint32_t uint32;
typedef uint64_t uint64;
typedef int8_t int8;
typedef int16_t int16;
typedef int32_t int32;
typedef int64_t int64;

#if defined(__GNUC__)
#define VYX_LIKELY(x) __builtin_expect(!!(x), 1)
#define VYX_UNLIKELY(x) __builtin_expect(!!(x), 0)
#define VYX_FORCEINLINE inline __attribute__((always_inline))
#define VYX_NOINLINE __attribute__((noinline))
#define VYX_NORETURN __attribute__((noreturn))
#else
#define VYX_LIKELY(x) (x)
#define VYX_UNLIKELY(x) (x)
#define VYX_FORCEINLINE inline
#define VYX_NOINLINE
#define VYX_NORETURN
#endif

#define VYX_ARRAY_SIZE(a) (sizeof(a) / sizeof((a)[0]))

// Unaligned little-endian loads and stores. memcpy compiles to a single move
// on x86; the format is little-endian, so big-endian hosts would need a swap.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "little-endian host expected");

VYX_FORCEINLINE uint16 LoadLE16(const void* p) {
  uint16 v;
  memcpy(&v, p, 2);
  return v;
}
VYX_FORCEINLINE uint32 LoadLE32(const void* p) {
  uint32 v;
  memcpy(&v, p, 4);
  return v;
}
VYX_FORCEINLINE uint64 LoadLE64(const void* p) {
  uint64 v;
  memcpy(&v, p, 8);
  return v;
}
VYX_FORCEINLINE void StoreLE16(void* p, uint16 v) { memcpy(p, &v, 2); }
VYX_FORCEINLINE void StoreLE32(void* p, uint32 v) { memcpy(p, &v, 4); }
VYX_FORCEINLINE void StoreLE64(void* p, uint64 v) { memcpy(p, &v, 8); }

// Fault injection for tests. Each counter is off at -1; otherwise it counts the calls
// of its kind down and the call that finds it at 0 fails (the counter then
// stays off unless `repeat` is set, in which case every later call fails too).
struct PlatformFaults {
  int32 allocCountdown = -1;  // every heap allocation: the *OrDie calls, MemAlloc, MemRealloc
  int32 readCountdown = -1;   // DiskFile system reads
  // DiskFile system reads that get only half of what is left to read (a
  // short read, as a pipe or a network share may give).
  int32 shortReadCountdown = -1;
  int32 writeCountdown = -1;  // DiskFile system writes
  bool repeat = false;
};
extern PlatformFaults g_faults;

// True when the next call of the kind must fail; used by the allocators here
// and by DiskFile.
bool FaultHit(int32* countdown);

// Running out of memory ends the run (exit code 8, message 107) through the
// handler the program installs at start-up; decoders and crypto call these
// instead of knowing about the error reporter. The default handler, used by
// tools and tests that install none, prints a line and exits with 8.
typedef void (*NoMemoryHandler)();
void SetNoMemoryHandler(NoMemoryHandler handler);
VYX_NORETURN void ReportNoMemory();

// malloc that never returns null: a failure goes to ReportNoMemory.
void* AllocOrDie(size_t size);
void* ReallocOrDie(void* block, size_t size);
// Zero-filled: large blocks come straight from the system as zero pages,
// so the pages nobody touches cost nothing.
void* AllocZeroedOrDie(size_t size);
void FreeBlock(void* block);
// Zero-filled, for large blocks that are touched all over (the context
// model's arena): backed by huge pages where the system offers them, which
// spares most TLB misses. Freed with FreeLargeBlock and the same size.
void* AllocLargeOrDie(size_t size);
void FreeLargeBlock(void* block, size_t size);

// Secrets are wiped with a store the optimiser may not drop.
void WipeMemory(void* p, size_t n);
