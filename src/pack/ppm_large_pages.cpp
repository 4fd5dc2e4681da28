#include "pack/ppm_large_pages.h"

#include <sys/mman.h>

#include "unpack/ppm_arena.h"

namespace {

constexpr size_t kHugePage = size_t(2) << 20;

// Maps size bytes rounded up to whole huge pages plus one page of slack, so a
// 2 MiB-aligned block can be cut out of it; the unaligned ends are unmapped.
void* LargeAlloc(size_t size) {
  size_t rounded = (size + kHugePage - 1) & ~(kHugePage - 1);
  size_t mapped = rounded + kHugePage;
  void* p = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) ReportNoMemory();
  uintptr_t start = reinterpret_cast<uintptr_t>(p);
  uintptr_t aligned = (start + kHugePage - 1) & ~uintptr_t(kHugePage - 1);
  if (aligned != start) munmap(p, aligned - start);
  size_t tail = (start + mapped) - (aligned + rounded);
  if (tail != 0) munmap(reinterpret_cast<void*>(aligned + rounded), tail);
  madvise(reinterpret_cast<void*>(aligned), rounded, MADV_HUGEPAGE);
  return reinterpret_cast<void*>(aligned);
}

void LargeFree(void* block, size_t size) {
  size_t rounded = (size + kHugePage - 1) & ~(kHugePage - 1);
  munmap(block, rounded);
}

const PpmBlockAllocator kLargePages = {LargeAlloc, LargeFree};

}  // namespace

void InstallPpmLargePageAllocator() { SetPpmBlockAllocator(&kLargePages); }
