// The interpreter, one instruction group at a time, on hand-assembled
// programs: results and flags, jumps and their encodings, the stack, memory
// masking, the instruction budget and the output block rules.
#include <gtest/gtest.h>

#include "tests/filters/filter_test_util.h"

using namespace testkit;
using namespace filter_test;

namespace {

// Bit values of the flag word as PUSHF stores it and POPF loads it; the expected flags in the
// tables are ORs of these.
constexpr uint32_t CF = 1, ZF = 2, SF = 0x80000000u;
constexpr uint32_t kOut = 0x1000;  // where the test programs store their results

// Makes the program's output block the `bytes` bytes at kOut, then returns.
void EmitOutput(FilterAssembler& a, uint32_t bytes) {
  // Both fields are written by absolute address into the global area, and the RET then ends the
  // program because the stack is still at its start, as the end-of-program test shows.
  a.Op(VmMov, MemAt(GlobalAreaStart + kGlobalOutputAddress), Imm(kOut));
  a.Op(VmMov, MemAt(GlobalAreaStart + kGlobalBlockLength), Imm(bytes));
  a.Op(VmRet);
}

// Reads the output as little-endian 32-bit words; a length that is not a multiple of 4 drops the
// last one to three bytes, so a 13-byte output gives 3 words.
std::vector<uint32_t> Words(const RunResult& r) {
  std::vector<uint32_t> w(r.output.size() / 4);
  for (size_t i = 0; i < w.size(); i++) w[i] = LoadLE32(r.output.data() + 4 * i);
  return w;
}

RunResult RunAsm(const FilterAssembler& a, const std::vector<uint8_t>& block = {},
              const uint32_t* regs = nullptr) {
  // One VM serves every RunAsm call, so anything a run leaves behind is there for the next one;
  // RegistersAndFlagsStartFreshEachRun depends on that sharing.
  static FilterVm vm;
  StartRegs def(uint32_t(block.size()));
  return RunCode(vm, a.Assemble(), block, regs ? regs : def.r);
}

// One instruction run with R0 = a and R1 = b after the flag word is set to flagsIn; result is R0
// afterwards and flags the flag word right after the instruction, and byteMode assembles the byte
// form.
struct AluCase {
  const char* name;
  VmOpcode op;
  bool byteMode;
  uint32_t a, b, flagsIn;
  uint32_t result, flags;
};

// Expected values worked out by hand from the instruction table.
const AluCase kAluCases[] = {
    {"mov", VmMov, false, 1, 0xDEADBEEF, SF | CF, 0xDEADBEEF, SF | CF},
    {"mov byte keeps high bits", VmMov, true, 0x12345678, 0xAB, 0, 0x123456AB, 0},
    {"cmp greater", VmCmp, false, 5, 3, 0, 5, 0},
    {"cmp below", VmCmp, false, 3, 5, 0, 3, CF | SF},
    {"cmp equal", VmCmp, false, 7, 7, CF, 7, ZF},
    {"add wraps to zero: ZF only", VmAdd, false, 0xFFFFFFFF, 1, 0, 0, ZF},
    {"add carry", VmAdd, false, 0xFFFFFFFF, 2, 0, 1, CF},
    {"add sign", VmAdd, false, 0x7FFFFFFF, 1, 0, 0x80000000, SF},
    {"add byte 0x80+0x80 stores 0, no flags", VmAdd, true, 0x80, 0x80, 0, 0, 0},
    {"sub borrow", VmSub, false, 3, 5, 0, 0xFFFFFFFE, CF | SF},
    {"sub byte", VmSub, true, 0x1203, 0x05, 0, 0x12FE, CF | SF},
    {"inc to zero", VmInc, false, 0xFFFFFFFF, 0, CF, 0, ZF},
    {"inc sign", VmInc, false, 0x7FFFFFFF, 0, 0, 0x80000000, SF},
    {"inc byte 0xFF: 32-bit flags", VmInc, true, 0x11FF, 0, CF, 0x1100, 0},
    {"dec to zero", VmDec, false, 1, 0, 0, 0, ZF},
    {"dec below zero", VmDec, false, 0, 0, 0, 0xFFFFFFFF, SF},
    {"xor", VmXor, false, 5, 5, CF, 0, ZF},
    {"and", VmAnd, false, 0xF0, 0x0F, 0, 0, ZF},
    {"or sign", VmOr, false, 0x80000000, 1, CF, 0x80000001, SF},
    {"test keeps operand", VmTest, false, 0x80000000, 0x80000000, 0, 0x80000000, SF},
    {"not keeps flags", VmNot, false, 0x0F0F0F0F, 0, SF | ZF | CF, 0xF0F0F0F0, SF | ZF | CF},
    {"not byte", VmNot, true, 0x1234560F, 0, 0, 0x123456F0, 0},
    {"shl carry out", VmShl, false, 0x80000001, 1, 0, 2, CF},
    {"shl into sign", VmShl, false, 1, 31, 0, 0x80000000, SF},
    {"shl by 0 takes bit 0 as carry", VmShl, false, 1, 0, 0, 1, CF},
    {"shl count mod 32", VmShl, false, 1, 33, 0, 2, 0},
    {"shr carry", VmShr, false, 3, 1, 0, 1, CF},
    {"shr to zero with carry", VmShr, false, 2, 2, 0, 0, CF | ZF},
    {"sar sign fill", VmSar, false, 0x80000000, 4, 0, 0xF8000000, SF},
    {"sar carry", VmSar, false, 0xFFFFFFFC, 3, 0, 0xFFFFFFFF, CF | SF},
    {"sar no carry", VmSar, false, 0xFFFFFFF8, 3, 0, 0xFFFFFFFF, SF},
    {"neg zero", VmNeg, false, 0, 0, CF, 0, ZF},
    {"neg one", VmNeg, false, 1, 0, 0, 0xFFFFFFFF, SF | CF},
    {"neg min", VmNeg, false, 0x80000000, 0, 0, 0x80000000, SF | CF},
    {"mul low half", VmMul, false, 0x10003, 0x10000, ZF, 0x30000, ZF},
    {"mul byte", VmMul, true, 0x1210, 0x11, 0, 0x1210, 0},
    {"div", VmDiv, false, 100, 7, 0, 14, 0},
    {"div by zero leaves it", VmDiv, false, 100, 0, SF, 100, SF},
    {"adc carry in to zero", VmAdc, false, 0xFFFFFFFF, 0, CF, 0, ZF},
    {"adc plain", VmAdc, false, 5, 5, CF, 11, 0},
    {"adc r == a with carry", VmAdc, false, 0xFFFFFFFF, 0xFFFFFFFF, CF, 0xFFFFFFFF, CF | SF},
    {"sbb borrow", VmSbb, false, 5, 5, CF, 0xFFFFFFFF, CF | SF},
    {"sbb to zero", VmSbb, false, 5, 4, CF, 0, ZF},
    {"sbb r == a with carry", VmSbb, false, 7, 0xFFFFFFFF, CF, 7, CF},
    {"movzx from register low byte", VmMovzx, false, 0xFFFFFFFF, 0x1F0, 0, 0xF0, 0},
    {"movsx", VmMovsx, false, 0, 0x1F0, 0, 0xFFFFFFF0, 0},
    {"nop", VmNop, false, 9, 0, ZF, 9, ZF},
};

TEST(FilterVm, ArithmeticResultsAndFlags) {
  for (const AluCase& c : kAluCases) {
    SCOPED_TRACE(c.name);
    FilterAssembler a;
    // PUSH then POPF sets the flags to a chosen value before the instruction under test.
    a.Op(VmPush, Imm(c.flagsIn));
    a.Op(VmPopf);
    a.Op(VmMov, R(0), Imm(c.a));
    a.Op(VmMov, R(1), Imm(c.b));
    // The low two bits of the opcode's table entry give its operand count: 0 leaves both operands
    // empty, 1 passes only R0 (as for INC or NOT), 2 passes R0 and R1.
    uint32_t operands = VmOpcodeInfo[c.op] & 3;
    AsmOperand x = operands > 0 ? R(0) : AsmOperand(), y = operands > 1 ? R(1) : AsmOperand();
    if (c.byteMode)
      a.OpB(c.op, x, y);
    else
      a.Op(c.op, x, y);
    // Captured straight after the instruction, so no later instruction can change the flags being
    // checked.
    a.Op(VmPushf);
    a.Op(VmPop, R(2));
    a.Op(VmMov, MemAt(kOut), R(0));
    a.Op(VmMov, MemAt(kOut + 4), R(2));
    EmitOutput(a, 8);
    std::vector<uint32_t> w = Words(RunAsm(a));
    ASSERT_EQ(w.size(), 2u);
    EXPECT_EQ(w[0], c.result);
    EXPECT_EQ(w[1], c.flags);
  }
}

// In byte mode only the low bytes trade places: R0 0x11223344 and memory 0xAABBCCDD become
// 0x112233DD and 0xAABBCC44.
TEST(FilterVm, XchgSwapsWholeWordsOrLowBytes) {
  for (bool byteMode : {false, true}) {
    FilterAssembler a;
    a.Op(VmMov, R(0), Imm(0x11223344));
    a.Op(VmMov, MemAt(kOut + 4), Imm(0xAABBCCDD));
    if (byteMode)
      a.OpB(VmXchg, R(0), MemAt(kOut + 4));
    else
      a.Op(VmXchg, R(0), MemAt(kOut + 4));
    a.Op(VmMov, MemAt(kOut), R(0));
    EmitOutput(a, 8);
    std::vector<uint32_t> w = Words(RunAsm(a));
    EXPECT_EQ(w[0], byteMode ? 0x112233DDu : 0xAABBCCDDu);
    EXPECT_EQ(w[1], byteMode ? 0xAABBCC44u : 0x11223344u);
  }
}

TEST(FilterVm, OperandForms) {
  FilterAssembler a;
  a.Op(VmMov, R(1), Imm(kOut));
  a.Op(VmMov, Mem(1), Imm(0x01020304));          // [R]
  a.Op(VmMov, Mem(1, 4), Imm(0x05060708));       // [R + base]
  a.Op(VmMov, MemAt(kOut + 8), Imm(0x090A0B0C)); // [base]
  a.OpB(VmMov, MemAt(kOut + 12), Imm(0x1FF));    // byte immediates are 8 bits
  EmitOutput(a, 13);
  RunResult r = RunAsm(a);
  // Words are stored little-endian, so 0x01020304 shows as 4, 3, 2, 1; the 13th byte is the 0xFF
  // left of the byte immediate 0x1FF.
  std::vector<uint8_t> expect = {4, 3, 2, 1, 8, 7, 6, 5, 0xC, 0xB, 0xA, 9, 0xFF};
  EXPECT_EQ(r.output, expect);
}

TEST(FilterVm, MemoryAddressesWrapAroundFilterMemory) {
  FilterAssembler a;
  // 0x40000 + kOut masks to kOut; a base beyond memory wraps as well.
  a.Op(VmMov, R(0), Imm(FilterMemorySize + kOut));
  a.Op(VmMov, Mem(0), Imm(0x11111111));
  // The address is R0 + base = (FilterMemorySize + kOut) + (3 * FilterMemorySize + 4), four times
  // the memory size plus kOut + 4, which masks to kOut + 4.
  a.Op(VmMov, Mem(0, 3 * FilterMemorySize + 4), Imm(0x22222222));
  // A word at the last address stays inside the memory's extra bytes.
  a.Op(VmMov, MemAt(FilterMemoryMask), Imm(0x33333344));
  // Reading back one byte at the last address gives 0x44, the low byte of the little-endian word
  // stored there.
  a.OpB(VmMov, MemAt(kOut + 8), MemAt(FilterMemoryMask));
  EmitOutput(a, 9);
  std::vector<uint8_t> expect = {0x11, 0x11, 0x11, 0x11, 0x22, 0x22, 0x22, 0x22, 0x44};
  EXPECT_EQ(RunAsm(a).output, expect);
}

// Which conditional jumps are taken for which flags.
TEST(FilterVm, ConditionalJumps) {
  // takenFor[i] is 1 when the jump should be taken with flagValues[i] loaded; for instance JA is
  // taken only for 0 and SF, where CF and ZF are both clear.
  struct Case {
    VmOpcode op;
    uint32_t takenFor[5];  // flags 0, CF, ZF, SF, CF|ZF
  } cases[] = {
      {VmJz, {0, 0, 1, 0, 1}},  {VmJnz, {1, 1, 0, 1, 0}}, {VmJs, {0, 0, 0, 1, 0}},
      {VmJns, {1, 1, 1, 0, 1}}, {VmJb, {0, 1, 0, 0, 1}},  {VmJbe, {0, 1, 1, 0, 1}},
      {VmJa, {1, 0, 0, 1, 0}},  {VmJae, {1, 0, 1, 1, 0}}, {VmJmp, {1, 1, 1, 1, 1}},
  };
  const uint32_t flagValues[5] = {0, CF, ZF, SF, CF | ZF};
  for (const Case& c : cases) {
    for (int f = 0; f < 5; f++) {
      SCOPED_TRACE(testing::Message() << "opcode " << c.op << " flags " << flagValues[f]);
      FilterAssembler a;
      int taken = a.NewLabel(), done = a.NewLabel();
      a.Op(VmPush, Imm(flagValues[f]));
      a.Op(VmPopf);
      // Taken, the program stores 2; falling through, it stores 1 and skips the taken path, so the
      // word tells which way the jump went.
      a.Op(c.op, a.To(taken));
      a.Op(VmMov, MemAt(kOut), Imm(1));
      a.Op(VmJmp, a.To(done));
      a.Bind(taken);
      a.Op(VmMov, MemAt(kOut), Imm(2));
      a.Bind(done);
      EmitOutput(a, 4);
      EXPECT_EQ(Words(RunAsm(a))[0], c.takenFor[f] ? 2u : 1u);
    }
  }
}

// The compact relative form of immediate jump targets, checked on the parsed
// commands.
TEST(FilterVm, RelativeJumpEncodings) {
  // raw is the immediate written as the target and at the jump's index; the table expects raw
  // below 256 to be relative to at (0..7 add raw, 8..15 add raw - 16, 16..135 add raw - 8,
  // 136..255 add raw - 264), 256 and 300 to be absolute after subtracting 256, and uint32_t(-3) to
  // go three commands back.
  struct Case {
    uint32_t raw;
    int32_t at;      // index of the jump
    int64_t target;  // expected absolute target
  } cases[] = {
      {0, 200, 200},   {7, 200, 207},   {8, 200, 192},   {15, 200, 199},
      {16, 200, 208},  {135, 200, 327}, {136, 200, 72},  {255, 200, 191},
      {256, 200, 0},   {300, 200, 44},  {uint32_t(-3), 200, 197},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.raw);
    FilterAssembler a;
    // The NOPs before put the jump at index at, and the 200 after make the program long enough
    // that every expected target, up to 327, is a real command.
    for (int i = 0; i < c.at; i++) a.Op(VmNop);
    a.Op(VmJmp, Imm(c.raw));
    for (int i = 0; i < 200; i++) a.Op(VmNop);
    std::vector<uint8_t> code = a.Assemble();
    FilterVm vm;
    FilterProgram p;
    vm.ParseProgram(code.data(), uint32_t(code.size()), &p);
    // Guards the index before the parsed commands are read; op1.data holds the target after
    // parsing.
    ASSERT_GT(p.commandCount, c.at);
    EXPECT_EQ(p.commands[c.at].op1.data, uint32_t(c.target));
    FreeFilterProgram(&p);
  }
}

