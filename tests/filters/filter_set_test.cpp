// Filter records: definitions and their reuse, scheduled instances, the
// global header an instance carries, the records that must fail, and running
// instances (including chained ones) the way the flush does.
#include <gtest/gtest.h>

#include "pack/bit_writer.h"
#include "tests/filters/filter_test_util.h"
#include "unpack/filters.h"

using namespace testkit;
using namespace filter_test;

namespace {

// Block positions wrap within this mask: (kMask - 3 + 10) & kMask = 6.
constexpr uint32_t kMask = 0x3FFFFF;

// A record body built one field at a time.
struct Record {
  // Flags of the record's first byte, passed to AddFilter alongside the body bytes.
  uint32_t firstByte = 0;
  std::vector<uint8_t> bytes;
  BitWriter w{&bytes};

  Record& Number(uint32_t v) {
    w.PutNumber(v);
    return *this;
  }
  Record& Bits(uint32_t v, int n) {
    w.Put(v, n);
    return *this;
  }
  // A code field is its size as a number followed by the code bytes, 8 bits each.
  Record& Code(const std::vector<uint8_t>& code) {
    w.PutNumber(uint32_t(code.size()));
    for (uint8_t b : code) w.Put(b, 8);
    return *this;
  }
  bool AddTo(FilterSet& set, uint32_t writePos = 0, uint32_t flushPos = 0) {
    // Pads the last partial byte so that the body ends on a byte boundary.
    w.AlignToByte();
    // A record with no fields still passes a one-byte body.
    if (bytes.empty()) bytes.push_back(0);
    return set.AddFilter(firstByte, bytes.data(), uint32_t(bytes.size()), writePos, flushPos);
  }
};

// XORs every byte of the block with R0, in place.
std::vector<uint8_t> XorProgram() {
  FilterAssembler a;
  int loop = a.NewLabel();
  // R1 becomes 0 by subtracting itself. When R4, the block size, is 0, the loop is skipped.
  a.Op(VmSub, R(1), R(1));
  a.Op(VmCmp, R(4), Imm(0));
  a.Op(VmJz, R(3));
  a.Bind(loop);
  // A byte-wide XOR at address R1, repeated while R1 < R4. With R0 = 0x20 this flips the case of
  // ASCII letters.
  a.OpB(VmXor, Mem(1), R(0));
  a.Op(VmInc, R(1));
  a.Op(VmCmp, R(1), R(4));
  a.Op(VmJb, a.To(loop));
  a.Op(VmRet);
  return a.Assemble();
}

// Outputs its 64-byte global header (plus 8 bytes of user data).
std::vector<uint8_t> HeaderProgram() {
  FilterAssembler a;
  // The output starts at the global area (R3) and covers the header plus 8 user bytes.
  a.Op(VmMov, Mem(3, kGlobalOutputAddress), R(3));
  a.Op(VmMov, Mem(3, kGlobalBlockLength), Imm(GlobalHeaderSize + 8));
  return a.Assemble();
}

// Writes the block reversed after itself and outputs that copy.
std::vector<uint8_t> ReverseProgram() {
  FilterAssembler a;
  int loop = a.NewLabel();
  // The output starts right after the block, at address R4.
  a.Op(VmMov, Mem(3, kGlobalOutputAddress), R(4));
  a.Op(VmMov, R(1), R(4));  // dst = size
  a.Op(VmMov, R(2), R(4));  // src = size
  a.Op(VmCmp, R(2), Imm(0));
  a.Op(VmJz, R(3));
  a.Bind(loop);
  a.Op(VmDec, R(2));
  // Copies byte R2 to R1 as R2 walks down from size - 1 and R1 climbs from size. For 5 bytes,
  // address 5 gets byte 4 and address 9 gets byte 0.
  a.OpB(VmMov, Mem(1), Mem(2));
  a.Op(VmInc, R(1));
  a.Op(VmCmp, R(2), Imm(0));
  a.Op(VmJnz, a.To(loop));
  return a.Assemble();
}

// Loads the block at address 0, runs the given pending slot with written as the output position,
// and returns a copy of the output.
std::vector<uint8_t> Execute(FilterSet& set, uint32_t slot, const std::vector<uint8_t>& block,
                             uint64_t written = 0) {
  set.vm.LoadBlock(0, block.data(), uint32_t(block.size()));
  uint32_t n = 0;
  uint8_t* out = set.Execute(set.Pending(slot), written, &n);
  return std::vector<uint8_t>(out, out + n);
}

TEST(FilterSet, NewDefinitionAndItsInstance) {
  FilterSet set;
  Record r;
  r.firstByte = 0x80 | 0x20;
  // Number 1 defines filter 0. Offset 100 and length 40 place the block at 1000 + 100.
  r.Number(1).Number(100).Number(40).Code(XorProgram());
  ASSERT_TRUE(r.AddTo(set, 1000));
  ASSERT_EQ(set.filterCount, 1u);
  ASSERT_EQ(set.PendingCount(), 1u);
  FilterEntry* e = set.Pending(0);
  EXPECT_EQ(e->blockPos, 1100u);
  EXPECT_EQ(e->blockSize, 40u);
  EXPECT_EQ(e->useCount, 0u);
  EXPECT_FALSE(e->deferred);
  // R3 holds GlobalAreaStart and R4 the block length. The other registers are zero because the
  // 0x10 flag is not set.
  const uint32_t regs[7] = {0, 0, 0, GlobalAreaStart, 40, 0, 0};
  EXPECT_EQ(0, memcmp(e->program.startRegs, regs, sizeof regs));
  ASSERT_EQ(e->program.globalSize, GlobalHeaderSize);
  // The global header stores R0..R6 as 32-bit words, so offset 0x0C holds R3.
  EXPECT_EQ(LoadLE32(e->program.globalBytes + 0x0C), GlobalAreaStart);
  EXPECT_EQ(LoadLE32(e->program.globalBytes + kGlobalBlockLength), 40u);
  // Filter 0's length is remembered for later records that omit it.
  EXPECT_EQ(set.lastBlockLengths[0], 40u);
  // The instance shares its definition's commands and does not hold its own.
  EXPECT_EQ(e->program.sharedCommands, set.filters[0]->program.commands);
}

TEST(FilterSet, ReuseTakesTheLastNumberAndLength) {
  FilterSet set;
  Record a;
  a.firstByte = 0x80 | 0x20;
  a.Number(1).Number(0).Number(40).Code(XorProgram());
  ASSERT_TRUE(a.AddTo(set));
  Record b;
  b.firstByte = 0x80 | 0x20;
  b.Number(2).Number(0).Number(7).Code(HeaderProgram());
  ASSERT_TRUE(b.AddTo(set));
  // No 0x80: the last number (1); no 0x20: that number's last length (7);
  // 0x10: R0 and R2 given.
  Record c;
  c.firstByte = 0x10;
  // Offset 5 after write position 10 gives 15. The 7-bit mask 0x05 has bits 0 and 2, so the next
  // two numbers go to R0 and R2 in that order.
  c.Number(5).Bits(0x05, 7).Number(0x77).Number(0x99);
  ASSERT_TRUE(c.AddTo(set, 10));
  ASSERT_EQ(set.PendingCount(), 3u);
  FilterEntry* e = set.Pending(2);
  EXPECT_EQ(set.currentFilter, 1u);
  EXPECT_EQ(e->blockPos, 15u);
  EXPECT_EQ(e->blockSize, 7u);
  // This is the second instance of filter 1, so its use count is 1; the first instance had 0.
  EXPECT_EQ(e->useCount, 1u);
  EXPECT_EQ(e->program.startRegs[0], 0x77u);
  EXPECT_EQ(e->program.startRegs[2], 0x99u);
  EXPECT_EQ(e->program.startRegs[5], 1u);  // the use count
  EXPECT_EQ(e->program.sharedCommands, set.filters[1]->program.commands);
  EXPECT_EQ(set.filters[1]->useCount, 1u);
}

TEST(FilterSet, BlockStartAndDeferral) {
  struct Case {
    uint32_t flags, offset, writePos, flushPos, blockPos;
    bool deferred;
  } cases[] = {
      {0x00, 5, 100, 100, 105, false},
      {0x40, 5, 100, 100, 363, false},                // +258
      {0x00, 10, kMask - 3, kMask - 3, 6, false},     // wraps around the window
      {0x00, 50, 100, 120, 150, true},                // flush point lies before the block
      {0x00, 10, 100, 120, 110, false},
      {0x00, 20, 100, 120, 120, true},                // equal counts as before
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.offset);
    FilterSet set;
    Record r;
    r.firstByte = c.flags | 0x20;
    r.Number(c.offset).Number(4).Code(XorProgram());
    // The block position is (write position + offset, plus 258 with 0x40) & kMask, e.g. 100 + 5 +
    // 258 = 363.
    ASSERT_TRUE(r.AddTo(set, c.writePos, c.flushPos));
    EXPECT_EQ(set.Pending(0)->blockPos, c.blockPos);
    EXPECT_EQ(set.Pending(0)->deferred, c.deferred);
  }
}

