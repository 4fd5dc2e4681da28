/*
 * Turns filter program code into command arrays and interprets them over the filter memory.
 * ParseProgram checks the checksum and reads optional static data and commands with a BitReader.
 * It points each operand's addr at a register, at regs[8] for fixed addresses, or at the operand's
 * own data, so a recognized standard program becomes a single VmNative command. Run loads
 * registers, globals and constants, interprets under the smaller of the run and entry budgets,
 * charges the entry budget, and reads the output range from the global header. Commands point into
 * regs, so a program must be run by the FilterVm that parsed it.
 */
#include "unpack/filter_vm.h"

namespace {

// Carry is bit 0 and zero is bit 1. Sign is the result's own bit 31, so it is taken with r &
// kSignFlag.
constexpr uint32 kCarryFlag = 1;
constexpr uint32 kZeroFlag = 2;
constexpr uint32 kSignFlag = 0x80000000u;

// Program code is parsed only while this many bytes of slack remain in the
// parser's buffer: one command reads at most 83 bits (6 opcode, 1 byte mode,
// two 38-bit memory operands) plus the 2 bytes a peek looks ahead.
constexpr int32 kParseSlack = 32;

constexpr uint8 B = VmByteModeBit;
constexpr uint8 J = VmJumpBit;

}  // namespace

// Indexed by parsed opcode 0..39; the low two bits give the operand count. Example: SHL is 2 | B,
// so it has two operands and reads a byte-mode bit, while PUSH is 1, so it has one operand and no
// byte-mode bit.
const uint8 VmOpcodeInfo[40] = {
    2 | B, 2 | B, 2 | B, 2 | B, 1 | J, 1 | J, 1 | B, 1 | B,  // MOV CMP ADD SUB JZ JNZ INC DEC
    1 | J, 2 | B, 2 | B, 2 | B, 2 | B, 1 | J, 1 | J, 1 | J,  // JMP XOR AND OR TEST JS JNS JB
    1 | J, 1 | J, 1 | J, 1,     1,     1 | J, 0,     1 | B,  // JBE JA JAE PUSH POP CALL RET NOT
    2 | B, 2 | B, 2 | B, 1 | B, 0,     0,     0,     0,      // SHL SHR SAR NEG PUSHA POPA PUSHF POPF
    2,     2,     2 | B, 2 | B, 2 | B, 2 | B, 2 | B, 0,      // MOVZX MOVSX XCHG MUL DIV ADC SBB NOP
};

namespace {

// A growing list of parsed commands.
struct CommandList {
  VmCommand* items = nullptr;
  int32 count = 0;
  int32 capacity = 0;

  // Capacity grows by a quarter plus 32 (0, 32, 72, 122, ...). The returned reference is only
  // valid until the next Add, because realloc may move items. The new slot is a default command:
  // RET, with VmOpNone operands and null addr.
  VmCommand& Add() {
    if (count == capacity) {
      capacity += capacity / 4 + 32;
      items = static_cast<VmCommand*>(ReallocOrDie(items, size_t(capacity) * sizeof(VmCommand)));
    }
    items[count] = VmCommand();
    return items[count++];
  }
};

// Carry means the subtraction borrowed. Example: a = 1, b = 2 gives r = 0xFFFFFFFF > 1, so carry
// and sign are set. A zero result sets only the zero flag. In byte mode the operands are
// zero-extended bytes, so flags come from the 32-bit result.
VYX_FORCEINLINE uint32 FlagsAfterSub(uint32 a, uint32 r) {
  return r == 0 ? kZeroFlag : ((r > a ? kCarryFlag : 0) | (r & kSignFlag));
}
// Carry means the 32-bit sum wrapped. Example: 0xFFFFFFFF + 2 = 1 < a. With byte operands the sum
// stays below 0x200, so 0xFF + 1 = 0x100 sets neither carry nor zero.
VYX_FORCEINLINE uint32 FlagsAfterAdd(uint32 a, uint32 r) {
  return r == 0 ? kZeroFlag : ((r < a ? kCarryFlag : 0) | (r & kSignFlag));
}
VYX_FORCEINLINE uint32 LogicFlags(uint32 r) { return r == 0 ? kZeroFlag : (r & kSignFlag); }

// p points into memory or at a uint32 register or operand field. The 4 extra bytes after memory
// keep a 32-bit access at the last masked address inside the block.
VYX_FORCEINLINE uint32 GetValue(const uint8* p, bool byteMode) {
  return byteMode ? *p : LoadLE32(p);
}
VYX_FORCEINLINE void SetValue(uint8* p, bool byteMode, uint32 v) {
  if (byteMode)
    *p = uint8(v);
  else
    StoreLE32(p, v);
}

}  // namespace

