#include "base/base.h"

#include <stdio.h>
#include <stdlib.h>
#if defined(__linux__) && !defined(__SANITIZE_ADDRESS__)
#include <sys/mman.h>
#endif

namespace {

VYX_NORETURN void DefaultNoMemory() {
#ifndef _WIN32  // the Windows module has no console (and keeps stdio out)
  fputs("out of memory\n", stderr);
#endif
  exit(8);
}

NoMemoryHandler g_noMemory = nullptr;

}  // namespace

void SetNoMemoryHandler(NoMemoryHandler handler) { g_noMemory = handler; }

void ReportNoMemory() {
  if (g_noMemory) g_noMemory();
  // A handler must not return; if it does, end the process all the same.
  DefaultNoMemory();
}

PlatformFaults g_faults;

bool FaultHit(int32* countdown) {
  if (VYX_LIKELY(*countdown < 0)) return false;
  if (*countdown > 0) {
    --*countdown;
    return false;
  }
  if (!g_faults.repeat) *countdown = -1;
  return true;
}

void* AllocOrDie(size_t size) {
  void* p = FaultHit(&g_faults.allocCountdown) ? nullptr : malloc(size ? size : 1);
  if (VYX_UNLIKELY(!p)) ReportNoMemory();
  return p;
}

void* AllocZeroedOrDie(size_t size) {
  void* p = FaultHit(&g_faults.allocCountdown) ? nullptr : calloc(size ? size : 1, 1);
  if (VYX_UNLIKELY(!p)) ReportNoMemory();
  return p;
}

void* ReallocOrDie(void* block, size_t size) {
  void* p = FaultHit(&g_faults.allocCountdown) ? nullptr : realloc(block, size ? size : 1);
  if (VYX_UNLIKELY(!p)) ReportNoMemory();
  return p;
}

void FreeBlock(void* block) { free(block); }

void WipeMemory(void* p, size_t n) {
  volatile uint8* v = static_cast<volatile uint8*>(p);
  while (n--) *v++ = 0;
}

#if defined(__linux__) && !defined(__SANITIZE_ADDRESS__)
namespace {
constexpr size_t kHugePage = size_t(2) << 20;
size_t HugeRounded(size_t size) { return (size + kHugePage - 1) & ~(kHugePage - 1); }
}  // namespace

// Maps whole huge pages plus one of slack, so that an aligned block can be
// cut out of it; the unaligned ends go back at once.
void* AllocLargeOrDie(size_t size) {
  size_t rounded = HugeRounded(size ? size : 1);
  size_t mapped = rounded + kHugePage;
  if (FaultHit(&g_faults.allocCountdown)) ReportNoMemory();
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

void FreeLargeBlock(void* block, size_t size) {
  if (block) munmap(block, HugeRounded(size ? size : 1));
}
#else
void* AllocLargeOrDie(size_t size) { return AllocZeroedOrDie(size); }
void FreeLargeBlock(void* block, size_t) { FreeBlock(block); }
#endif
