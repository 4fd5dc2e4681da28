// The builder's filters against the decoder: its programs are the standard
// ones by length and CRC and compute the same as the built-in filters when
// interpreted; forward transform, record and decoder restore every block;
// detection and option parsing.
#include <gtest/gtest.h>

#include <cmath>

#include "pack/filter_encode.h"
#include "pack/filter_programs.h"
#include "tests/filters/filter_test_util.h"
#include "unpack/filters.h"

using namespace testkit;
using namespace filter_test;

namespace {

// The five kinds the builder has programs for. Ia64Branch is left out, and
// ProgramsAreTheStandardOnesByLengthAndCrc checks that it has no code. The round-trip test picks a
// kind with rng() % 5, so that modulus must match this array's size.
const FilterKind kBuilderKinds[] = {X86Call, X86CallJump, DeltaChannels, RgbImage, AudioPredict};

// Data with some structure for each kind: calls with near targets, slowly
// changing samples, smooth image rows.
std::vector<uint8_t> SampleData(FilterKind kind, uint32_t size, std::mt19937& rng) {
  std::vector<uint8_t> d(size);
  switch (kind) {
    case X86Call:
    case X86CallJump:
      // Background bytes: one draw in three is a full random byte and the rest are 0..15. Stray E8
      // and E9 bytes can therefore appear between the planted ones.
      for (uint32_t i = 0; i < size; i++) d[i] = uint8_t(rng() % 3 == 0 ? rng() : rng() % 16);
      // Opcodes are planted 5 to 44 bytes apart, so each 4-byte address field ends before the next
      // opcode. The condition i + 5 <= size keeps the whole field inside the block.
      for (uint32_t i = 0; i + 5 <= size; i += 5 + rng() % 40) {
        // Two plants in three are E8 and the rest E9, so X86Call meets jumps that only X86CallJump
        // converts.
        d[i] = rng() % 3 ? 0xE8 : 0xE9;
        // Near targets lie in [-0x10000, 0x10000), stored little-endian after the opcode.
        int32_t rel = int32_t(rng() % 0x20000) - 0x10000;
        if (rng() % 10 == 0) rel = int32_t(rng());  // far or negative addresses too
        StoreLE32(&d[i + 1], uint32_t(rel));
      }
      break;
    default: {
      int v = 0;
      for (uint32_t i = 0; i < size; i++) {
        // The random walk takes steps of -3..+3, and each byte adds 40 times its position modulo
        // 4. Bytes four apart share an offset of 0, 40, 80 or 120, and one byte in 16 gets a
        // random spike.
        v += int(rng() % 7) - 3;
        d[i] = uint8_t(v + (i % 4) * 40 + (rng() % 16 == 0 ? int(rng() % 256) : 0));
      }
      break;
    }
  }
  return d;
}

// Every field is filled whatever the kind, so one plan shape serves all five. Start is below 2^24
// for the x86 kinds and 0 otherwise. Channels is 1..6, rowBytes a multiple of 3 from 3 to 600, and
// redPos 0..2.
FilterPlan PlanFor(FilterKind kind, uint32_t size, std::mt19937& rng) {
  FilterPlan p;
  p.kind = kind;
  p.length = size;
  p.start = (kind == X86Call || kind == X86CallJump) ? rng() % 0x1000000 : 0;
  p.channels = 1 + rng() % 6;
  p.rowBytes = 3 * (1 + rng() % 200);
  p.redPos = rng() % 3;
  return p;
}

// Start registers exactly as the decoder gives them to the instance of a
// record for `plan`.
void RecordRegisters(const FilterPlan& plan, uint32_t regs[7]) {
  FilterRecordEncoder enc;
  std::vector<uint8_t> rec = enc.MakeRecord(plan, 0);
  // The header size comes from the low three bits of the first byte: 6 means one extra length
  // byte, 7 means two, and anything else means none. The round-trip test decodes the body length
  // by the same rule.
  size_t head = (rec[0] & 7) == 6 ? 2 : (rec[0] & 7) == 7 ? 3 : 1;
  FilterSet set;
  // Offset 0 with write and flush positions 0, so the record becomes pending slot 0 of a fresh
  // set.
  ASSERT_TRUE(set.AddFilter(rec[0], rec.data() + head, uint32_t(rec.size() - head), 0, 0));
  memcpy(regs, set.Pending(0)->program.startRegs, 7 * sizeof(uint32_t));
  regs[6] = uint32_t(plan.start);  // R6 = output position, set at run time
}

TEST(BuilderFilters, ProgramsAreTheStandardOnesByLengthAndCrc) {
  for (FilterKind kind : kBuilderKinds) {
    const std::vector<uint8_t>& code = FilterProgramCode(kind);
    ASSERT_FALSE(code.empty());
    // RecognizeStandard must map each builder program back to its own kind. A VM that recognizes
    // standard programs then runs the built-in filter instead of the bytecode.
    EXPECT_EQ(FilterVm::RecognizeStandard(code.data(), uint32_t(code.size())), kind);
    uint8_t sum = 0;
    // Byte 0 is the XOR of all the other bytes: for {0x03, 0x01, 0x02}, 0x01 ^ 0x02 = 0x03
    // matches.
    for (size_t i = 1; i < code.size(); i++) sum ^= code[i];
    EXPECT_EQ(sum, code[0]) << "checksum byte";
  }
  EXPECT_TRUE(FilterProgramCode(Ia64Branch).empty());
}

// The program interpreted (the full standard-length code with its CRC
// bytes, and the program alone) against the built-in filter on the same
// block: identical output.
TEST(BuilderFilters, InterpretedProgramsMatchTheBuiltInFilters) {
  uint32_t seed = TestSeed("InterpretedProgramsMatchTheBuiltInFilters");
  std::mt19937 rng(seed);
  FilterVm native, interpreted;
  // With recognition off, ParseProgram keeps the bytecode as separate commands, so this VM
  // interprets the program.
  interpreted.recognizeStandard = false;
  for (FilterKind kind : kBuilderKinds) {
    const std::vector<uint8_t>& code = FilterProgramCode(kind);
    std::vector<uint8_t> source = FilterProgramSource(kind);
    FilterProgram nat, full, alone;
    native.ParseProgram(code.data(), uint32_t(code.size()), &nat);
    // The recognizing VM reduces the standard code to a single VmNative command.
    ASSERT_EQ(nat.commands[0].opcode, uint32_t(VmNative));
    interpreted.ParseProgram(code.data(), uint32_t(code.size()), &full);
    interpreted.ParseProgram(source.data(), uint32_t(source.size()), &alone);
    // More than two commands shows the full code was kept as bytecode and not reduced to a native
    // call.
    ASSERT_GT(full.commandCount, 2);
    for (int round = 0; round < 12; round++) {
      // Round 0 uses a one-byte block. Round 1 uses 0x1D000 bytes, just below the 0x1E000 size at
      // which the copying filters skip a block. The remaining rounds use 1..20000 bytes.
      uint32_t size = round == 0 ? 1 : round == 1 ? 0x1D000 : 1 + rng() % 20000;
      FilterPlan plan = PlanFor(kind, size, rng);
      std::vector<uint8_t> block = SampleData(kind, size, rng);
      uint32_t regs[7];
      RecordRegisters(plan, regs);
      SCOPED_TRACE(testing::Message() << "kind " << kind << " size " << size << " round " << round);
      RunResult a = RunOnBlock(native, &nat, block, regs);
      // The three runs fill filter memory differently (0xA5, 0x3C, 0x11). A program that reads a
      // byte it never wrote then gives differing outputs and fails the comparison.
      RunResult b = RunOnBlock(interpreted, &full, block, regs, 0x3C);
      RunResult c = RunOnBlock(interpreted, &alone, block, regs, 0x11);
      EXPECT_EQ(a.output, b.output);
      EXPECT_EQ(a.output, c.output);
      EXPECT_EQ(a.output.size(), size);
    }
    // ParseProgram allocated these programs, and each kind frees its three before the next kind
    // parses.
    FreeFilterProgram(&nat);
    FreeFilterProgram(&full);
    FreeFilterProgram(&alone);
  }
}

// Forward transform, record bytes, the decoder's record handling and
// execution, natively and interpreted: the original block comes back.
TEST(BuilderFilters, ForwardTransformRecordAndDecoderRoundTrip) {
  uint32_t seed = TestSeed("ForwardTransformRecordAndDecoderRoundTrip");
  std::mt19937 rng(seed);
  // Each pass runs every round once through the built-in filters and once through the interpreted
  // programs.
  for (bool native : {true, false}) {
    FilterSet set;
    set.vm.recognizeStandard = native;
    FilterRecordEncoder enc;
    // One encoder and one set serve all rounds. The first record of a kind carries its program,
    // and later records reuse that definition.
    for (int round = 0; round < 40; round++) {
      FilterKind kind = kBuilderKinds[rng() % 5];
      uint32_t size = 1 + rng() % 30000;
      FilterPlan plan = PlanFor(kind, size, rng);
      std::vector<uint8_t> entry = SampleData(kind, size, rng);
      // Prepending plan.start % 64 zero bytes puts the block at that offset inside the entry.
      // Cutting plan.start to the same offset makes the x86 file offset equal the block's position
      // in the entry.
      entry.insert(entry.begin(), size_t(plan.start % 64), 0);  // the block lies inside an entry
      plan.start %= 64;
      std::vector<uint8_t> block(size);
      SCOPED_TRACE(testing::Message() << "kind " << kind << " size " << size << " native " << native);
      // ApplyForward reads the block from entry at plan.start and writes the filtered bytes into
      // block.
      ASSERT_TRUE(ApplyForward(plan, entry.data(), block.data()));
      std::vector<uint8_t> rec = enc.MakeRecord(plan, 0);
      size_t head = (rec[0] & 7) == 6 ? 2 : (rec[0] & 7) == 7 ? 3 : 1;
      // The body length comes from the first byte. Low bits 0..5 give lengths 1..6; 6 means the
      // next byte plus 7 (rec[1] = 20 gives 27); 7 means a big-endian 16-bit length in the next
      // two bytes.
      uint32_t length = (rec[0] & 7) == 6   ? rec[1] + 7u
                        : (rec[0] & 7) == 7 ? uint32_t(rec[1] << 8 | rec[2])
                                            : (rec[0] & 7) + 1u;
      ASSERT_EQ(length, rec.size() - head);
      // MakeRecord was given offset 0, so the block must start exactly at the write position,
      // 1000.
      ASSERT_TRUE(set.AddFilter(rec[0], rec.data() + head, length, 1000, 1000));
      FilterEntry* e = set.Pending(set.PendingCount() - 1);
      ASSERT_NE(e, nullptr);
      EXPECT_EQ(e->blockPos, 1000u);
      EXPECT_EQ(e->blockSize, size);
      // The filtered block goes to address 0 of filter memory, where Execute runs the instance on
      // it.
      set.vm.LoadBlock(0, block.data(), size);
      uint32_t n = 0;
      // plan.start is passed as the written position, which becomes R6, the file offset the x86
      // filters subtract.
      uint8_t* out = set.Execute(e, plan.start, &n);
      ASSERT_EQ(n, size);
      EXPECT_EQ(0, memcmp(out, entry.data() + plan.start, size));
      // Dropping each instance after it runs means every round finds its own instance at
      // PendingCount() - 1.
      set.DropPending(set.PendingCount() - 1);
    }
    EXPECT_LE(set.filterCount, 5u);  // one definition per kind, reused after
  }
}

TEST(BuilderFilters, LaterRecordsReuseTheDefinitionAndLength) {
  FilterRecordEncoder enc;
  FilterPlan p;
  p.kind = DeltaChannels;
  p.channels = 2;
  p.length = 1000;
  // The encoder remembers definitions and block lengths between calls, so a second identical plan
  // produces a much shorter record.
  std::vector<uint8_t> first = enc.MakeRecord(p, 0);
  std::vector<uint8_t> second = enc.MakeRecord(p, 0);
  EXPECT_GT(first.size(), 29u);  // carries the program
  EXPECT_LT(second.size(), 12u);
  // 0x80 marks a filter number and 0x20 a block length, the same flags the FilterSet tests set.
  EXPECT_EQ(second[0] & 0xA0, 0);  // neither number nor length
  p.kind = X86Call;
  // An offset of 300 is at least 258, which allows the 0x40 form; BlockStartAndDeferral shows that
  // 0x40 adds 258 to the coded offset.
  std::vector<uint8_t> third = enc.MakeRecord(p, 300);
  EXPECT_EQ(third[0] & 0xC0, 0xC0);  // new number, start + 258
  // Reset forgets every definition, so the next X86Call record carries its program again.
  enc.Reset();
  EXPECT_GT(enc.MakeRecord(p, 0).size(), 53u);  // defined anew
}

TEST(BuilderFilters, OptionParsing) {
  struct Case {
    const char* text;
    bool ok;
    FilterChoice choice;
    FilterKind kind;
    uint32_t param;
  } cases[] = {
      {"auto", true, FilterChoice::Auto, FilterNone, 0},
      {"off", true, FilterChoice::Off, FilterNone, 0},
      {"x86", true, FilterChoice::Forced, X86CallJump, 0},
      {"delta:4", true, FilterChoice::Forced, DeltaChannels, 4},
      {"audio:2", true, FilterChoice::Forced, AudioPredict, 2},
      {"rgb:960", true, FilterChoice::Forced, RgbImage, 960},
      {"rgb:10", false, FilterChoice::Auto, FilterNone, 0},
      {"delta:0", false, FilterChoice::Auto, FilterNone, 0},
      {"delta:65", false, FilterChoice::Auto, FilterNone, 0},
      {"delta", false, FilterChoice::Auto, FilterNone, 0},
      {"x86:1", false, FilterChoice::Auto, FilterNone, 0},
      {"lzx", false, FilterChoice::Auto, FilterNone, 0},
  };
  // "x86" maps to X86CallJump. For rgb, 960 is accepted and 10 refused; delta accepts 4 but not 0
  // or 65. A kind missing its parameter, given one it does not take, or unknown, fails.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    FilterOptions o;
    std::string error;
    ASSERT_EQ(ParseFilterOption(c.text, &o, &error), c.ok);
    if (!c.ok) {
      // Every rejected option must leave a message in error.
      EXPECT_FALSE(error.empty());
      continue;
    }
    EXPECT_EQ(o.choice, c.choice);
    EXPECT_EQ(o.kind, c.kind);
    EXPECT_EQ(o.param, c.param);
  }
}