TEST(FilterVm, CallReturnAndRegisterTargets) {
  FilterAssembler a;
  int sub = a.NewLabel();
  a.Op(VmMov, R(0), Imm(5));   // 0
  a.Op(VmCall, a.To(sub));     // 1
  a.Op(VmMov, MemAt(kOut), R(0));
  a.Op(VmMov, R(2), Imm(7));   // 3: index of the output code
  a.Op(VmJmp, R(2));           // 4
  a.Bind(sub);
  a.Op(VmShl, R(0), Imm(1));   // 5
  a.Op(VmRet);                 // 6: back to 2
  EmitOutput(a, 4);            // 7
  // Ten shows that the subroutine doubled 5, that RET went back to index 2 and that the jump
  // through R2 reached the output code at index 7.
  EXPECT_EQ(Words(RunAsm(a))[0], 10u);
}

TEST(FilterVm, ProgramEndsAtEmptyStackReturnOrJumpPastTheEnd) {
  // R3 points at the global area so Mem(3, kGlobalBlockLength) addresses the block length field;
  // if any of the stores below ran, the output would shrink to one byte instead of passing the
  // four-byte block through.
  uint32_t regs[7] = {0, 0, 0, GlobalAreaStart, 4, 0, 0};
  std::vector<uint8_t> block = {1, 2, 3, 4};
  {
    FilterAssembler a;  // RET with R7 = 0x40000 ends; the store after it never runs
    a.Op(VmRet);
    a.Op(VmMov, Mem(3, kGlobalBlockLength), Imm(1));
    EXPECT_EQ(RunAsm(a, block, regs).output, block);
  }
  {
    FilterAssembler a;  // absolute target far past the last command
    // 256 + 5000 is the absolute form of target 5000, while the program has two commands.
    a.Op(VmJmp, Imm(256 + 5000));
    a.Op(VmMov, Mem(3, kGlobalBlockLength), Imm(1));
    EXPECT_EQ(RunAsm(a, block, regs).output, block);
  }
  {
    FilterAssembler a;  // a register target past the end
    a.Op(VmJmp, R(3));
    a.Op(VmMov, Mem(3, kGlobalBlockLength), Imm(1));
    EXPECT_EQ(RunAsm(a, block, regs).output, block);
  }
}