// sharedCommands is only reset here, never freed, because instances borrow it from their
// definition.
void FreeFilterProgram(FilterProgram* program) {
  FreeBlock(program->commands);
  FreeBlock(program->globalBytes);
  FreeBlock(program->constBytes);
  *program = FilterProgram();
}

FilterVm::FilterVm() {}

FilterVm::~FilterVm() { FreeBlock(memory); }

// Allocated once and never cleared, so memory contents carry over from one run to the next.
void FilterVm::Init() {
  if (!memory) memory = static_cast<uint8*>(AllocOrDie(FilterMemorySize + 4));
}

// Only the part before the end of memory is copied. Example: address 0x3FFF0 with size 0x100
// copies 0x10 bytes. memmove is used because data may lie inside memory.
void FilterVm::LoadBlock(uint32 address, const uint8* data, uint32 size) {
  Init();
  if (size == 0 || address >= FilterMemorySize || data == memory + address) return;
  uint32 room = FilterMemorySize - address;
  memmove(memory + address, data, size < room ? size : room);
}

// Operand encoding, most significant bit first:
//
//   1 rrr                     register R[rrr]
//   00 <8 bits>               immediate byte (byte mode)
//   00 <number>               immediate 32-bit
//   01 0 rrr                  memory at R[rrr]
//   01 1 0 rrr <number>       memory at R[rrr] + base
//   01 1 1 <number>           memory at base
static void DecodeOperand(BitReader& in, bool byteMode, uint32* regs, VmOperand* op) {
  // Peek16 does not consume bits; each branch tests one more leading bit and then skips the prefix
  // it used. Example: 1 011 selects R3 and consumes 4 bits.
  uint32 v = in.Peek16();
  if (v & 0x8000) {
    op->type = VmOpRegister;
    op->data = (v >> 12) & 7;
    op->addr = &regs[op->data];
    in.SkipBits(4);
  } else if (!(v & 0x4000)) {
    op->type = VmOpImmediate;
    in.SkipBits(2);
    op->data = byteMode ? in.ReadBits(8) : in.ReadNumber();
  } else if (!(v & 0x2000)) {
    op->type = VmOpMemory;
    // After the 3-bit prefix 010, the next three bits are rrr.
    op->data = (v >> 10) & 7;
    op->addr = &regs[op->data];
    in.SkipBits(6);
  } else if (!(v & 0x1000)) {
    op->type = VmOpMemory;
    // After the 4-bit prefix 0110, the next three bits are rrr, and base follows them.
    op->data = (v >> 9) & 7;
    op->addr = &regs[op->data];
    in.SkipBits(7);
    op->base = in.ReadNumber();
  } else {
    op->type = VmOpMemory;
    // Run keeps regs[8] at zero, so the address is base alone.
    op->addr = &regs[8];  // always 0
    in.SkipBits(4);
    op->base = in.ReadNumber();
  }
}