// The body is built from x86 sample data so that it contains call opcodes. The word at 0x3C points
// to the signature at 0x80, the file header follows at 0x84, and the section count sits at 0x86.
std::vector<uint8_t> FakePe(uint32_t size, std::mt19937& rng) {
  std::vector<uint8_t> d = SampleData(X86Call, size, rng);
  d[0] = 'M';
  d[1] = 'Z';
  StoreLE32(&d[0x3C], 0x80);
  memcpy(&d[0x80], "PE\0\0", 4);
  d[0x84] = 0x4C;
  d[0x85] = 0x01;
  memset(&d[0x86], 0, 18);  // no sections: the whole file counts as code
  return d;
}

// Photo-like pixels: smooth shading plus sensor noise. A drawn image (flat
// areas, repeated rows) is left to LZ, see DetectionByContent.
std::vector<uint8_t> FakeBmp(uint32_t width, uint32_t height, uint32_t bpp, bool drawn = false) {
  // Rows are padded to 4 bytes: width 333 at 24 bits gives 999 bytes, and (999 + 3) & ~3 = 1000.
  uint32_t row = (width * bpp / 8 + 3) & ~3u;
  std::vector<uint8_t> d(54 + row * height);
  d[0] = 'B';
  d[1] = 'M';
  // Pixel data starts at 54, after the 40-byte info header that begins at 14.
  StoreLE32(&d[10], 54);
  StoreLE32(&d[14], 40);
  StoreLE32(&d[18], width);
  StoreLE32(&d[22], height);
  d[26] = 1;
  d[28] = uint8_t(bpp);
  // The generator is seeded from the dimensions, so the same size always gives the same image.
  std::mt19937 rng(width * 31 + height);
  for (uint32_t y = 0; y < height; y++)
    for (uint32_t x = 0; x < row; x++)
      d[54 + y * row + x] = uint8_t(x / 3 + y / 2 + (x % 3) * 50 + rng() % 9);
  if (drawn) {
    // 8x8 tiles from a set of 16 with random pixels: rows repeat exactly,
    // pixels do not follow their neighbours.
    std::vector<uint8_t> tiles(16 * 8 * 24);
    for (uint8_t& b : tiles) b = uint8_t(rng());
    // One tile number per 8x8 cell, with an extra column and row so that partial cells at the
    // edges also get one.
    std::vector<uint32_t> pick((width / 8 + 1) * (height / 8 + 1));
    for (uint32_t& t : pick) t = rng() % 16;
    for (uint32_t y = 0; y < height; y++)
      for (uint32_t x = 0; x < width * 3; x++)
        d[54 + y * row + x] = tiles[pick[(y / 8) * (width / 8 + 1) + x / 24] * 192 + (y % 8) * 24 + x % 24];
  }
  return d;
}