TEST(FilterSet, NumberZeroDropsEverythingFirst) {
  FilterSet set;
  for (uint32_t n = 1; n <= 2; n++) {
    Record r;
    r.firstByte = 0x80 | 0x20;
    r.Number(n).Number(0).Number(9).Code(XorProgram());
    ASSERT_TRUE(r.AddTo(set));
  }
  Record clear;
  clear.firstByte = 0x80 | 0x20;
  clear.Number(0).Number(0).Number(3).Code(HeaderProgram());
  ASSERT_TRUE(clear.AddTo(set));
  // Number 0 clears the definitions, the remembered lengths and the pending instances, then
  // defines the new filter as the only one.
  EXPECT_EQ(set.filterCount, 1u);
  EXPECT_EQ(set.lastBlockLengthCount, 1u);
  uint32_t live = 0;
  for (uint32_t i = 0; i < set.PendingCount(); i++) live += set.Pending(i) != nullptr;
  EXPECT_EQ(live, 1u);
  EXPECT_EQ(set.Pending(0)->blockSize, 3u);
}

TEST(FilterSet, CorruptRecordsFailAndLeaveNoInstance) {
  struct Case {
    const char* name;
    void (*build)(Record&);
  } cases[] = {
      {"number beyond the definitions",
       [](Record& r) { r.firstByte = 0x80; r.Number(3).Number(0); }},
      {"code size 0", [](Record& r) { r.firstByte = 0x80; r.Number(1).Number(0).Number(0); }},
      {"code size 64 KiB",
       [](Record& r) { r.firstByte = 0x80; r.Number(1).Number(0).Number(0x10000); }},
      {"code past the record",
       [](Record& r) { r.firstByte = 0x80; r.Number(1).Number(0).Number(200).Bits(0, 8); }},
      {"user data of 64 KiB",
       [](Record& r) {
         // 0x08 means user data follows the code, and a user data size of 0x10000 is refused.
         r.firstByte = 0x80 | 0x08;
         r.Number(1).Number(0).Code(XorProgram()).Number(0x10000);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FilterSet set;
    Record r;
    c.build(r);
    // A failed record must leave every pending slot empty.
    EXPECT_FALSE(r.AddTo(set));
    for (uint32_t i = 0; i < set.PendingCount(); i++) EXPECT_EQ(set.Pending(i), nullptr);
  }
}

TEST(FilterSet, FreedSlotsAreReusedInOrder) {
  FilterSet set;
  for (uint32_t i = 0; i < 3; i++) {
    Record r;
    r.firstByte = 0x20 | (i == 0 ? 0x80 : 0);
    if (i == 0) r.Number(1);  // the first record defines filter 0
    // Without 0x80, the later records reuse filter 0; each gives offset 0 and its own length.
    r.Number(0).Number(i + 1);  // block lengths 1, 2, 3
    if (i == 0) r.Code(XorProgram());
    ASSERT_TRUE(r.AddTo(set));
  }
  set.DropPending(0);
  set.DropPending(1);
  Record r;
  r.firstByte = 0x20;
  // Without 0x80 the two numbers are the offset, 7, and the length, 4.
  r.Number(7).Number(4);
  ASSERT_TRUE(r.AddTo(set));
  ASSERT_EQ(set.PendingCount(), 3u);
  // Adding compacts the list: the survivor moves to slot 0 and the new instance takes slot 1. The
  // count stays 3, with slot 2 empty.
  EXPECT_EQ(set.Pending(0)->blockSize, 3u);  // the survivor moved to the front
  EXPECT_EQ(set.Pending(1)->blockSize, 4u);
  EXPECT_EQ(set.Pending(2), nullptr);
}

TEST(FilterSet, ExecuteFillsInTheOutputPositionAndUserData) {
  FilterSet set;
  Record r;
  r.firstByte = 0x80 | 0x20 | 0x10 | 0x08;
  // All four flags are set: number 1, offset 0, length 16, then mask 0x41 (bits 0 and 6) for R0 =
  // 0xAAAA and R6 = 0x6666. 8 bytes of user data, D0..D7, follow the code.
  r.Number(1).Number(0).Number(16).Bits(0x41, 7).Number(0xAAAA).Number(0x6666);
  r.Code(HeaderProgram()).Number(8);
  for (int i = 0; i < 8; i++) r.Bits(0xD0 + i, 8);
  ASSERT_TRUE(r.AddTo(set));
  // The written position 0x500000007 has low word 7 and high word 5.
  std::vector<uint8_t> out = Execute(set, 0, std::vector<uint8_t>(16, 0), 0x500000007ull);
  ASSERT_EQ(out.size(), GlobalHeaderSize + 8);
  EXPECT_EQ(LoadLE32(&out[0x00]), 0xAAAAu);
  EXPECT_EQ(LoadLE32(&out[0x18]), 0x6666u);  // R6 as scheduled
  // Header words 0x24 and 0x28 hold the low and high halves of the written position.
  EXPECT_EQ(LoadLE32(&out[0x24]), 7u);
  EXPECT_EQ(LoadLE32(&out[0x28]), 5u);
  EXPECT_EQ(LoadLE32(&out[0x2C]), 0u);
  // User data follows the 64-byte header, starting at 0x40.
  EXPECT_EQ(out[0x40], 0xD0);
  EXPECT_EQ(out[0x47], 0xD7);
  EXPECT_EQ(set.Pending(0)->program.startRegs[6], 7u);  // R6 at run time
}

TEST(FilterSet, ChainedInstancesFilterThePreviousOutput) {
  FilterSet set;
  Record xorRec;
  xorRec.firstByte = 0x80 | 0x20 | 0x10;
  // R0 = 0x20 makes the XOR turn "abcde" into "ABCDE".
  xorRec.Number(1).Number(0).Number(5).Bits(0x01, 7).Number(0x20).Code(XorProgram());
  ASSERT_TRUE(xorRec.AddTo(set));
  Record revRec;
  revRec.firstByte = 0x80;
  revRec.Number(2).Number(0).Code(ReverseProgram());  // length: none yet, so 0
  ASSERT_FALSE(set.Pending(1));
  ASSERT_TRUE(revRec.AddTo(set));
  EXPECT_EQ(set.Pending(1)->blockSize, 0u);

  // What the flush does for one block followed by a chained filter.
  std::vector<uint8_t> block = {'a', 'b', 'c', 'd', 'e'};
  std::vector<uint8_t> first = Execute(set, 0, block);
  EXPECT_EQ(first, std::vector<uint8_t>({'A', 'B', 'C', 'D', 'E'}));
  Record rev2;  // the same block again, reversed after the xor
  rev2.firstByte = 0x20;
  // Without 0x80 this reuses the last number, the reverse filter, with offset 0 and length 5; it
  // lands in slot 2.
  rev2.Number(0).Number(5);
  ASSERT_TRUE(rev2.AddTo(set));
  uint32_t n = 0;
  set.vm.LoadBlock(0, block.data(), 5);
  uint8_t* out = set.Execute(set.Pending(0), 0, &n);
  // The XOR output becomes the input of the next instance, the way a chained flush runs them.
  set.vm.LoadBlock(0, out, n);
  out = set.Execute(set.Pending(2), 0, &n);
  EXPECT_EQ(std::vector<uint8_t>(out, out + n), std::vector<uint8_t>({'E', 'D', 'C', 'B', 'A'}));
}

TEST(FilterSet, DefinitionOutOfInstructionsStaysDisabled) {
  FilterAssembler a;
  int top = a.NewLabel();
  a.Bind(top);
  // A jump to itself never reaches an end.
  a.Op(VmJmp, a.To(top));
  FilterSet set;
  Record r;
  r.firstByte = 0x80 | 0x20;
  r.Number(1).Number(0).Number(3).Code(a.Assemble());
  ASSERT_TRUE(r.AddTo(set));
  std::vector<uint8_t> block = {1, 2, 3};
  // Running out of instructions returns the block as it was loaded, and the definition's first
  // command becomes VmRet.
  EXPECT_EQ(Execute(set, 0, block), block);
  EXPECT_EQ(set.filters[0]->program.commands[0].opcode, uint32_t(VmRet));
}

}  // namespace
