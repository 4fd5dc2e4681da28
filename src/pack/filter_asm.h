// Assembler for filter machine programs: the builder writes its filter
// programs with it, and the tests hand-assemble programs for the interpreter.
//
// Output format (what FilterVm::ParseProgram reads), most significant bit
// first:
//
//   byte          checksum: XOR of all following bytes
//   1 bit         static data present
//   [number + 1]  static data byte count, then the bytes (8 bits each)
//   commands:
//     0ooo | 1ooooo         opcode 0..7 | opcode - 24 (8..39)
//     [1 bit]               byte mode, for opcodes that have it
//     operands              1 rrr register, 00 immediate (8 bits in byte mode,
//                           else a number), 01 0 rrr [R], 01 1 0 rrr number
//                           [R + base], 01 1 1 number [base]
//
// Immediate jump targets are relative to the jumping command, in a compact
// form: 0..7 -> +0..7, 8..15 -> -8..-1, 16..135 -> +8..127, 136..255 ->
// -128..-9, 256 + n -> absolute command n.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "unpack/filter_vm.h"

struct AsmOperand {
  enum Kind { kNone, kReg, kImm, kMem, kMemBase, kMemAbs, kLabel } kind = kNone;
  uint32_t reg = 0;
  uint32_t value = 0;  // immediate, base, address or label id
};

inline AsmOperand R(uint32_t reg) { return {AsmOperand::kReg, reg, 0}; }
inline AsmOperand Imm(uint32_t v) { return {AsmOperand::kImm, 0, v}; }
inline AsmOperand Mem(uint32_t reg) { return {AsmOperand::kMem, reg, 0}; }
inline AsmOperand Mem(uint32_t reg, uint32_t base) { return {AsmOperand::kMemBase, reg, base}; }
inline AsmOperand MemAt(uint32_t addr) { return {AsmOperand::kMemAbs, 0, addr}; }

class FilterAssembler {
 public:
  // Labels name command indices; a label operand is an immediate jump target.
  int NewLabel();
  void Bind(int label);
  AsmOperand To(int label) const { return {AsmOperand::kLabel, 0, uint32_t(label)}; }

  void Op(VmOpcode op, AsmOperand a = {}, AsmOperand b = {});
  // The same in byte mode (8-bit values; only for opcodes that have it).
  void OpB(VmOpcode op, AsmOperand a = {}, AsmOperand b = {});
  // Static data, copied behind the global data before every run.
  void StaticData(const std::vector<uint8_t>& bytes) { staticData = bytes; }

  size_t CommandCount() const { return commands.size(); }
  // The program code, checksum byte first; the last byte is padded with zero
  // bits (bits parsed as more commands, which a program that ends through its
  // own RET or jump never reaches). *bitCount receives the bits used.
  std::vector<uint8_t> Assemble(size_t* bitCount = nullptr) const;

 private:
  struct Command {
    VmOpcode op;
    bool byteMode;
    AsmOperand a, b;
  };
  std::vector<Command> commands;
  std::vector<int> labels;  // command index per label, -1 while unbound
  std::vector<uint8_t> staticData;
};

// Fills the bits after `usedBits` of `code` (grown to `length` bytes) so that
// the checksum byte matches and the whole code has CRC-32 `crc`. CRC-32 is
// affine in the message bits, so this solves a linear system over GF(2); it
// needs at least 32 free bits. False if no solution exists.
bool ForceProgramCrc(std::vector<uint8_t>* code, size_t usedBits, size_t length, uint32_t crc);