// R7 starts at FilterMemorySize and PUSHA lowers it by 32, eight words; a PUSH and POP of one word
// then leave it where it was, as w[10] checks.
TEST(FilterVm, StackInstructions) {
  FilterAssembler a;
  for (uint32_t i = 0; i < 7; i++) a.Op(VmMov, R(i), Imm(0x100 + i));
  a.Op(VmPusha);
  a.Op(VmMov, MemAt(kOut + 32), R(7));  // R7 after PUSHA
  for (uint32_t i = 0; i < 7; i++) a.Op(VmMov, R(i), Imm(0));
  a.Op(VmPopa);  // restores R0..R6 and the old R7
  for (uint32_t i = 0; i < 8; i++) a.Op(VmMov, MemAt(kOut + 4 * i), R(i));
  a.Op(VmPush, Imm(0xCAFE));
  a.Op(VmPop, R(0));
  a.Op(VmMov, MemAt(kOut + 36), R(0));
  a.Op(VmMov, MemAt(kOut + 40), R(7));
  EmitOutput(a, 44);
  std::vector<uint32_t> w = Words(RunAsm(a));
  ASSERT_EQ(w.size(), 11u);
  for (uint32_t i = 0; i < 7; i++) EXPECT_EQ(w[i], 0x100 + i);
  EXPECT_EQ(w[7], FilterMemorySize);
  EXPECT_EQ(w[8], FilterMemorySize - 32);
  EXPECT_EQ(w[9], 0xCAFEu);
  EXPECT_EQ(w[10], FilterMemorySize);
}

