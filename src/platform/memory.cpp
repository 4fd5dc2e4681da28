#include "platform/memory.h"

#include <stdlib.h>

#include "platform/grow_array.h"

// The C library's heap is the process heap on Windows too (msvcrt), and
// AllocOrDie uses the same one, so blocks can be mixed freely.
void* MemAlloc(size_t size) {
  if (FaultHit(&g_faults.allocCountdown)) return nullptr;
  return malloc(size ? size : 1);
}

void* MemRealloc(void* block, size_t size) {
  if (FaultHit(&g_faults.allocCountdown)) return nullptr;
  return realloc(block, size ? size : 1);
}

void MemFree(void* block) {
  if (block) free(block);
}

void GrowStorage(void** data, size_t* capacity, size_t size, size_t width) {
  size_t grown = *capacity + *capacity / 4 + 32;
  if (grown < size) grown = size;
  // A count whose byte size does not fit is as impossible as a failed heap.
  void* p = grown > SIZE_MAX / width ? nullptr : MemRealloc(*data, grown * width);
  if (!p) ReportNoMemory();
  *data = p;
  *capacity = grown;
}

void FreeStorage(void** data) {
  MemFree(*data);
  *data = nullptr;
}
