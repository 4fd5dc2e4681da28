/*
 * Turns a list of commands and labels into the filter machine's bit-packed program, and can force
 * a finished program's CRC-32 to a chosen value. Op and OpB record commands, NewLabel and Bind
 * name command indices, and Assemble turns label operands into relative or absolute jump
 * immediates only while encoding, so a label may be bound after the jumps that use it.
 * ForceProgramCrc works on assembled code and uses the bit count from Assemble to know which
 * trailing bits are free.
 */
#include "pack/filter_asm.h"

#include <algorithm>
#include <cassert>

#include "crypt/crc32.h"
#include "pack/bit_writer.h"

// Label ids are indices into labels; a new one stays -1 until Bind.
int FilterAssembler::NewLabel() {
  labels.push_back(-1);
  return int(labels.size() - 1);
}

// Binds to the index the next added command will get; binding again moves the label.
void FilterAssembler::Bind(int label) { labels[size_t(label)] = int(commands.size()); }

void FilterAssembler::Op(VmOpcode op, AsmOperand a, AsmOperand b) {
  assert(op < VmNative);
  commands.push_back({op, false, a, b});
}

void FilterAssembler::OpB(VmOpcode op, AsmOperand a, AsmOperand b) {
  assert(op < VmNative && (VmOpcodeInfo[op] & VmByteModeBit));
  commands.push_back({op, true, a, b});
}

namespace {

// The shortest raw immediate that makes command `from` jump to `to`.
uint32_t JumpImmediate(int from, int to) {
  // Example: a jump at command 10 to command 3 gives d = -7 and immediate 9; a jump from command 0
  // to 200 is beyond +127 and becomes 456, the absolute form.
  int d = to - from;
  if (d >= 0 && d <= 7) return uint32_t(d);
  if (d >= -8 && d <= -1) return uint32_t(d + 16);
  if (d >= 8 && d <= 127) return uint32_t(d + 8);
  if (d >= -128 && d <= -9) return uint32_t(d + 264);
  return uint32_t(to) + 256;
}

void PutOperand(BitWriter& w, const AsmOperand& op, bool byteMode, uint32_t labelValue) {
  switch (op.kind) {
    case AsmOperand::kNone:
      assert(!"missing operand");
      break;
    case AsmOperand::kReg:
      w.Put(8 | (op.reg & 7), 4);
      break;
    case AsmOperand::kImm:
    case AsmOperand::kLabel: {
      // Label operands use the jump immediate Assemble computed; in byte mode only its low eight
      // bits go out.
      uint32_t v = op.kind == AsmOperand::kLabel ? labelValue : op.value;
      w.Put(0, 2);
      if (byteMode)
        w.Put(v & 0xFF, 8);
      else
        w.PutNumber(v);
      break;
    }
    case AsmOperand::kMem:
      w.Put(0x10 | (op.reg & 7), 6);  // 01 0 rrr
      break;
    case AsmOperand::kMemBase:
      w.Put(0x30 | (op.reg & 7), 7);  // 01 1 0 rrr
      w.PutNumber(op.value);
      break;
    case AsmOperand::kMemAbs:
      w.Put(0x7, 4);  // 01 1 1
      w.PutNumber(op.value);
      break;
  }
}

}  // namespace

std::vector<uint8_t> FilterAssembler::Assemble(size_t* bitCount) const {
  std::vector<uint8_t> out;
  BitWriter w(&out);
  // The checksum byte starts as zero and is replaced at the end, once every byte it covers exists.
  w.Put(0, 8);  // checksum, filled in below
  if (staticData.empty()) {
    w.Put(0, 1);
  } else {
    w.Put(1, 1);
    // The count is stored minus one, because a present block has at least one byte.
    w.PutNumber(uint32_t(staticData.size() - 1));
    for (uint8_t b : staticData) w.Put(b, 8);
  }
  for (size_t i = 0; i < commands.size(); i++) {
    const Command& c = commands[i];
    // Opcodes 0..7 take four bits; higher ones take six bits holding op + 24, so opcode 8 is
    // 100000 and opcode 39 is 111111.
    if (c.op < 8)
      w.Put(c.op, 4);
    else
      w.Put(c.op + 24, 6);
    uint8_t info = VmOpcodeInfo[c.op];
    if (info & VmByteModeBit) w.Put(c.byteMode ? 1 : 0, 1);
    uint32_t labelValue = 0;
    // Only the first operand may be a label, and only on jump opcodes.
    if (c.a.kind == AsmOperand::kLabel) {
      assert(info & VmJumpBit);
      int target = labels[c.a.value];
      assert(target >= 0 && "unbound label");
      labelValue = JumpImmediate(int(i), target);
    }
    // The low two bits of the opcode info give the operand count.
    uint32_t operands = info & 3;
    if (operands > 0) PutOperand(w, c.a, c.byteMode, labelValue);
    if (operands > 1) PutOperand(w, c.b, c.byteMode, 0);
  }
  // Taken before padding, so it marks where ForceProgramCrc may start changing bits.
  if (bitCount) *bitCount = size_t(w.BitCount());
  w.AlignToByte();
  uint8_t sum = 0;
  for (size_t i = 1; i < out.size(); i++) sum ^= out[i];
  out[0] = sum;
  return out;
}