TEST(FilterVm, StackPointerIsMaskedIntoMemory) {
  FilterAssembler a;
  // With R7 = 0 the push moves it to 0xFFFFFFFC; the store address is masked into memory while R7
  // keeps the unmasked value, as the second word checks.
  a.Op(VmMov, R(7), Imm(0));
  a.Op(VmPush, Imm(0x5A5A5A5A));  // lands at 0x3FFFC
  a.Op(VmMov, MemAt(kOut), MemAt(FilterMemorySize - 4));
  a.Op(VmMov, MemAt(kOut + 4), R(7));
  EmitOutput(a, 8);
  std::vector<uint32_t> w = Words(RunAsm(a));
  EXPECT_EQ(w[0], 0x5A5A5A5Au);
  EXPECT_EQ(w[1], 0xFFFFFFFCu);
}

TEST(FilterVm, WrongChecksumOrBareChecksumPassesTheBlockThrough) {
  std::vector<uint8_t> block = {9, 8, 7};
  StartRegs regs(3);
  FilterVm vm;
  FilterAssembler a;
  a.Op(VmMov, Mem(3, kGlobalBlockLength), Imm(1));
  std::vector<uint8_t> code = a.Assemble();
  // Flipping a bit in the first byte, the checksum by this test's name, makes the code fail its
  // check; the single byte {0} below is a checksum with no commands.
  code[0] ^= 1;
  EXPECT_EQ(RunCode(vm, code, block, regs.r).output, block);
  EXPECT_EQ(RunCode(vm, {0}, block, regs.r).output, block);
  FilterProgram p;
  vm.ParseProgram(code.data(), uint32_t(code.size()), &p);
  // A program that fails the check parses to one RET, so the store into the block length never
  // runs and the block passes through.
  EXPECT_EQ(p.commandCount, 1);
  EXPECT_EQ(p.commands[0].opcode, uint32_t(VmRet));
  FreeFilterProgram(&p);
}

