/*
 * Tests the growable array, the name list with optional UTF-16 companions, and allocation failure
 * through injected faults. A growing array gets max(old + old/4 + 32, needed) elements. A failed
 * allocation calls the no-memory handler, and the array keeps its old block. The name list hands
 * out each name with its companion in the order added, can be rewound, and can copy them into
 * bounded buffers.
 */
#include "platform/grow_array.h"

#include <gtest/gtest.h>

#include <setjmp.h>

#include <string>

#include "platform/memory.h"

namespace {

TEST(GrowArray, GrowsByAQuarterPlus32OrToTheSize) {
  GrowArray<uint32> a;
  EXPECT_EQ(a.data, nullptr);
  a.Add(1);
  EXPECT_EQ(a.capacity, 32u);
  for (uint32 i = 1; i < 32; i++) a.Push(i);
  a[0] = 0;
  EXPECT_EQ(a.capacity, 32u);
  a.Push(32);  // full array of 32 grows to 32 + 8 + 32
  EXPECT_EQ(a.capacity, 72u);
  // The size is already 33, so 233 elements are needed; growth would give 72 + 18 + 32 = 122,
  // which is too few, so the capacity becomes exactly 233.
  a.Add(200);  // 233 needed, more than 72 + 18 + 32
  EXPECT_EQ(a.size, 233u);
  EXPECT_EQ(a.capacity, 233u);
  for (uint32 i = 0; i <= 32; i++) ASSERT_EQ(a[i], i);
  a.Free();
  EXPECT_EQ(a.data, nullptr);
  EXPECT_EQ(a.size, 0u);
  EXPECT_EQ(a.capacity, 0u);

  GrowArray<char16_t> w;
  // The count 4 includes the terminator, so data can be read as a terminated string.
  w.Append(u"abc", 4);
  EXPECT_EQ(std::u16string(w.data), u"abc");
}

TEST(NameList, CompanionsFollowTheirNames) {
  NameList list;
  EXPECT_EQ(list.Add("a", u"A-wide"), 0u);
  // Each call returns twice the number of entries already added, which suggests a slot for the
  // name and a slot for its companion.
  EXPECT_EQ(list.Add("b", nullptr), 2u);
  EXPECT_EQ(list.Add("c", u""), 4u);  // an empty companion counts as none
  EXPECT_EQ(list.Add("d", u"D-wide"), 6u);
  EXPECT_EQ(list.Count(), 4u);

  const char* name;
  const char16_t* wide;
  const struct {
    const char* name;
    const char16_t* wide;
  } expect[] = {{"a", u"A-wide"}, {"b", nullptr}, {"c", nullptr}, {"d", u"D-wide"}};
  for (int pass = 0; pass < 2; pass++) {
    for (auto& e : expect) {
      ASSERT_TRUE(list.Next(&name, &wide));
      EXPECT_STREQ(name, e.name);
      if (e.wide) {
        ASSERT_NE(wide, nullptr) << e.name;
        EXPECT_EQ(std::u16string(wide), e.wide);
      } else {
        EXPECT_EQ(wide, nullptr) << e.name;
      }
    }
    EXPECT_FALSE(list.Next(&name, &wide));
    // At the end Next returns false and sets the name to null; Rewind then starts the second pass
    // again from "a".
    EXPECT_EQ(name, nullptr);
    list.Rewind();
  }

  char buf[4];
  char16_t wbuf[4] = {u'x', u'x', u'x', u'x'};
  ASSERT_TRUE(list.NextCopy(buf, wbuf, 4));
  EXPECT_STREQ(buf, "a");
  EXPECT_EQ(std::u16string(wbuf, 4), u"A-wi");  // bounded: no terminator at the limit
  ASSERT_TRUE(list.NextCopy(buf, wbuf, 4));
  EXPECT_EQ(wbuf[0], 0);  // no companion: the empty string
  EXPECT_FALSE(list.NextCopy(nullptr, wbuf, 4));

  list.Clear();
  EXPECT_EQ(list.Count(), 0u);
  EXPECT_FALSE(list.Next(&name, nullptr));
}

// A failed growth goes to the no-memory handler, which never returns; this
// one jumps back into the test instead of ending the process.
jmp_buf g_noMemoryJump;
int g_noMemoryCalls = 0;
// Longjmp skips the failed Add, so control goes back to setjmp and that test leaves the loop.
void JumpOnNoMemory() {
  g_noMemoryCalls++;
  longjmp(g_noMemoryJump, 1);
}

TEST(GrowArray, FailedGrowthGoesToTheNoMemoryHandler) {
  for (int32 countdown : {0, 3}) {
    g_noMemoryCalls = 0;
    // The array lives on the heap and added is volatile, so both keep their values across the
    // longjmp.
    GrowArray<uint8>* a = new GrowArray<uint8>;
    volatile int added = 0;
    SetNoMemoryHandler(JumpOnNoMemory);
    g_faults.allocCountdown = countdown;
    if (setjmp(g_noMemoryJump) == 0) {
      // Each Add needs 1000 more bytes, more than the quarter-plus-32 growth gives, so every Add
      // reallocates until growth overtakes it. The capacity goes 1000, 2000, 3000, 4000, then
      // 5032.
      for (int i = 0; i < 10; i++) {  // at least 5 reallocations
        a->Add(1000);
        added = added + 1;
      }
    }
    SetNoMemoryHandler(nullptr);
    g_faults = PlatformFaults();
    EXPECT_EQ(g_noMemoryCalls, 1) << countdown;
    EXPECT_LT(added, 10) << countdown;
    // The block from before the failed growth is still owned, so the bytes from every completed
    // Add are still covered.
    EXPECT_GE(a->capacity, size_t(added) * 1000) << countdown;  // the old block is kept
    delete a;
  }
}

TEST(PlatformFaults, CountdownFailsOnceOrRepeatedly) {
  g_faults.allocCountdown = 1;
  // With a countdown of 1 this allocation succeeds, the next one fails, and then failures are off
  // again.
  void* a = MemAlloc(8);
  EXPECT_NE(a, nullptr);
  EXPECT_EQ(MemAlloc(8), nullptr);
  void* b = MemAlloc(8);  // off again
  EXPECT_NE(b, nullptr);
  // With repeat set, the countdown stays at 0, so both MemAlloc and MemRealloc keep failing until
  // g_faults is reset.
  g_faults.repeat = true;
  g_faults.allocCountdown = 0;
  EXPECT_EQ(MemAlloc(8), nullptr);
  EXPECT_EQ(MemRealloc(a, 16), nullptr);
  g_faults = PlatformFaults();
  MemFree(a);
  MemFree(b);
  MemFree(nullptr);
}

}  // namespace