// Program code: a checksum byte (XOR of all following bytes), then
//
//   1 bit         static data present
//   [number + 1]  static data byte count, then the bytes
//   commands      until the end of the code:
//     0ooo            opcode 0..7
//     1ooooo          opcode (value - 24), 8..39
//     [1 bit]         byte mode, for opcodes that have it
//     operands        as many as the opcode takes
void FilterVm::ParseProgram(const uint8* code, uint32 size, FilterProgram* program) {
  // The old commands and constants are freed so the same FilterProgram can be parsed again.
  // globalBytes is left as is.
  FreeBlock(program->commands);
  FreeBlock(program->constBytes);
  program->commands = nullptr;
  program->constBytes = nullptr;
  program->constSize = 0;

  // Code beyond kInputBufferSize bytes is not parsed, although the checksum below covers all size
  // bytes.
  uint32 loaded = size < kInputBufferSize ? size : kInputBufferSize;
  memcpy(parser.buffer, code, loaded);
  // Reads run at most kParseSlack bytes past the parse limit; make them
  // deterministic instead of seeing an earlier program's bytes.
  uint32 clear = kInputBufferSize - loaded < uint32(kParseSlack) ? kInputBufferSize - loaded
                                                                 : uint32(kParseSlack);
  memset(parser.buffer + loaded, 0, clear);
  parser.bytePos = 0;
  parser.bitPos = 0;
  // Parsing stops at the smaller of the loaded size and the buffer size less the slack. Even a
  // command started just before the limit finds its trailing bytes in the buffer.
  int32 limit = int32(loaded < kInputBufferSize - kParseSlack ? loaded
                                                              : kInputBufferSize - kParseSlack);

  // XOR of code[1..size-1] must equal code[0]. Example: {0x05, 0x01, 0x04} passes, since 1 ^ 4 =
  // 5. An empty or mismatching program gets only the final RET.
  uint8 xorSum = 0;
  for (uint32 i = 1; i < size; i++) xorSum ^= code[i];
  // Consumes the checksum byte in the parser.
  parser.SkipBits(8);

  CommandList list;
  if (size != 0 && xorSum == code[0]) {
    FilterKind kind = recognizeStandard ? RecognizeStandard(code, size) : FilterNone;
    if (kind != FilterNone) {
      VmCommand& c = list.Add();
      c.opcode = VmNative;
      c.op1.data = kind;
    } else {
      if (parser.ReadBits(1)) {
        // The count is stored minus one, so a stored 0 means one byte. The allocation is capped at
        // the bytes left before the limit.
        uint32 count = parser.ReadNumber() + 1;
        uint32 room = uint32(limit - parser.bytePos);
        if (parser.bytePos < limit && count > 0) {
          uint32 n = count < room ? count : room;
          program->constBytes = static_cast<uint8*>(AllocOrDie(n));
          // The last byte may start inside the slack; it is read all the same.
          while (program->constSize < n && parser.bytePos < limit)
            program->constBytes[program->constSize++] = uint8(parser.ReadBits(8));
        }
      }
      while (parser.bytePos < limit) {
        VmCommand& c = list.Add();
        uint32 v = parser.Peek16();
        if (!(v & 0x8000)) {
          // A leading 0 bit gives the 4-bit form, opcodes 0..7.
          c.opcode = v >> 12;
          parser.SkipBits(4);
        } else {
          // In the 6-bit form, v >> 10 is 32..63, so the opcode is 8..39. Example: 100000 gives
          // 32, which becomes 8 (JMP).
          c.opcode = (v >> 10) - 24;
          parser.SkipBits(6);
        }
        uint8 info = VmOpcodeInfo[c.opcode];
        if (info & VmByteModeBit) c.byteMode = parser.ReadBits(1) != 0;
        uint32 operands = info & 3;
        if (operands > 0) DecodeOperand(parser, c.byteMode, regs, &c.op1);
        if (operands > 1) DecodeOperand(parser, c.byteMode, regs, &c.op2);
        // Immediate jump targets are relative, in a compact form:
        //   0..7 -> +0..7, 8..15 -> -8..-1, 16..135 -> +8..127,
        //   136..255 -> -128..-9, 256.. -> absolute index (value - 256).
        if ((info & VmJumpBit) && c.op1.type == VmOpImmediate) {
          // Traces of the mapping: raw 10 gives -6, raw 20 gives +12, raw 140 gives -124, and raw
          // 300 gives absolute index 44. A relative target before index 0 wraps as uint32, so
          // jumping there ends the run in Interpret.
          int32 raw = int32(c.op1.data);
          if (raw >= 256) {
            c.op1.data = uint32(raw - 256);
          } else {
            int32 d = raw >= 136 ? raw - 264 : raw >= 16 ? raw - 8 : raw >= 8 ? raw - 16 : raw;
            c.op1.data = uint32(list.count - 1) + uint32(d);
          }
        }
      }
    }
  }
  // A default command is RET, so every program ends with one.
  list.Add();  // the final RET
  // Shrinks the array to its exact size before operand pointers are taken below; a later realloc
  // would leave them dangling.
  list.items = static_cast<VmCommand*>(ReallocOrDie(list.items, size_t(list.count) * sizeof(VmCommand)));
  for (int32 i = 0; i < list.count; i++) {
    VmCommand& c = list.items[i];
    // Immediates and absent operands point at their own data, so Interpret reads every operand
    // through addr without checking its type.
    if (!c.op1.addr) c.op1.addr = &c.op1.data;
    if (!c.op2.addr) c.op2.addr = &c.op2.data;
  }
  program->commands = list.items;
  program->commandCount = list.count;
}

