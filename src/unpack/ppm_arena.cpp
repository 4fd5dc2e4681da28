/*
 * Runs the context model's arena: one block from a replaceable allocator, holding a text area and
 * a units area, with size-class free lists linked through the free blocks themselves. Alloc takes
 * a block from a class list or the free middle. AllocSlow merges when its countdown reaches zero,
 * then splits a larger free block, then takes units from the top of the text area. Merging joins
 * neighbouring free blocks and cuts them back into classes.
 */
#include "unpack/ppm_arena.h"

namespace {

static_assert(PpmArena::kClassOfUnits[4] == 4 && PpmArena::kClassOfUnits[127] == 37,
              "5 units take a 6-unit block, 128 units the largest class");

// Merging views a free block's first unit as
//   +0 u16 stamp (0xFFFF = free)  +2 u16 units  +4 u32 next  +8 u32 prev
// and links with 0 as the list head.
constexpr uint16 kFreeStamp = 0xFFFF;

}  // namespace

namespace {

void* DefaultBlockAlloc(size_t size) { return AllocLargeOrDie(size); }
void DefaultBlockFree(void* block, size_t size) { FreeLargeBlock(block, size); }
const PpmBlockAllocator kDefaultAllocator = {DefaultBlockAlloc, DefaultBlockFree};
const PpmBlockAllocator* g_blockAllocator = &kDefaultAllocator;

// For 1 MiB: 1048576 / 12 = 87381 units, 1048572 bytes, plus one unit gives 1048584, so 8 bytes
// lie past arenaSize.
size_t AllocSize(uint32 arenaSize) {
  return size_t(arenaSize / PpmArena::kUnitSize) * PpmArena::kUnitSize + PpmArena::kUnitSize;
}

}  // namespace

void SetPpmBlockAllocator(const PpmBlockAllocator* allocator) {
  g_blockAllocator = allocator ? allocator : &kDefaultAllocator;
}

void PpmArena::Start(uint32 megabytes) {
  uint32 size = megabytes << 20;
  // An unchanged size returns before Init, so the arena's contents are kept.
  if (size == arenaSize) return;
  Stop();
  size_t allocSize = AllocSize(size);
  heap = static_cast<uint8*>(g_blockAllocator->alloc(allocSize));
  // Merging reads the stamp of the unit after the last block, which lies past
  // the units area; it must never read as a free block.
  memset(heap + size, 0, allocSize - size);
  heapEnd = size / kUnitSize * kUnitSize;
  arenaSize = size;
  Init();
}

void PpmArena::Stop() {
  if (arenaSize == 0) return;
  g_blockAllocator->free(heap, AllocSize(arenaSize));
  arenaSize = 0;
  heap = nullptr;
}

void PpmArena::Init() {
  for (uint32& head : freeLists) head = 0;
  textPos = 0;
  // Seven eighths of the arena, in whole units, for the units area.
  uint32 size2 = 84 * (arenaSize / 8 / kUnitSize);
  uint32 size1 = arenaSize - size2;
  unitAreaStart = freeLow = textLimit = size1;
  freeHigh = size1 + size2;
  mergeCountdown = 0;
}

uint32 PpmArena::AllocSlow(int k) {
  // A merge is followed by one retry of the exact class; the countdown restarts at 255.
  if (mergeCountdown == 0) {
    mergeCountdown = 255;
    MergeFreeBlocks();
    if (freeLists[k] != 0) return Pop(k);
  }
  for (int j = k + 1; j < kClassCount; j++) {
    if (freeLists[j] != 0) {
      uint32 block = Pop(j);
      SplitBlock(block, j, k);
      return block;
    }
  }
  // The countdown only drops when neither a list nor a split served the request.
  mergeCountdown--;
  uint32 bytes = kUnitsOfClass[k] * kUnitSize;
  // The strict comparison keeps textLimit above textPos; the taken block sits just below
  // unitAreaStart, and both marks move down.
  if (textLimit - textPos > bytes) {
    textLimit -= bytes;
    unitAreaStart -= bytes;
    return unitAreaStart;
  }
  return 0;
}