namespace {

uint32_t CodeCrc(const std::vector<uint8_t>& code) {
  return Crc32Update(0xFFFFFFFF, code.data(), code.size()) ^ 0xFFFFFFFF;
}

// Bits are numbered most significant first, as BitWriter writes them. Flipping the same bit in
// byte 0 keeps the XOR checksum valid.
void FlipBit(std::vector<uint8_t>* code, size_t bit) {
  uint8_t mask = uint8_t(0x80 >> (bit & 7));
  (*code)[bit / 8] ^= mask;
  (*code)[0] ^= mask;  // the checksum follows every byte after it
}

}  // namespace

bool ForceProgramCrc(std::vector<uint8_t>* code, size_t usedBits, size_t length, uint32_t crc) {
  // At least 32 free bits are needed for the 32 CRC bits, and the code must not already be longer
  // than the target length.
  if (length * 8 < usedBits + 32 || code->size() > length) return false;
  // The padding and free bits are zeroed first, so the result depends only on the used bits and
  // the wanted crc.
  code->resize(length, 0);
  // Clear the free bits, then make the checksum right.
  for (size_t bit = usedBits; bit < length * 8; bit++)
    (*code)[bit / 8] &= uint8_t(~(0x80 >> (bit & 7)));
  uint8_t sum = 0;
  for (size_t i = 1; i < length; i++) sum ^= (*code)[i];
  (*code)[0] = sum;

  // For equal-length messages CRC(m ^ e) = CRC(m) ^ L(e) with L linear, so
  // each free bit contributes a fixed column; flipping a bit also flips the
  // same bit of the checksum byte, which keeps the checksum valid.
  const uint32_t base = CodeCrc(*code);
  struct Column {
    uint32_t effect;
    std::vector<size_t> bits;  // free bits whose flips combine to this effect
  };
  // pivots[k] holds a reduced column whose highest set effect bit is k.
  std::vector<Column> pivots(32);
  std::vector<bool> havePivot(32, false);
  // Each free bit's effect is measured by flipping it, taking the CRC difference from base and
  // flipping it back.
  for (size_t bit = usedBits; bit < length * 8; bit++) {
    FlipBit(code, bit);
    Column col{CodeCrc(*code) ^ base, {bit}};
    FlipBit(code, bit);
    // Gaussian elimination: reduce by the existing pivots, highest bit first.
    for (int k = 31; k >= 0 && col.effect; k--) {
      if (!(col.effect >> k & 1)) continue;
      if (!havePivot[size_t(k)]) {
        pivots[size_t(k)] = col;
        havePivot[size_t(k)] = true;
        col.effect = 0;
        break;
      }
      col.effect ^= pivots[size_t(k)].effect;
      // Combining two columns combines their bit sets, and a bit used twice cancels, hence the
      // symmetric difference.
      for (size_t b : pivots[size_t(k)].bits) {
        // Symmetric difference of the bit sets.
        auto it = std::find(col.bits.begin(), col.bits.end(), b);
        if (it != col.bits.end())
          col.bits.erase(it);
        else
          col.bits.push_back(b);
      }
    }
  }
  // need is the CRC change still to make; clearing its bits from the top with the pivots collects
  // the bits to flip.
  uint32_t need = base ^ crc;
  std::vector<size_t> flips;
  for (int k = 31; k >= 0; k--) {
    if (!(need >> k & 1)) continue;
    // With no pivot for a bit that must change, the free bits cannot reach this CRC.
    if (!havePivot[size_t(k)]) return false;
    need ^= pivots[size_t(k)].effect;
    for (size_t b : pivots[size_t(k)].bits) flips.push_back(b);
  }
  // A bit listed twice is flipped twice and so cancels, as the sum over GF(2) requires; the CRC is
  // then recomputed to confirm the result.
  for (size_t b : flips) FlipBit(code, b);
  return CodeCrc(*code) == crc;
}
