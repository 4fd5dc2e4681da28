// Heap memory of the module that may fail softly (null on failure).
#pragma once

#include "base/base.h"

// The process heap. MemAlloc/MemRealloc return null when the heap cannot
// supply the block; MemRealloc of null allocates; MemFree ignores null.
void* MemAlloc(size_t size);
void* MemRealloc(void* block, size_t size);
void MemFree(void* block);

// The fault switches (PlatformFaults, g_faults) live in base/base.h, so that
// AllocOrDie and operator new count as allocations too.

