// Memory of the context model: one block holding a text area that grows up
// from the start and a units area of 12-byte units handed out in 38 size
// classes. The compressor runs the same allocator, and an allocation failure
// restarts both models, so every rule here (split of the areas, list order,
// splitting and merging) decides the coded output and must not change.
//
//   0          textPos        textLimit = unitAreaStart   freeLow    freeHigh   arenaSize
//   | text ->  |    (free)    | blocks of units ...       | (free)   | contexts |
//
// All positions are 32-bit offsets from heap; 0 means "none" (no unit lives
// at offset 0 because the text area comes first).
#pragma once

#include "base/base.h"

namespace ppm_arena_tables {
// Units per size class: 1..4 step 1, 6..12 step 2, 15..24 step 3, 28..128 step 4.
constexpr uint8 kUnitsOfClass[38] = {1,  2,  3,  4,  6,  8,  10, 12,  15,  18,  21,  24,  28,
                                     32, 36, 40, 44, 48, 52, 56, 60,  64,  68,  72,  76,  80,
                                     84, 88, 92, 96, 100, 104, 108, 112, 116, 120, 124, 128};
// For n units (index n - 1), the smallest class holding at least n.
struct ClassLookup {
  uint8 table[128];
  constexpr uint8 operator[](uint32 i) const { return table[i]; }
};
constexpr ClassLookup MakeClassLookup() {
  ClassLookup t{};
  for (uint32 n = 1, c = 0; n <= 128; n++) {
    if (kUnitsOfClass[c] < n) c++;
    t.table[n - 1] = uint8(c);
  }
  return t;
}
}  // namespace ppm_arena_tables

// The arena's plain state, apart from owning the block (the builder copies
// it to try a block and roll back).
struct PpmArenaFields {
  uint8* heap = nullptr;  // arenaSize rounded down to units plus one unit
  uint32 arenaSize = 0;   // 0 = no memory
  uint32 heapEnd = 0;     // arenaSize rounded down to a multiple of 12
  uint32 textPos = 0;
  uint32 textLimit = 0;
  uint32 unitAreaStart = 0;
  uint32 freeLow = 0;
  uint32 freeHigh = 0;
  uint32 freeLists[38] = {};  // the link is the first 4 bytes of a free block
  int32 mergeCountdown = 0;   // slow allocations left before the next merge
};

// Where the arena's block comes from. The default is AllocLargeOrDie (huge
// pages where the system has them: the model touches the block all over, so
// TLB misses cost up to a third of the decode time with small pages). An
// allocator must not return null: it reports a failure through
// ReportNoMemory like AllocOrDie.
struct PpmBlockAllocator {
  void* (*alloc)(size_t size);
  void (*free)(void* block, size_t size);
};
// Installs allocator (null = the default); only while no arena is allocated.
void SetPpmBlockAllocator(const PpmBlockAllocator* allocator);

class PpmArena : public PpmArenaFields {
 public:
  static constexpr uint32 kUnitSize = 12;
  static constexpr int kClassCount = 38;
  static constexpr uint32 kMaxUnits = 128;  // the largest class

  PpmArena() = default;
  ~PpmArena() { Stop(); }
  PpmArena(const PpmArena&) = delete;
  PpmArena& operator=(const PpmArena&) = delete;

  // Makes the arena megabytes MiB large (1..256). The block is kept when the
  // size does not change; failure to get it ends the run (ReportNoMemory).
  void Start(uint32 megabytes);
  void Stop();
  // Empties the arena (model restart).
  void Init();

  // Each returns the offset of a block, or 0 when the arena is exhausted.
  VYX_FORCEINLINE uint32 Alloc(uint32 units) {
    int k = kClassOfUnits[units - 1];
    if (freeLists[k] != 0) return Pop(k);
    uint32 bytes = kUnitsOfClass[k] * kUnitSize;
    if (freeHigh - freeLow >= bytes) {
      uint32 block = freeLow;
      freeLow += bytes;
      return block;
    }
    return AllocSlow(k);
  }
  VYX_FORCEINLINE uint32 TakeContextUnit() {
    if (freeHigh != freeLow) return freeHigh -= kUnitSize;
    if (freeLists[0] != 0) return Pop(0);
    return AllocSlow(0);
  }
  // Grows a block of units to units + 1, moving it when its class changes.
  uint32 Expand(uint32 block, uint32 units);
  // Never fails: shrinks in place when no block of the smaller class is free.
  uint32 Shrink(uint32 block, uint32 oldUnits, uint32 newUnits);
  void Free(uint32 block, uint32 units) { Push(block, kClassOfUnits[units - 1]); }

  static constexpr const uint8* kUnitsOfClass = ppm_arena_tables::kUnitsOfClass;
  static constexpr ppm_arena_tables::ClassLookup kClassOfUnits = ppm_arena_tables::MakeClassLookup();

  // For tests: the number of free blocks in a class.
  uint32 FreeListLength(int k) const;

 private:
  VYX_FORCEINLINE void Push(uint32 block, int k) {
    StoreLE32(heap + block, freeLists[k]);
    freeLists[k] = block;
  }
  VYX_FORCEINLINE uint32 Pop(int k) {
    uint32 block = freeLists[k];
    freeLists[k] = LoadLE32(heap + block);
    return block;
  }
  uint32 AllocSlow(int k);
  void SplitBlock(uint32 block, int oldClass, int newClass);
  void MergeFreeBlocks();
};
