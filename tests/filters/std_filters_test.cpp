// The built-in filters on filter memory: tables of small cases worked out by
// hand, and straightforward reference versions of the two predictors run on
// random blocks.
#include <gtest/gtest.h>

#include <cstdlib>

#include "tests/filters/filter_test_util.h"

using namespace testkit;
using namespace filter_test;

namespace {

constexpr uint8_t kFill = 0xA5;

// Runs built-in filter `kind` the way a NATIVE command does, over a block at
// address 0 with R4 = size and the given R0, R1, R6; returns the output block.
RunResult RunNative(uint32_t kind, const std::vector<uint8_t>& block, uint32_t r0 = 0,
                    uint32_t r1 = 0, uint32_t r6 = 0) {
  static FilterVm vm;
  vm.Init();
  memset(vm.memory, kFill, FilterMemorySize + 4);
  vm.LoadBlock(0, block.data(), uint32_t(block.size()));
  memset(vm.regs, 0, sizeof vm.regs);
  vm.regs[0] = r0;
  vm.regs[1] = r1;
  vm.regs[3] = GlobalAreaStart;
  vm.regs[4] = uint32_t(block.size());
  vm.regs[6] = r6;
  StoreLE32(vm.memory + GlobalAreaStart + kGlobalBlockLength, uint32_t(block.size()));
  StoreLE32(vm.memory + GlobalAreaStart + kGlobalOutputAddress, 0);
  vm.RunStandard(kind);
  uint32_t pos = LoadLE32(vm.memory + GlobalAreaStart + kGlobalOutputAddress) & FilterMemoryMask;
  uint32_t len = LoadLE32(vm.memory + GlobalAreaStart + kGlobalBlockLength) & FilterMemoryMask;
  if (pos + len >= FilterMemorySize) pos = len = 0;
  RunResult r;
  r.output.assign(vm.memory + pos, vm.memory + pos + len);
  r.outputPos = pos;
  return r;
}

std::vector<uint8_t> WithWord(std::vector<uint8_t> v, size_t at, uint32_t word) {
  StoreLE32(v.data() + at, word);
  return v;
}

TEST(StandardFilters, X86AddressTranslation) {
  struct Case {
    const char* name;
    uint32_t kind;
    std::vector<uint8_t> in;
    uint32_t fileOffset;
    std::vector<uint8_t> out;
  };
  const std::vector<uint8_t> z(12, 0x90);
  auto call = [&](uint8_t op, uint32_t addr) {
    std::vector<uint8_t> v = z;
    v[2] = op;
    return WithWord(v, 3, addr);
  };
  const Case cases[] = {
      // offset = position after the opcode + file offset = 3
      {"absolute to relative", 1, call(0xE8, 0x1000), 0, call(0xE8, 0x1000 - 3)},
      {"file offset counts", 1, call(0xE8, 0x1000), 0x100, call(0xE8, 0x1000 - 0x103)},
      {"kind 1 leaves E9 alone", 1, call(0xE9, 0x1000), 0, call(0xE9, 0x1000)},
      {"kind 2 converts E9", 2, call(0xE9, 0x1000), 0, call(0xE9, 0x1000 - 3)},
      {"kind 2 converts E8", 2, call(0xE8, 0x20), 0, call(0xE8, 0x20 - 3)},
      {"negative, sum >= 0: plus 2^24", 1, call(0xE8, uint32_t(-3)), 0,
       call(0xE8, 0x1000000 - 3)},
      {"negative, sum < 0: unchanged", 1, call(0xE8, uint32_t(-4)), 0, call(0xE8, uint32_t(-4))},
      {"2^24 and above: unchanged", 1, call(0xE8, 0x1000000), 0, call(0xE8, 0x1000000)},
      {"just below 2^24", 1, call(0xE8, 0xFFFFFF), 0, call(0xE8, 0xFFFFFF - 3)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunResult r = RunNative(c.kind, c.in, 0, 0, c.fileOffset);
    EXPECT_EQ(r.outputPos, 0u);
    EXPECT_EQ(r.output, c.out);
  }
}

TEST(StandardFilters, X86ScanStopsBeforeTheLastFourBytesAndSkipsConvertedFields) {
  // Size 9: an opcode at 4 has its field at 5..8 (converted), one at 5 not.
  std::vector<uint8_t> in(9, 0);
  in[4] = 0xE8;
  StoreLE32(in.data() + 5, 0x100);
  std::vector<uint8_t> expect = WithWord(in, 5, 0x100 - 5);
  EXPECT_EQ(RunNative(1, in).output, expect);
  std::vector<uint8_t> late(9, 0);
  late[5] = 0xE8;
  late[6] = 0x10;
  EXPECT_EQ(RunNative(1, late).output, late);
  // E8 E8 00 00 00: the second E8 is part of the field, not an opcode.
  std::vector<uint8_t> pair = {0xE8, 0xE8, 0, 0, 0, 0, 0, 0, 0, 0};
  std::vector<uint8_t> pairOut = WithWord(pair, 1, 0xE8 - 1);
  EXPECT_EQ(RunNative(1, pair).output, pairOut);
}

std::vector<uint8_t> ReferenceX86(std::vector<uint8_t> m, uint32_t fileOffset, bool jumpsToo) {
  int size = int(m.size());
  for (int pos = 0; pos + 4 < size;) {
    uint8_t b = m[pos++];
    if (b == 0xE8 || (jumpsToo && b == 0xE9)) {
      uint32_t offset = uint32_t(pos) + fileOffset;
      int32_t addr = int32_t(LoadLE32(&m[pos]));
      if (addr < 0) {
        if (int32_t(uint32_t(addr) + offset) >= 0) StoreLE32(&m[pos], uint32_t(addr) + 0x1000000);
      } else if (addr < 0x1000000) {
        StoreLE32(&m[pos], uint32_t(addr) - offset);
      }
      pos += 4;
    }
  }
  return m;
}

// The word-at-a-time scan finds the same opcodes as a byte loop, at every
// alignment and up to the block end.
TEST(StandardFilters, X86MatchesByteByByteReference) {
  uint32_t seed = TestSeed("X86MatchesByteByByteReference");
  std::mt19937 rng(seed);
  for (int round = 0; round < 300; round++) {
    uint32_t size = rng() % 200;
    std::vector<uint8_t> in(size);
    uint32_t density = 1 + rng() % 40;
    for (uint8_t& b : in) {
      uint32_t r = rng();
      b = r % density == 0 ? uint8_t(0xE8 + (r >> 8) % 2) : uint8_t(r >> 16);
      if ((r >> 24) % 5 == 0) b = 0;  // small and negative addresses
      if ((r >> 24) % 7 == 0) b = 0xFF;
    }
    uint32_t fileOffset = rng() % 3 ? rng() % 100000 : rng();
    for (uint32_t kind : {1u, 2u}) {
      SCOPED_TRACE(testing::Message() << "round " << round << " size " << size << " kind " << kind);
      EXPECT_EQ(RunNative(kind, in, 0, 0, fileOffset).output, ReferenceX86(in, fileOffset, kind == 2));
    }
  }
}

TEST(StandardFilters, InPlaceFiltersLeaveBlocksThatReachTheGlobalAreaAlone) {
  std::vector<uint8_t> big(GlobalAreaStart, 0);
  big[0] = 0xE8;
  big[1] = 0x10;
  for (uint32_t kind : {1u, 2u, 3u}) EXPECT_EQ(RunNative(kind, big).output, big);
}

// Bit fields of a 16-byte bundle, bit 0 = lowest bit of byte 0.
uint32_t GetBits(const std::vector<uint8_t>& b, size_t at, uint32_t pos, uint32_t n) {
  uint32_t v = 0;
  for (uint32_t i = 0; i < n; i++) v |= uint32_t(b[at + (pos + i) / 8] >> ((pos + i) % 8) & 1) << i;
  return v;
}
void SetBits(std::vector<uint8_t>& b, size_t at, uint32_t pos, uint32_t n, uint32_t v) {
  for (uint32_t i = 0; i < n; i++) {
    uint8_t& byte = b[at + (pos + i) / 8];
    uint8_t m = uint8_t(1u << ((pos + i) % 8));
    byte = uint8_t((v >> i & 1) ? byte | m : byte & ~m);
  }
}

TEST(StandardFilters, Ia64BranchSlots) {
  // Three bundles: only the first two are examined (pos + 21 < 48).
  std::vector<uint8_t> in(48);
  uint32_t seed = TestSeed("Ia64BranchSlots");
  std::mt19937 rng(seed);
  for (uint8_t& b : in) b = uint8_t(rng());
  auto setup = [&](size_t bundle, uint32_t tmpl) {
    size_t at = bundle * 16;
    SetBits(in, at, 0, 5, tmpl);
    for (uint32_t slot = 0; slot < 3; slot++) {
      SetBits(in, at, 41 * slot + 5 + 37, 4, 5);  // opcode 5 in every slot
      SetBits(in, at, 41 * slot + 5 + 13, 20, 0x12345 + slot);
    }
  };
  setup(0, 0x10);  // mask 4: slot 2 only
  setup(1, 0x0F);  // below 0x10: nothing
  setup(2, 0x16);  // would be all slots, but it is past the scan
  std::vector<uint8_t> expect = in;
  const uint32_t bundleIndex = 0x230 >> 4;
  SetBits(expect, 0, 41 * 2 + 5 + 13, 20, (0x12347 - bundleIndex) & 0xFFFFF);
  RunResult r = RunNative(3, in, 0, 0, 0x230);
  EXPECT_EQ(r.output, expect);
  EXPECT_EQ(GetBits(r.output, 0, 5 + 13, 20), 0x12345u);

  // Template 0x16 (mask 7) converts all three slots, and a slot whose
  // opcode is not 5 is left alone.
  std::vector<uint8_t> all(32, 0);
  SetBits(all, 0, 0, 5, 0x16);
  for (uint32_t slot = 0; slot < 3; slot++) {
    SetBits(all, 0, 41 * slot + 5 + 37, 4, slot == 1 ? 4 : 5);
    SetBits(all, 0, 41 * slot + 5 + 13, 20, 3);
  }
  RunResult r2 = RunNative(3, all, 0, 0, 0x10);  // bundle index 1
  EXPECT_EQ(GetBits(r2.output, 0, 5 + 13, 20), 2u);
  EXPECT_EQ(GetBits(r2.output, 0, 41 + 5 + 13, 20), 3u);
  EXPECT_EQ(GetBits(r2.output, 0, 82 + 5 + 13, 20), 2u);
}

TEST(StandardFilters, DeltaChannels) {
  RunResult one = RunNative(6, {1, 1, 1}, 1);
  EXPECT_EQ(one.output, std::vector<uint8_t>({255, 254, 253}));
  EXPECT_EQ(one.outputPos, 3u);
  // Channel-major input, interleaved output.
  RunResult two = RunNative(6, {1, 2, 3, 10, 20, 30}, 2);
  EXPECT_EQ(two.output, std::vector<uint8_t>({255, 246, 253, 226, 250, 196}));
  // More channels than bytes: one byte per channel.
  EXPECT_EQ(RunNative(6, {1, 2}, 5).output, std::vector<uint8_t>({255, 254}));
  // No channels: the output area keeps whatever filter memory held.
  EXPECT_EQ(RunNative(6, {1, 2}, 0).output, std::vector<uint8_t>({kFill, kFill}));
}

TEST(StandardFilters, CopyingFiltersSkipOversizedBlocks) {
  std::vector<uint8_t> big(0x1E000, 7);
  for (uint32_t kind : {4u, 5u, 6u}) {
    RunResult r = RunNative(kind, big, 3);
    EXPECT_EQ(r.outputPos, 0x1E000u);  // the address is still set
    EXPECT_EQ(r.output, std::vector<uint8_t>(0x1E000, kFill));
  }
  EXPECT_EQ(RunNative(7, big).output, big);  // case restore passes it through
}

TEST(StandardFilters, CaseRestore) {
  std::vector<uint8_t> in = {'x', 2, 2, 2, 'a', 'b', 2, 'z'};
  RunResult r = RunNative(7, in);
  EXPECT_EQ(r.output, std::vector<uint8_t>({'x', 2, 'A', 'b', 'Z'}));
  EXPECT_EQ(r.outputPos, in.size());
  // A trailing escape takes the byte after the block; it stays inside memory.
  EXPECT_EQ(RunNative(7, {'q', 2}).output.size(), 2u);
}

// Reference versions written straight from the filter descriptions.
std::vector<uint8_t> ReferenceRgb(const std::vector<uint8_t>& src, int width, uint32_t posR) {
  int size = int(src.size());
  std::vector<uint8_t> dst(src.size());
  size_t s = 0;
  for (int c = 0; c < 3; c++) {
    int prev = 0;
    for (int i = c; i < size; i += 3) {
      int predicted = prev;
      if (i - width >= 3) {
        int upper = dst[i - width], upperLeft = dst[i - width - 3];
        int p = prev + upper - upperLeft;
        int pa = abs(p - prev), pb = abs(p - upper), pc = abs(p - upperLeft);
        predicted = pa <= pb && pa <= pc ? prev : pb <= pc ? upper : upperLeft;
      }
      prev = (predicted - src[s++]) & 0xFF;
      dst[i] = uint8_t(prev);
    }
  }
  for (int i = int(posR); i < size - 2; i += 3) {
    dst[i] = uint8_t(dst[i] + dst[i + 1]);
    dst[i + 2] = uint8_t(dst[i + 2] + dst[i + 1]);
  }
  return dst;
}

std::vector<uint8_t> ReferenceAudio(const std::vector<uint8_t>& src, uint32_t channels) {
  std::vector<uint8_t> dst(src.size());
  size_t s = 0;
  for (uint32_t c = 0; c < channels; c++) {
    int prevByte = 0, prevDelta = 0, d1 = 0, d2 = 0, d3 = 0, k1 = 0, k2 = 0, k3 = 0;
    unsigned dif[7] = {};
    unsigned count = 0;
    for (size_t i = c; i < src.size(); i += channels) {
      d3 = d2;
      d2 = prevDelta - d1;
      d1 = prevDelta;
      int predicted = ((8 * prevByte + k1 * d1 + k2 * d2 + k3 * d3) >> 3) & 0xFF;
      int cur = src[s++];
      int out = (predicted - cur) & 0xFF;
      dst[i] = uint8_t(out);
      prevDelta = int8_t(out - prevByte);
      prevByte = out;
      int d = int8_t(cur) * 8;
      int cand[7] = {d, d - d1, d + d1, d - d2, d + d2, d - d3, d + d3};
      for (int j = 0; j < 7; j++) dif[j] += unsigned(abs(cand[j]));
      if ((count & 31) == 0) {
        int best = 0;
        for (int j = 1; j < 7; j++)
          if (dif[j] < dif[best]) best = j;
        for (unsigned& v : dif) v = 0;
        int* k[4] = {nullptr, &k1, &k2, &k3};
        if (best > 0) {
          int* w = k[(best + 1) / 2];
          if (best % 2 == 1 && *w >= -16) --*w;
          if (best % 2 == 0 && *w < 16) ++*w;
        }
      }
      count++;
    }
  }
  return dst;
}

TEST(StandardFilters, RgbFirstRowUsesThePreviousByte) {
  // Width 300: no row above anywhere in 9 bytes. Channels take the source
  // bytes in order; then green is added to the bytes around it.
  std::vector<uint8_t> in = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  // channel 0 at 0,3,6: 255,253,250; channel 1 at 1,4,7: 252,247,241;
  // channel 2 at 2,5,8: 249,241,232
  std::vector<uint8_t> dst = {255, 252, 249, 253, 247, 241, 250, 241, 232};
  for (size_t i = 0; i + 2 < dst.size(); i += 3) {
    dst[i] = uint8_t(dst[i] + dst[i + 1]);
    dst[i + 2] = uint8_t(dst[i + 2] + dst[i + 1]);
  }
  RunResult r = RunNative(4, in, 300 + 3, 0);
  EXPECT_EQ(r.output, dst);
  EXPECT_EQ(r.outputPos, in.size());
  // From position 1 the triples are (1,2,3), (4,5,6): byte 0 and 7, 8 keep
  // their predicted values.
  std::vector<uint8_t> shifted = RunNative(4, in, 300 + 3, 1).output;
  EXPECT_EQ(shifted[0], 255);
  EXPECT_EQ(shifted[8], 232);
  EXPECT_EQ(shifted[1], uint8_t(252 + 249));
}

TEST(StandardFilters, PredictorsMatchReferenceOnRandomBlocks) {
  uint32_t seed = TestSeed("PredictorsMatchReferenceOnRandomBlocks");
  std::mt19937 rng(seed);
  for (int round = 0; round < 40; round++) {
    uint32_t size = 1 + rng() % 5000;
    std::vector<uint8_t> in(size);
    for (uint8_t& b : in) b = uint8_t(rng() % 7 == 0 ? rng() : rng() % 5);
    uint32_t width = 3 * (1 + rng() % 40);
    uint32_t posR = rng() % 3;
    SCOPED_TRACE(testing::Message() << "round " << round << " size " << size);
    EXPECT_EQ(RunNative(4, in, width + 3, posR).output, ReferenceRgb(in, int(width), posR));
    uint32_t channels = 1 + rng() % 8;
    EXPECT_EQ(RunNative(5, in, channels).output, ReferenceAudio(in, channels));
  }
}

TEST(StandardFilters, RecognitionNeedsLengthAndCrc) {
  std::vector<uint8_t> code(53, 0x11);
  EXPECT_EQ(FilterVm::RecognizeStandard(code.data(), 53), FilterNone);
  EXPECT_EQ(FilterVm::RecognizeStandard(code.data(), 0), FilterNone);
  // Unknown kinds do nothing.
  std::vector<uint8_t> in = {0xE8, 1, 0, 0, 0, 0, 0};
  EXPECT_EQ(RunNative(0, in).output, in);
  EXPECT_EQ(RunNative(8, in).output, in);
}

}  // namespace