TEST(FilterVm, StaticDataFollowsTheGlobalData) {
  FilterAssembler a;
  a.StaticData({0xDE, 0xAD, 0xBE, 0xEF});
  // Static data is expected right after the global header, so the output block there is the four
  // static bytes in order.
  a.Op(VmMov, Mem(3, kGlobalOutputAddress), Imm(GlobalAreaStart + GlobalHeaderSize));
  a.Op(VmMov, Mem(3, kGlobalBlockLength), Imm(4));
  std::vector<uint8_t> expect = {0xDE, 0xAD, 0xBE, 0xEF};
  EXPECT_EQ(RunAsm(a).output, expect);
}

TEST(FilterVm, OutputReachingPastMemoryIsEmpty) {
  FilterAssembler a;
  // FilterMemorySize - 0x10 plus 0x10 ends right at the memory size, and that block is already
  // expected to give no output.
  a.Op(VmMov, Mem(3, kGlobalOutputAddress), Imm(FilterMemorySize - 0x10));
  a.Op(VmMov, Mem(3, kGlobalBlockLength), Imm(0x10));
  EXPECT_TRUE(RunAsm(a).output.empty());
  FilterAssembler b;  // both values are masked first
  // After masking, address FilterMemorySize + 0x100 becomes 0x100 and length FilterMemorySize + 2
  // becomes 2, so two bytes come out from 0x100.
  b.Op(VmMov, Mem(3, kGlobalOutputAddress), Imm(FilterMemorySize + 0x100));
  b.Op(VmMov, Mem(3, kGlobalBlockLength), Imm(FilterMemorySize + 2));
  RunResult r = RunAsm(b);
  EXPECT_EQ(r.outputPos, 0x100u);
  EXPECT_EQ(r.output.size(), 2u);
}

