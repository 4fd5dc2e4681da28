// Heap memory of the module, and the fault switches tests use to make the
// platform fail on purpose (out of memory, failed reads and writes).
#pragma once

#include "base/base.h"

// The process heap. MemAlloc/MemRealloc return null when the heap cannot
// supply the block; MemRealloc of null allocates; MemFree ignores null.
void* MemAlloc(size_t size);
void* MemRealloc(void* block, size_t size);
void MemFree(void* block);

// Fault injection. Each counter is off at -1; otherwise it counts the calls
// of its kind down and the call that finds it at 0 fails (the counter then
// stays off unless `repeat` is set, in which case every later call fails too).
struct PlatformFaults {
  int32 allocCountdown = -1;  // MemAlloc, MemRealloc (and so GrowArray)
  int32 readCountdown = -1;   // DiskFile system reads
  int32 writeCountdown = -1;  // DiskFile system writes
  bool repeat = false;
};
extern PlatformFaults g_faults;

// True when the next call of the kind must fail; used by the platform halves.
bool FaultHit(int32* countdown);