void PpmArena::SplitBlock(uint32 block, int oldClass, int newClass) {
  uint32 rest = kUnitsOfClass[oldClass] - kUnitsOfClass[newClass];
  uint32 p = block + kUnitsOfClass[newClass] * kUnitSize;
  // Example: 12 units cut to 1 leaves 11; no class has 11, so 10 units go to class 6 and 1 unit to
  // class 0.
  int c = kClassOfUnits[rest - 1];
  if (kUnitsOfClass[c] != rest) {
    // No class of exactly that size: free the next smaller class first.
    c--;
    Push(p, c);
    p += kUnitsOfClass[c] * kUnitSize;
    rest -= kUnitsOfClass[c];
  }
  Push(p, kClassOfUnits[rest - 1]);
}

uint32 PpmArena::Expand(uint32 block, uint32 units) {
  int k0 = kClassOfUnits[units - 1];
  // For example, 5 and 6 units share the 6-unit class, so the block stays; when the move fails, 0
  // is returned and the old block is kept.
  if (k0 == kClassOfUnits[units]) return block;
  uint32 moved = Alloc(units + 1);
  if (moved != 0) {
    memcpy(heap + moved, heap + block, units * kUnitSize);
    Push(block, k0);
  }
  return moved;
}

uint32 PpmArena::Shrink(uint32 block, uint32 oldUnits, uint32 newUnits) {
  int a = kClassOfUnits[oldUnits - 1];
  int b = kClassOfUnits[newUnits - 1];
  if (a == b) return block;
  // A free block of the smaller class takes the data and the whole old block is freed; otherwise
  // the tail is split off in place.
  if (freeLists[b] != 0) {
    uint32 moved = Pop(b);
    memcpy(heap + moved, heap + block, newUnits * kUnitSize);
    Push(block, a);
    return moved;
  }
  SplitBlock(block, a, b);
  return block;
}

void PpmArena::MergeFreeBlocks() {
  uint8* h = heap;
  auto stamp = [h](uint32 b) { return LoadLE16(h + b); };
  auto units = [h](uint32 b) -> uint32 { return LoadLE16(h + b + 2); };
  auto next = [h](uint32 b) { return LoadLE32(h + b + 4); };
  auto prev = [h](uint32 b) { return LoadLE32(h + b + 8); };
  uint32 head = 0;
  auto unlink = [&](uint32 b) {
    uint32 n = next(b), p = prev(b);
    if (p != 0) StoreLE32(h + p + 4, n); else head = n;
    if (n != 0) StoreLE32(h + n + 8, p);
  };

  // Keep the free middle from merging into the blocks below it.
  if (freeLow != freeHigh) h[freeLow] = 0;

  // Lists are drained from class 0 up, each block pushed at the head, so the largest classes come
  // first in the walk.
  for (int i = 0; i < kClassCount; i++) {
    while (freeLists[i] != 0) {
      uint32 b = Pop(i);
      StoreLE16(h + b, kFreeStamp);
      StoreLE16(h + b + 2, kUnitsOfClass[i]);
      StoreLE32(h + b + 4, head);
      StoreLE32(h + b + 8, 0);
      if (head != 0) StoreLE32(h + head + 8, b);
      head = b;
    }
  }

  // Absorbed blocks are unlinked, so the walk never visits them; the 16-bit unit count caps a
  // merged block below 65536 units.
  for (uint32 b = head; b != 0; b = next(b)) {
    for (;;) {
      uint32 after = b + units(b) * kUnitSize;
      if (stamp(after) != kFreeStamp || units(b) + units(after) >= 0x10000) break;
      unlink(after);
      StoreLE16(h + b + 2, uint16(units(b) + units(after)));
    }
  }

  while (head != 0) {
    uint32 b = head;
    unlink(b);
    uint32 sz = units(b);
    // Example: 5 units have no class, so 4 units go to class 3 and the 1-unit tail to class 0.
    for (; sz > kMaxUnits; sz -= kMaxUnits, b += kMaxUnits * kUnitSize) Push(b, kClassCount - 1);
    int c = kClassOfUnits[sz - 1];
    if (kUnitsOfClass[c] != sz) {
      c--;
      uint32 tail = sz - kUnitsOfClass[c];  // 1..3 units: class tail - 1
      Push(b + (sz - tail) * kUnitSize, tail - 1);
    }
    Push(b, c);
  }
}

uint32 PpmArena::FreeListLength(int k) const {
  uint32 n = 0;
  // The first 4 bytes of a free block link to the next.
  for (uint32 b = freeLists[k]; b != 0; b = LoadLE32(heap + b)) n++;
  return n;
}
