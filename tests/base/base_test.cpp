/*
 * Checks that the little-endian load and store helpers work at unaligned offsets, with the low
 * byte at the lowest address.
 */
#include "base/base.h"

#include <gtest/gtest.h>

TEST(Base, UnalignedLittleEndianAccess) {
  uint8 buf[11] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  EXPECT_EQ(LoadLE16(buf + 1), 0x0201u);
  EXPECT_EQ(LoadLE32(buf + 3), 0x06050403u);
  EXPECT_EQ(LoadLE64(buf + 1), 0x0807060504030201ull);
  StoreLE32(buf + 5, 0xAABBCCDDu);
  EXPECT_EQ(buf[5], 0xDD);
  EXPECT_EQ(buf[8], 0xAA);
}