TEST(FilterVm, EndlessLoopRunsOutOfInstructionsAndDisablesTheProgram) {
  FilterAssembler a;
  int top = a.NewLabel();
  a.Op(VmMov, Mem(3, kGlobalBlockLength), Imm(2));  // runs before the loop
  a.Bind(top);
  a.Op(VmInc, R(0));
  a.Op(VmJmp, a.To(top));
  std::vector<uint8_t> code = a.Assemble();
  FilterVm vm;
  FilterProgram def;
  // The program is parsed once and run twice on the same parsed commands, so a change the first
  // run makes to them is seen by the second.
  vm.ParseProgram(code.data(), uint32_t(code.size()), &def);
  std::vector<uint8_t> block = {1, 2, 3, 4};
  StartRegs regs(4);
  RunResult first = RunOnBlock(vm, &def, block, regs.r);
  // Both the loop and the budget ran: about one jump per two instructions.
  EXPECT_GT(vm.regs[0], InstructionLimit / 2 - 2);
  EXPECT_LT(vm.regs[0], InstructionLimit / 2 + 2);
  // The output block set before the loop still counts: two bytes of the block come out, not an
  // empty result.
  EXPECT_EQ(first.output, std::vector<uint8_t>({1, 2}));
  // Running out of instructions rewrites the first command to RET, which is what disables the
  // program.
  EXPECT_EQ(def.commands[0].opcode, uint32_t(VmRet));
  // The second run returns at once: the block passes through whole and R0, checked as 0, counts no
  // loop passes.
  RunResult second = RunOnBlock(vm, &def, block, regs.r);
  EXPECT_EQ(second.output, block);
  EXPECT_EQ(vm.regs[0], 0u);
  FreeFilterProgram(&def);
}