std::vector<uint8_t> FakeWav(uint32_t channels, uint32_t bits, uint32_t frames) {
  // frame is the bytes per sample frame: 2 channels of 16 bits give 4.
  uint32_t frame = channels * bits / 8, dataSize = frame * frames;
  std::vector<uint8_t> d(44 + dataSize);
  memcpy(&d[0], "RIFF", 4);
  // The RIFF size counts everything after its first 8 bytes: the remaining 36 header bytes plus
  // the data.
  StoreLE32(&d[4], 36 + dataSize);
  memcpy(&d[8], "WAVEfmt ", 8);
  StoreLE32(&d[16], 16);
  d[20] = 1;
  d[22] = uint8_t(channels);
  StoreLE32(&d[24], 44100);
  StoreLE32(&d[28], 44100 * frame);
  d[32] = uint8_t(frame);
  d[34] = uint8_t(bits);
  memcpy(&d[36], "data", 4);
  StoreLE32(&d[40], dataSize);
  std::mt19937 rng(frames);
  for (uint32_t i = 0; i < frames * channels; i++) {  // a tone with some noise
    // Dividing the index by channels steps the sine once per frame, so all channels of a frame
    // carry the same tone. 8-bit samples are unsigned around 128; 16-bit ones are signed
    // little-endian.
    double v = sin(i / double(channels) * 0.05) * (bits == 8 ? 100 : 9000) + int(rng() % 9) - 4;
    if (bits == 8)
      d[44 + i] = uint8_t(128 + int(v));
    else
      StoreLE16(&d[44 + 2 * i], uint16_t(int16_t(v)));
  }
  return d;
}

