#include "base/base.h"

#include <stdio.h>
#include <stdlib.h>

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

void* AllocOrDie(size_t size) {
  void* p = malloc(size ? size : 1);
  if (VYX_UNLIKELY(!p)) ReportNoMemory();
  return p;
}

void* AllocZeroedOrDie(size_t size) {
  void* p = calloc(size ? size : 1, 1);
  if (VYX_UNLIKELY(!p)) ReportNoMemory();
  return p;
}

void* ReallocOrDie(void* block, size_t size) {
  void* p = realloc(block, size ? size : 1);
  if (VYX_UNLIKELY(!p)) ReportNoMemory();
  return p;
}

void FreeBlock(void* block) { free(block); }

void WipeMemory(void* p, size_t n) {
  volatile uint8* v = static_cast<volatile uint8*>(p);
  while (n--) *v++ = 0;
}
