// The filter machine: a 32-bit register machine with eight registers, three
// flags and 256 KiB of memory that runs the post-processing programs carried
// in the packed stream, plus the built-in (native) versions of the common
// programs.
//
// Memory map (FilterMemorySize + 4 bytes; the 4 extra bytes let a 32-bit
// access at the last address stay inside):
//
//   0x00000 ..         the block to filter; filters that do not work in place
//                      write their output after it
//   0x3C000 .. 0x3DFFF global area: globalBytes, then constBytes
//   0x40000            initial stack pointer (the stack grows down)
//
// Global header (first 64 bytes of the global area, 32-bit little-endian):
//
//   0x00..0x1B  R0..R6 as scheduled      0x24  output position, low 32 bits
//   0x1C        block length / on return: output length
//   0x20        0 / on return: output address
//   0x28        output position, high    0x2C  use count of the definition
//   0x30..0x3F  zero                     0x40..  user data of the record
#pragma once

#include "base/base.h"
#include "unpack/bit_reader.h"

constexpr uint32 FilterMemorySize = 0x40000;
constexpr uint32 FilterMemoryMask = FilterMemorySize - 1;
constexpr uint32 GlobalAreaStart = 0x3C000;
constexpr uint32 GlobalAreaSize = 0x2000;
constexpr uint32 GlobalHeaderSize = 64;
constexpr uint32 InstructionLimit = 25000000;

// Offsets inside the global header.
constexpr uint32 kGlobalBlockLength = 0x1C;
constexpr uint32 kGlobalOutputAddress = 0x20;
constexpr uint32 kGlobalPositionLow = 0x24;
constexpr uint32 kGlobalPositionHigh = 0x28;
constexpr uint32 kGlobalUseCount = 0x2C;

// Opcodes of the machine. Values above VmNative do nothing.
enum VmOpcode : uint32 {
  VmMov = 0, VmCmp, VmAdd, VmSub, VmJz, VmJnz, VmInc, VmDec,
  VmJmp, VmXor, VmAnd, VmOr, VmTest, VmJs, VmJns, VmJb,
  VmJbe, VmJa, VmJae, VmPush, VmPop, VmCall, VmRet, VmNot,
  VmShl, VmShr, VmSar, VmNeg, VmPusha, VmPopa, VmPushf, VmPopf,
  VmMovzx, VmMovsx, VmXchg, VmMul, VmDiv, VmAdc, VmSbb, VmNop,
  VmNative,  // internal: runs standard filter op1.data
};

// Per opcode 0..39: operand count (bits 0-1), byte mode allowed, immediate
// operand is a relative jump target.
constexpr uint8 VmByteModeBit = 4;
constexpr uint8 VmJumpBit = 8;
extern const uint8 VmOpcodeInfo[40];

// The built-in filters (0 = none).
enum FilterKind : uint32 {
  FilterNone = 0,
  X86Call = 1,
  X86CallJump = 2,
  Ia64Branch = 3,
  RgbImage = 4,
  AudioPredict = 5,
  DeltaChannels = 6,
  CaseRestore = 7,
};

enum VmOperandType : uint32 {
  VmOpRegister = 0,
  VmOpImmediate = 1,
  VmOpMemory = 2,
  VmOpNone = 3,
};

struct VmOperand {
  uint32 type = VmOpNone;
  uint32 data = 0;  // register number, immediate value or jump target
  uint32 base = 0;  // address offset of a memory operand
  // Register operands and register-based memory operands: the register.
  // Memory at a fixed address: a register that always holds 0. Otherwise the
  // operand's own data. Set once when the program is parsed, so execution
  // needs no decoding of the operand.
  uint32* addr = nullptr;
};

struct VmCommand {
  uint32 opcode = VmRet;
  bool byteMode = false;
  VmOperand op1, op2;
};

// A parsed program (in a definition) or the per-run data of an instance.
// Heap parts are owned; FreeFilterProgram releases them.
struct FilterProgram {
  VmCommand* commands = nullptr;        // definitions: the parsed program, owned
  VmCommand* sharedCommands = nullptr;  // instances: the definition's commands, not owned
  int32 commandCount = 0;               // including the final RET
  uint8* globalBytes = nullptr;         // copied to GlobalAreaStart before a run, owned
  uint32 globalSize = 0;
  uint8* constBytes = nullptr;          // static data of the code, copied after the globals, owned
  uint32 constSize = 0;
  uint32 startRegs[7] = {0, 0, 0, 0, 0, 0, 0};
  uint8* outputPtr = nullptr;           // into FilterVm::memory after a run
  uint32 outputSize = 0;
};

void FreeFilterProgram(FilterProgram* program);

class FilterVm {
 public:
  FilterVm();
  ~FilterVm();
  FilterVm(const FilterVm&) = delete;
  FilterVm& operator=(const FilterVm&) = delete;

  // Allocates the memory on first use (ReportNoMemory on failure).
  void Init();
  // Copies min(size, FilterMemorySize - address) bytes to address (nothing
  // when address is outside memory or data already is there); overlap allowed.
  void LoadBlock(uint32 address, const uint8* data, uint32 size);
  // Parses program code (checksum byte first) into program->commands,
  // program->commandCount and program->constBytes. A wrong checksum gives a
  // bare RET; a standard program gives one NATIVE command.
  void ParseProgram(const uint8* code, uint32 size, FilterProgram* program);
  // Runs an instance (or a definition) over the block at address 0 and sets
  // program->outputPtr / outputSize. Never touches memory outside `memory`,
  // never runs longer than InstructionLimit steps.
  void Run(FilterProgram* program);

  // The standard program with this code, by length and CRC-32; 0 if none.
  static FilterKind RecognizeStandard(const uint8* code, uint32 size);
  // Runs built-in filter `kind` on memory with the current registers; kind 0
  // or above 7 does nothing.
  void RunStandard(uint32 kind);

  // Tests turn this off to interpret standard programs instead of running
  // their built-in versions.
  bool recognizeStandard = true;
  // Steps a run may take; the fuzzer lowers it to reach more inputs per second.
  int32 instructionBudget = int32(InstructionLimit);
  // Steps every run of the current entry may take together (-1: no limit).
  // Each run takes what it used from it, so that an entry cannot chain
  // thousands of full runs; the decoder sets it per entry.
  int64 entryBudget = -1;
  uint8* memory = nullptr;  // FilterMemorySize + 4 bytes, owned, not cleared
  // R0..R7 (R7 = stack pointer), then a register that always holds 0 for
  // memory operands at a fixed address.
  uint32 regs[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0};
  uint32 flags = 0;  // carry = 1, zero = 2, sign = bit 31

 private:
  bool Interpret(VmCommand* code, int32 count);
  int32 budgetLeft_ = 0;  // steps the last Interpret left unused

  BitReader parser;  // reads program code
};