TEST(FilterVm, RegistersAndFlagsStartFreshEachRun) {
  FilterAssembler a;
  for (uint32_t i = 0; i < 8; i++) a.Op(VmMov, MemAt(kOut + 4 * i), R(i));
  a.Op(VmPushf);
  a.Op(VmPop, MemAt(kOut + 32));
  a.Op(VmMov, R(0), Imm(77));
  a.Op(VmCmp, R(0), Imm(78));  // leaves CF | SF for a careless next run
  EmitOutput(a, 36);
  // R0..R6 come from this array; R7 is expected at FilterMemorySize and the flag word at 0 on both
  // runs, although the first run ends with CF and SF set in the shared VM.
  uint32_t regs[7] = {10, 11, 12, 13, 14, 15, 16};
  for (int run = 0; run < 2; run++) {
    std::vector<uint32_t> w = Words(RunAsm(a, {}, regs));
    for (uint32_t i = 0; i < 7; i++) EXPECT_EQ(w[i], regs[i]);
    EXPECT_EQ(w[7], FilterMemorySize);
    EXPECT_EQ(w[8], 0u);
  }
}

TEST(FilterVm, LoadBlockClampsToMemoryAndMovesOverlaps) {
  FilterVm vm;
  vm.Init();
  std::vector<uint8_t> big(FilterMemorySize + 100, 0x42);
  vm.LoadBlock(0x10, big.data(), uint32_t(big.size()));  // only up to the end
  EXPECT_EQ(vm.memory[FilterMemorySize - 1], 0x42);
  for (uint32_t i = 0; i < 16; i++) vm.memory[i] = uint8_t(i);
  // LoadBlock copies memory[0..7] onto memory[4..11] as memmove would: memory[11] ends as 7, where
  // a forward byte-by-byte copy would have left 3.
  vm.LoadBlock(4, vm.memory, 8);  // overlapping move
  EXPECT_EQ(vm.memory[4], 0);
  EXPECT_EQ(vm.memory[11], 7);
  vm.LoadBlock(FilterMemorySize, big.data(), 4);  // outside: nothing
}

}  // namespace
