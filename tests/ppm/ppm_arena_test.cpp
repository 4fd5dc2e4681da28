// The arena's allocation rules decide when the model restarts, so they are
// checked here one by one: area split, size classes, list order, splitting,
// merging and the slow path into the text area.
#include <gtest/gtest.h>

#include <vector>

#include "unpack/ppm_arena.h"

namespace {

constexpr uint32 kUnit = PpmArena::kUnitSize;

// Takes context units until the free middle is gone.
void ExhaustMiddle(PpmArena& a) {
  // Like the model, write each unit (a context never starts with 0xFFFF).
  while (a.freeHigh != a.freeLow) {
    uint32 c = a.TakeContextUnit();
    ASSERT_NE(c, 0u);
    memset(a.heap + c, 0, kUnit);
  }
}

TEST(PpmArena, AreaSplitAndClasses) {
  PpmArena a;
  a.Start(1);
  EXPECT_EQ(a.arenaSize, 1u << 20);
  EXPECT_EQ(a.heapEnd, (1u << 20) / 12 * 12);
  // Seven eighths in whole units for the units area: 84 * 10922 bytes.
  EXPECT_EQ(a.freeHigh - a.unitAreaStart, 917448u);
  EXPECT_EQ(a.unitAreaStart, 131128u);
  EXPECT_EQ(a.textLimit, a.unitAreaStart);
  EXPECT_EQ(a.freeLow, a.unitAreaStart);
  EXPECT_EQ(a.freeHigh, a.arenaSize);
  EXPECT_EQ(a.textPos, 0u);

  const uint8 expectClass[][2] = {{1, 0}, {4, 3}, {5, 4}, {6, 4}, {7, 5}, {13, 8},
                                  {24, 11}, {25, 12}, {29, 13}, {127, 37}, {128, 37}};
  for (const auto& c : expectClass) {
    EXPECT_EQ(PpmArena::kClassOfUnits[c[0] - 1], c[1]) << int(c[0]) << " units";
    EXPECT_GE(PpmArena::kUnitsOfClass[c[1]], c[0]);
  }
}

TEST(PpmArena, StartKeepsBlockOfSameSize) {
  PpmArena a;
  a.Start(2);
  uint8* first = a.heap;
  a.TakeContextUnit();
  a.Start(2);
  EXPECT_EQ(a.heap, first);
  a.Start(3);
  EXPECT_EQ(a.arenaSize, 3u << 20);
  a.Stop();
  EXPECT_EQ(a.arenaSize, 0u);
  EXPECT_EQ(a.heap, nullptr);
}

TEST(PpmArena, FastPathsAndFreeListOrder) {
  PpmArena a;
  a.Start(1);
  uint32 low = a.freeLow;
  // Small blocks from the bottom of the middle, whole class sizes.
  EXPECT_EQ(a.Alloc(5), low);
  EXPECT_EQ(a.freeLow, low + 6 * kUnit);
  // Contexts from the top.
  uint32 high = a.freeHigh;
  EXPECT_EQ(a.TakeContextUnit(), high - kUnit);
  // Freed blocks come back last-in first-out, per class.
  uint32 b1 = a.Alloc(2), b2 = a.Alloc(2);
  a.Free(b1, 2);
  a.Free(b2, 2);
  EXPECT_EQ(a.FreeListLength(1), 2u);
  EXPECT_EQ(a.Alloc(2), b2);
  EXPECT_EQ(a.Alloc(1 + 1), b1);
  EXPECT_EQ(a.FreeListLength(1), 0u);
}

TEST(PpmArena, ExpandAndShrink) {
  PpmArena a;
  a.Start(1);
  uint32 b = a.Alloc(3);
  a.heap[b] = 0xAB;
  // 3 -> 4 units changes the class: the block moves, contents follow.
  uint32 moved = a.Expand(b, 3);
  ASSERT_NE(moved, b);
  EXPECT_EQ(a.heap[moved], 0xAB);
  EXPECT_EQ(a.FreeListLength(2), 1u);
  // 5 -> 6 units stays in the 6-unit class.
  uint32 six = a.Alloc(5);
  EXPECT_EQ(a.Expand(six, 5), six);
  // Shrinking 6 -> 3 units: the freed 3-unit block is reused, the old one
  // goes onto the 6-unit list.
  uint32 shrunk = a.Shrink(six, 6, 3);
  EXPECT_EQ(shrunk, b);
  EXPECT_EQ(a.FreeListLength(4), 1u);
  // With no free 1-unit block, shrinking 4 -> 1 splits in place.
  uint32 kept = a.Shrink(moved, 4, 1);
  EXPECT_EQ(kept, moved);
  EXPECT_EQ(a.FreeListLength(2), 1u);  // the 3 units after the first
}

TEST(PpmArena, SplitLargerBlockWhenMiddleIsGone) {
  PpmArena a;
  a.Start(1);
  uint32 big = a.Alloc(128);
  ExhaustMiddle(a);
  a.Free(big, 128);
  // Merging runs first (nothing adjacent is free), then the 128-unit block is
  // split: 5 units asked -> class of 6, rest 122 = 120 (class 36) + 2.
  uint32 b = a.Alloc(5);
  EXPECT_EQ(b, big);
  EXPECT_EQ(a.FreeListLength(37), 0u);
  EXPECT_EQ(a.FreeListLength(35), 1u);  // 120 units
  EXPECT_EQ(a.FreeListLength(1), 1u);   // 2 units
}

TEST(PpmArena, MergeJoinsAdjacentFreeBlocks) {
  PpmArena a;
  a.Start(1);
  // Eight adjacent 1-unit blocks, freed in a scattered order.
  std::vector<uint32> blocks;
  for (int i = 0; i < 8; i++) blocks.push_back(a.Alloc(1));
  ExhaustMiddle(a);
  for (int i : {3, 0, 7, 5, 1, 6, 2, 4}) a.Free(blocks[i], 1);
  ASSERT_EQ(a.FreeListLength(0), 8u);
  // A 6-unit request finds no list: merging makes one 8-unit block (class 5),
  // which is then split into 6 + 2.
  uint32 b = a.Alloc(6);
  EXPECT_EQ(b, blocks[0]);
  EXPECT_EQ(a.FreeListLength(0), 0u);
  EXPECT_EQ(a.FreeListLength(1), 1u);
}

TEST(PpmArena, MergeCutsRunsIntoClassSizes) {
  PpmArena a;
  a.Start(1);
  // 130 adjacent units free: merged, then cut into 128 + 2.
  std::vector<uint32> blocks;
  for (int i = 0; i < 65; i++) blocks.push_back(a.Alloc(2));
  ExhaustMiddle(a);
  for (uint32 b : blocks) a.Free(b, 2);
  uint32 c = a.TakeContextUnit();  // slow path: merge, then split a 2-unit block
  EXPECT_NE(c, 0u);
  EXPECT_EQ(a.FreeListLength(37), 1u);
  EXPECT_EQ(a.FreeListLength(1), 0u);
  EXPECT_EQ(a.FreeListLength(0), 1u);
}

TEST(PpmArena, SlowPathTakesUnitsFromTextAreaThenFails) {
  PpmArena a;
  a.Start(1);
  ExhaustMiddle(a);
  // All lists empty: units come from the top of the text area.
  uint32 limit = a.textLimit;
  uint32 b = a.Alloc(4);
  EXPECT_EQ(b, limit - 4 * kUnit);
  EXPECT_EQ(a.textLimit, b);
  EXPECT_EQ(a.unitAreaStart, b);
  // Only while more than the requested bytes remain above textPos.
  a.textPos = a.textLimit - 48;
  EXPECT_EQ(a.Alloc(4), 0u);  // 48 bytes are not more than 48
  a.textPos = a.textLimit - 49;
  EXPECT_EQ(a.Alloc(4), a.textLimit);
}

TEST(PpmArena, InitResetsEverything) {
  PpmArena a;
  a.Start(1);
  uint32 b = a.Alloc(10);
  a.Free(b, 10);
  a.textPos = 500;
  a.Init();
  EXPECT_EQ(a.FreeListLength(6), 0u);
  EXPECT_EQ(a.textPos, 0u);
  EXPECT_EQ(a.freeLow, 131128u);
}

}  // namespace
