/*
 * Hands out zeroed blocks: those under 2 MiB come from calloc, and larger ones come from an
 * anonymous mmap trimmed to a 2 MiB-aligned range and advised for huge pages. FreeZeroedPages must
 * get the same byte count, since that count alone chooses between free and munmap.
 */
#include "pack/lz_memory.h"

#include <cstdlib>

#include "base/base.h"

#if defined(__linux__)
#include <sys/mman.h>

namespace {
constexpr size_t kHugePage = size_t(2) << 20;
}

void* AllocateZeroedPages(size_t bytes) {
  if (bytes == 0) bytes = 1;
  if (bytes < kHugePage) {
    void* p = calloc(bytes, 1);
    if (!p) ReportNoMemory();
    return p;
  }
  // Over-allocate by one huge page to align the block, then trim the ends.
  size_t total = bytes + kHugePage;
  void* raw = mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) ReportNoMemory();
  uintptr_t start = reinterpret_cast<uintptr_t>(raw);
  // Rounds up to the next 2 MiB multiple; e.g. start 0x1000 gives 0x200000, and the leading
  // 0x1FF000 bytes are unmapped.
  uintptr_t aligned = (start + kHugePage - 1) & ~(kHugePage - 1);
  if (aligned > start) munmap(raw, aligned - start);
  size_t tail = (start + total) - (aligned + bytes);
  if (tail > 0) munmap(reinterpret_cast<void*>(aligned + bytes), tail);
  madvise(reinterpret_cast<void*>(aligned), bytes, MADV_HUGEPAGE);
  return reinterpret_cast<void*>(aligned);
}

void FreeZeroedPages(void* block, size_t bytes) {
  if (!block) return;
  if (bytes == 0) bytes = 1;
  if (bytes < kHugePage) {
    free(block);
  } else {
    munmap(block, bytes);
  }
}

#else

void* AllocateZeroedPages(size_t bytes) {
  void* p = calloc(bytes ? bytes : 1, 1);
  if (!p) ReportNoMemory();
  return p;
}

void FreeZeroedPages(void* block, size_t) { free(block); }

#endif