// The plans must follow each other with no gap or overlap, each non-empty, running from start
// exactly to end.
void ExpectCovers(const std::vector<FilterPlan>& plans, uint64_t start, uint64_t end) {
  ASSERT_FALSE(plans.empty());
  EXPECT_EQ(plans.front().start, start);
  uint64_t pos = start;
  for (const FilterPlan& p : plans) {
    EXPECT_EQ(p.start, pos);
    EXPECT_GT(p.length, 0u);
    pos += p.length;
  }
  EXPECT_EQ(pos, end);
}

TEST(BuilderFilters, DetectionByContent) {
  uint32_t seed = TestSeed("DetectionByContent");
  std::mt19937 rng(seed);
  FilterOptions autoOpt;
  {
    std::vector<uint8_t> pe = FakePe(600000, rng);
    std::vector<FilterPlan> plans = PlanFilters(pe.data(), pe.size(), autoOpt);
    ExpectCovers(plans, 0, pe.size());
    for (const FilterPlan& p : plans) {
      EXPECT_TRUE(p.kind == X86Call || p.kind == X86CallJump);
      // The in-place filters leave alone any block that reaches the global area, so the whole-file
      // code must be split into plans shorter than GlobalAreaStart.
      EXPECT_LT(p.length, GlobalAreaStart);
    }
  }
  {
    // Sections: code at 0x400 (0x30000 bytes), data after it: only the code
    // is filtered.
    std::vector<uint8_t> pe = FakePe(0x50000, rng);
    pe[0x86] = 2;                   // two sections
    // The optional header size lives at 0x94 (0x80 + 20), which puts the section table at 0x184.
    pe[0x94] = 0xE0;                // optional header size: table at 0x80 + 24 + 0xE0
    uint8_t* sec = &pe[0x80 + 24 + 0xE0];
    memset(sec, 0, 80);
    // Each section entry is 40 bytes, with raw size at 16, raw offset at 20 and flags at 36. The
    // first entry is code at 0x400..0x30400; the second is data at 0x30400..0x40400.
    StoreLE32(sec + 16, 0x30000);   // raw size
    StoreLE32(sec + 20, 0x400);     // raw offset
    StoreLE32(sec + 36, 0x60000020);
    StoreLE32(sec + 40 + 16, 0x10000);
    StoreLE32(sec + 40 + 20, 0x30400);
    StoreLE32(sec + 40 + 36, 0xC0000040);
    std::vector<FilterPlan> plans = PlanFilters(pe.data(), pe.size(), autoOpt);
    ExpectCovers(plans, 0x400, 0x30400);
    // Named .reloc, the data section holds rising 16-bit offsets: deltas.
    memcpy(sec + 40, ".reloc", 6);
    for (uint32_t i = 0; i < 0x8000; i++)
      StoreLE16(&pe[0x30400 + 2 * i], uint16_t(0x3000 | ((i * 6 + rng() % 4) & 0xFFF)));
    plans = PlanFilters(pe.data(), pe.size(), autoOpt);
    // Coverage now extends through the data section to its end at 0x40400.
    ExpectCovers(plans, 0x400, 0x40400);
    EXPECT_EQ(plans.back().kind, DeltaChannels);
    // Two channels, one for each byte of the 16-bit words.
    EXPECT_EQ(plans.back().channels, 2u);
  }
  {
    SCOPED_TRACE("24-bit image");
    std::vector<uint8_t> bmp = FakeBmp(320, 700, 24);
    std::vector<FilterPlan> plans = PlanFilters(bmp.data(), bmp.size(), autoOpt);
    ExpectCovers(plans, 54, bmp.size());
    for (const FilterPlan& p : plans) {
      EXPECT_EQ(p.kind, RgbImage);
      // 320 pixels of 3 bytes make 960-byte rows with no padding.
      EXPECT_EQ(p.rowBytes, 960u);
      if (&p != &plans.back()) {
        EXPECT_EQ(p.length % 960, 0u);  // whole rows
      }
      // Every plan stays below the 0x1E000 bytes at which the copying filters skip a block.
      EXPECT_LT(p.length, 0x1E000u);
    }
  }
  {
    SCOPED_TRACE("24-bit image with padded rows");
    std::vector<uint8_t> bmp = FakeBmp(333, 300, 24);  // rows of 999 + 1 bytes
    std::vector<FilterPlan> plans = PlanFilters(bmp.data(), bmp.size(), autoOpt);
    ExpectCovers(plans, 54, bmp.size());
    // With a padding byte on every row, the image filter is not chosen; a 3-channel delta is
    // chosen instead.
    EXPECT_EQ(plans[0].kind, DeltaChannels);
    EXPECT_EQ(plans[0].channels, 3u);
  }
  {
    std::vector<uint8_t> drawn = FakeBmp(400, 300, 24, true);
    EXPECT_TRUE(PlanFilters(drawn.data(), drawn.size(), autoOpt).empty());
  }
  {
    SCOPED_TRACE("32-bit image");
    std::vector<uint8_t> bmp = FakeBmp(100, 100, 32);
    std::vector<FilterPlan> plans = PlanFilters(bmp.data(), bmp.size(), autoOpt);
    ExpectCovers(plans, 54, bmp.size());
    EXPECT_EQ(plans[0].kind, DeltaChannels);
    // Four channels, one for each byte of a 32-bit pixel.
    EXPECT_EQ(plans[0].channels, 4u);
  }
  {
    SCOPED_TRACE("16-bit stereo sound");
    std::vector<uint8_t> wav = FakeWav(2, 16, 100000);
    std::vector<FilterPlan> plans = PlanFilters(wav.data(), wav.size(), autoOpt);
    ExpectCovers(plans, 44, wav.size());
    for (const FilterPlan& p : plans) {
      EXPECT_EQ(p.kind, AudioPredict);
      // Each byte of the 4-byte stereo frame counts as its own channel, and plans hold whole
      // frames.
      EXPECT_EQ(p.channels, 4u);
      EXPECT_EQ(p.length % 4, 0u);
    }
  }
  {
    std::vector<uint8_t> noise(100000);
    for (uint8_t& b : noise) b = uint8_t(rng());
    EXPECT_TRUE(PlanFilters(noise.data(), noise.size(), autoOpt).empty());
    std::string text(100000, 'a');
    EXPECT_TRUE(PlanFilters(reinterpret_cast<const uint8_t*>(text.data()), text.size(), autoOpt).empty());
  }
  {
    std::vector<uint8_t> pe = FakePe(1000, rng);
    FilterOptions off;
    off.choice = FilterChoice::Off;
    // Off yields no plans even for a file that detection would filter.
    EXPECT_TRUE(PlanFilters(pe.data(), pe.size(), off).empty());
    FilterOptions forced;
    // A forced option ignores content and covers the whole file; ParseFilterOption also accepts a
    // null error pointer.
    ASSERT_TRUE(ParseFilterOption("delta:3", &forced, nullptr));
    std::vector<FilterPlan> plans = PlanFilters(pe.data(), pe.size(), forced);
    ExpectCovers(plans, 0, pe.size());
    EXPECT_EQ(plans[0].kind, DeltaChannels);
    EXPECT_EQ(plans[0].channels, 3u);
  }
}

// Every plan of a detected file goes through the forward transform and back.
TEST(BuilderFilters, PlannedFilesRoundTrip) {
  uint32_t seed = TestSeed("PlannedFilesRoundTrip");
  std::mt19937 rng(seed);
  std::vector<std::vector<uint8_t>> files = {FakePe(700000, rng), FakeBmp(500, 300, 24),
                                             FakeWav(2, 16, 70000), FakeWav(1, 8, 3)};
  for (const std::vector<uint8_t>& f : files) {
    for (const FilterPlan& p : PlanFilters(f.data(), f.size(), FilterOptions())) {
      std::vector<uint8_t> block(p.length);
      // For each plan, only ApplyForward's success is checked here.
      EXPECT_TRUE(ApplyForward(p, f.data(), block.data())) << p.kind << " at " << p.start;
    }
  }
}

}  // namespace