void FilterVm::Run(FilterProgram* program) {
  Init();
  // R0..R6 come from the program. R7 starts at FilterMemorySize (an empty stack), and regs[8] is
  // the zero register used by fixed-address operands.
  memcpy(regs, program->startRegs, sizeof program->startRegs);
  uint32 g = program->globalSize < GlobalAreaSize ? program->globalSize : GlobalAreaSize;
  if (g) memcpy(memory + GlobalAreaStart, program->globalBytes, g);
  // Constants get only the room the globals leave. Example: globalSize 0x1F00 and constSize 0x200
  // copy 0x100 constant bytes.
  uint32 s = program->constSize < GlobalAreaSize - g ? program->constSize : GlobalAreaSize - g;
  if (s) memcpy(memory + GlobalAreaStart + g, program->constBytes, s);
  regs[7] = FilterMemorySize;
  regs[8] = 0;
  flags = 0;

  VmCommand* code = program->sharedCommands ? program->sharedCommands : program->commands;
  // Interpret reads instructionBudget, so it is swapped to the combined limit for this call and
  // restored afterwards.
  int32 limit = instructionBudget;
  if (entryBudget >= 0 && entryBudget < limit) limit = int32(entryBudget);
  bool finished = true;
  if (code && program->commandCount > 0) {
    int32 saved = instructionBudget;
    instructionBudget = limit;
    finished = limit > 0 && Interpret(code, program->commandCount);
    instructionBudget = saved;
    if (entryBudget >= 0) {
      // Example: limit 1000 with 400 steps left uses 600, so an entryBudget of 5000 becomes 4400.
      // An exhausted run is charged the whole limit.
      int64 used = budgetLeft_ > 0 ? limit - budgetLeft_ : limit;
      entryBudget = entryBudget > used ? entryBudget - used : 0;
    }
  }
  if (!finished) {
    // Out of instructions: every later run of this definition ends at once.
    code[0] = VmCommand();
    code[0].op1.addr = &code[0].op1.data;
    code[0].op2.addr = &code[0].op2.data;
  }

  // Both values are masked, and a range reaching the end of memory gives empty output. Example:
  // pos 0x3F000 with len 0x1000 reaches 0x40000, so both become 0.
  uint32 pos = LoadLE32(memory + GlobalAreaStart + kGlobalOutputAddress) & FilterMemoryMask;
  uint32 len = LoadLE32(memory + GlobalAreaStart + kGlobalBlockLength) & FilterMemoryMask;
  if (pos + len >= FilterMemorySize) pos = len = 0;
  program->outputPtr = memory + pos;
  program->outputSize = len;
}

// Runs `count` commands starting at index 0. False when the instruction
// budget ran out. Every memory access is masked into the filter memory.
bool FilterVm::Interpret(VmCommand* code, int32 count) {
  uint8* const mem = memory;
  // The budget drops once per command but is checked only at jumps, so code without jumps always
  // runs to its end.
  int32 budget = instructionBudget;
  uint32 ip = 0;
  uint32 target;
  for (;;) {
    if (VYX_UNLIKELY(ip >= uint32(count))) {
      budgetLeft_ = budget;
      return true;
    }
    VmCommand* cmd = code + ip;
    // A memory operand's address is its register (or the zero register) plus base, masked into
    // memory. Any other operand points straight at a register or at its own data.
    uint8* p1 = cmd->op1.type == VmOpMemory
                    ? mem + ((*cmd->op1.addr + cmd->op1.base) & FilterMemoryMask)
                    : reinterpret_cast<uint8*>(cmd->op1.addr);
    uint8* p2 = cmd->op2.type == VmOpMemory
                    ? mem + ((*cmd->op2.addr + cmd->op2.base) & FilterMemoryMask)
                    : reinterpret_cast<uint8*>(cmd->op2.addr);
    const bool bm = cmd->byteMode;
    uint32& sp = regs[7];

// The target is read as 32 bits through op1, so it can be an immediate index, a register value or
// a memory word.
#define VYX_JUMP_IF(cond)     \
  if (cond) {                 \
    target = LoadLE32(p1);    \
    goto jump;                \
  }                           \
  break

    switch (cmd->opcode) {
      case VmMov:
        SetValue(p1, bm, GetValue(p2, bm));
        break;
      case VmCmp: {
        uint32 a = GetValue(p1, bm);
        // CMP computes the flags of a subtraction but stores nothing.
        flags = FlagsAfterSub(a, a - GetValue(p2, bm));
        break;
      }
      case VmAdd: {
        uint32 a = GetValue(p1, bm), r = a + GetValue(p2, bm);
        flags = FlagsAfterAdd(a, r);
        SetValue(p1, bm, r);
        break;
      }
      case VmSub: {
        uint32 a = GetValue(p1, bm), r = a - GetValue(p2, bm);
        flags = FlagsAfterSub(a, r);
        SetValue(p1, bm, r);
        break;
      }
      case VmJz: VYX_JUMP_IF(flags & kZeroFlag);
      case VmJnz: VYX_JUMP_IF(!(flags & kZeroFlag));
      case VmInc: {
        uint32 r = GetValue(p1, bm) + 1;
        flags = LogicFlags(r);
        SetValue(p1, bm, r);
        break;
      }
      case VmDec: {
        uint32 r = GetValue(p1, bm) - 1;
        flags = LogicFlags(r);
        SetValue(p1, bm, r);
        break;
      }
      case VmJmp: VYX_JUMP_IF(true);
      case VmXor: {
        uint32 r = GetValue(p1, bm) ^ GetValue(p2, bm);
        flags = LogicFlags(r);
        SetValue(p1, bm, r);
        break;
      }
      case VmAnd: {
        uint32 r = GetValue(p1, bm) & GetValue(p2, bm);
        flags = LogicFlags(r);
        SetValue(p1, bm, r);
        break;
      }
      case VmOr: {
        uint32 r = GetValue(p1, bm) | GetValue(p2, bm);
        flags = LogicFlags(r);
        SetValue(p1, bm, r);
        break;
      }
      case VmTest:
        flags = LogicFlags(GetValue(p1, bm) & GetValue(p2, bm));
        break;
      case VmJs: VYX_JUMP_IF(flags & kSignFlag);
      case VmJns: VYX_JUMP_IF(!(flags & kSignFlag));
      case VmJb: VYX_JUMP_IF(flags & kCarryFlag);
      case VmJbe: VYX_JUMP_IF(flags & (kCarryFlag | kZeroFlag));
      case VmJa: VYX_JUMP_IF(!(flags & (kCarryFlag | kZeroFlag)));
      case VmJae: VYX_JUMP_IF(!(flags & kCarryFlag));
      case VmPush: {
        // PUSH always reads 32 bits, whatever the byte mode. The stack wraps within memory through
        // the mask.
        uint32 a = LoadLE32(p1);
        sp -= 4;
        StoreLE32(mem + (sp & FilterMemoryMask), a);
        break;
      }
      case VmPop:
        StoreLE32(p1, LoadLE32(mem + (sp & FilterMemoryMask)));
        sp += 4;
        break;
      case VmCall:
        target = LoadLE32(p1);
        sp -= 4;
        // The return address is the index of the next command.
        StoreLE32(mem + (sp & FilterMemoryMask), ip + 1);
        goto jump;
      case VmRet:
        // R7 at or above FilterMemorySize means the stack is empty (its initial value), so RET
        // ends the run.
        if (sp >= FilterMemorySize) {
          budgetLeft_ = budget;
          return true;
        }
        target = LoadLE32(mem + (sp & FilterMemoryMask));
        sp += 4;
        goto jump;
      case VmNot:
        SetValue(p1, bm, ~GetValue(p1, bm));
        break;
      case VmShl: {
        uint32 a = GetValue(p1, bm), b = GetValue(p2, bm);
        uint32 r = a << (b & 31);
        // Carry is the last bit shifted out. Example: a = 0x80000001, b = 1 gives r = 2 with carry
        // 1.
        flags = ((a << ((b - 1) & 31)) >> 31) | LogicFlags(r);
        SetValue(p1, bm, r);
        break;
      }
      case VmShr: {
        uint32 a = GetValue(p1, bm), b = GetValue(p2, bm);
        uint32 r = a >> (b & 31);
        // Carry is bit b-1 of a. Example: a = 3, b = 1 gives r = 1 with carry 1.
        flags = ((a >> ((b - 1) & 31)) & 1) | LogicFlags(r);
        SetValue(p1, bm, r);
        break;
      }
      case VmSar: {
        uint32 a = GetValue(p1, bm), b = GetValue(p2, bm);
        uint32 r = uint32(int32(a) >> (b & 31));
        flags = ((a >> ((b - 1) & 31)) & 1) | LogicFlags(r);
        SetValue(p1, bm, r);
        break;
      }
      case VmNeg: {
        uint32 r = 0 - GetValue(p1, bm);
        // Any nonzero result sets carry.
        flags = r == 0 ? kZeroFlag : (kCarryFlag | (r & kSignFlag));
        SetValue(p1, bm, r);
        break;
      }
      case VmPusha:
        // R0 goes to sp-4 and R7 (the old sp) to sp-32. Only then does sp drop by 32.
        for (uint32 i = 0; i < 8; i++)
          StoreLE32(mem + ((sp - 4 * (i + 1)) & FilterMemoryMask), regs[i]);
        sp -= 32;
        break;
      case VmPopa: {
        // The stack pointer is copied because the loop writes R7 first. R7 receives the old sp
        // that PUSHA stored, which undoes PUSHA's drop.
        uint32 t = sp;
        for (uint32 i = 0; i < 8; i++) regs[7 - i] = LoadLE32(mem + ((t + 4 * i) & FilterMemoryMask));
        break;
      }
      case VmPushf:
        sp -= 4;
        StoreLE32(mem + (sp & FilterMemoryMask), flags);
        break;
      case VmPopf:
        flags = LoadLE32(mem + (sp & FilterMemoryMask));
        sp += 4;
        break;
      case VmMovzx:
        // Zero-extends one byte of op2 into a 32-bit store.
        StoreLE32(p1, *p2);
        break;
      case VmMovsx:
        StoreLE32(p1, uint32(int32(int8(*p2))));
        break;
      case VmXchg: {
        uint32 a = GetValue(p1, bm);
        SetValue(p1, bm, GetValue(p2, bm));
        SetValue(p2, bm, a);
        break;
      }
      case VmMul:
        SetValue(p1, bm, GetValue(p1, bm) * GetValue(p2, bm));
        break;
      case VmDiv: {
        uint32 b = GetValue(p2, bm);
        // Division by zero leaves op1 unchanged.
        if (b) SetValue(p1, bm, GetValue(p1, bm) / b);
        break;
      }
      case VmAdc: {
        uint32 a = GetValue(p1, bm), carry = flags & kCarryFlag;
        uint32 r = a + GetValue(p2, bm) + carry;
        flags = r == 0 ? kZeroFlag
                       : (((r < a || (r == a && carry)) ? kCarryFlag : 0) | (r & kSignFlag));
        SetValue(p1, bm, r);
        break;
      }
      case VmSbb: {
        uint32 a = GetValue(p1, bm), carry = flags & kCarryFlag;
        uint32 r = a - GetValue(p2, bm) - carry;
        flags = r == 0 ? kZeroFlag
                       : (((r > a || (r == a && carry)) ? kCarryFlag : 0) | (r & kSignFlag));
        SetValue(p1, bm, r);
        break;
      }
      case VmNative:
        RunStandard(cmd->op1.data);
        break;
      // Opcodes above VmNative land here too.
      default:  // NOP and unknown opcodes
        break;
    }
#undef VYX_JUMP_IF
    ip++;
    budget--;
    continue;
  jump:
    // A target at or past count, including wrapped negative ones, ends the run as finished.
    if (target >= uint32(count)) {
      budgetLeft_ = budget;
      return true;
    }
    // Each jump costs one more step, and only here can the budget run out.
    if (--budget <= 0) {
      budgetLeft_ = 0;
      return false;
    }
    ip = target;
  }
}
