#include "pack/filter_programs.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "pack/filter_asm.h"

namespace {

// Scratch words in the global area behind the 64-byte header (the builder's
// records carry no user data, so nothing else lives there).
constexpr uint32_t kScratch = GlobalHeaderSize;

// |reg|, through the sign of the negation.
void Abs(FilterAssembler& a, uint32_t reg) {
  int done = a.NewLabel();
  a.Op(VmNeg, R(reg));
  a.Op(VmJns, a.To(done));
  a.Op(VmNeg, R(reg));
  a.Bind(done);
}

// X86Call / X86CallJump. R1 = pos (0 at start), R3 = 0x3C000, R4 = size,
// R6 = output position, R7 = 0x1000000 after the first shift (the stack is
// not used). Exits jump to R3, an index past every command.
void X86Program(FilterAssembler& a, bool jumpsToo) {
  int loop = a.NewLabel(), found = a.NewLabel(), small = a.NewLabel(), next = a.NewLabel();
  a.Op(VmCmp, R(4), R(3));  // blocks that reach the global area stay as they are
  a.Op(VmJae, R(3));
  a.Op(VmShl, R(7), Imm(6));  // 0x40000 << 6 = 1 << 24
  a.Op(VmMov, R(2), R(4));
  a.Op(VmSub, R(2), Imm(4));  // the last address field starts before size - 4
  a.Bind(loop);
  a.Op(VmCmp, R(1), R(2));
  a.Op(VmJns, R(3));
  a.Op(VmMovzx, R(5), Mem(1));
  a.Op(VmInc, R(1));
  a.OpB(VmCmp, R(5), Imm(0xE8));
  a.Op(VmJz, a.To(found));
  if (jumpsToo) {
    a.OpB(VmCmp, R(5), Imm(0xE9));
    a.Op(VmJz, a.To(found));
  }
  a.Op(VmJmp, a.To(loop));
  a.Bind(found);
  a.Op(VmMov, R(0), R(1));
  a.Op(VmAdd, R(0), R(6));  // offset = pos + output position
  a.Op(VmMov, R(5), Mem(1));
  a.Op(VmCmp, R(5), R(7));
  a.Op(VmJb, a.To(small));  // 0 <= addr < 2^24: absolute -> relative
  a.Op(VmAdd, R(5), R(0));
  a.Op(VmJa, a.To(next));   // no carry: addr >= 2^24, or addr + offset < 0
  a.Op(VmAdd, Mem(1), R(7));
  a.Op(VmJmp, a.To(next));
  a.Bind(small);
  a.Op(VmSub, Mem(1), R(0));
  a.Bind(next);
  a.Op(VmAdd, R(1), Imm(4));
  a.Op(VmJmp, a.To(loop));
}

// DeltaChannels. R0 channels, R1 src (0), R2 = 2 * size, R4 size, R5 the
// output start of the current channel (size + c), R6 dst, R7 running value.
// Channels are decoded while source bytes remain.
void DeltaProgram(FilterAssembler& a) {
  int chan = a.NewLabel(), loop = a.NewLabel();
  a.Op(VmMov, Mem(3, kGlobalOutputAddress), R(4));
  a.Bind(chan);
  a.Op(VmMov, R(6), R(5));
  a.Op(VmSub, R(7), R(7));
  a.Bind(loop);
  a.OpB(VmSub, R(7), Mem(1));
  a.OpB(VmMov, Mem(6), R(7));
  a.Op(VmInc, R(1));
  a.Op(VmAdd, R(6), R(0));
  a.Op(VmCmp, R(6), R(2));
  a.Op(VmJb, a.To(loop));
  a.Op(VmInc, R(5));
  a.Op(VmCmp, R(1), R(4));
  a.Op(VmJb, a.To(chan));
  a.Op(VmRet);
}

// RgbImage. R0 address of the byte one row up, R1 prev, R5 src, R6 dst;
// R2, R4, R7 temporaries. Scratch: +0 end of output (2 * size), +4 size + 3
// (the first address with a row above), +8 start of the channel.
void RgbProgram(FilterAssembler& a) {
  const uint32_t kEnd = kScratch, kFirstUp = kScratch + 4, kChan = kScratch + 8;
  int chan = a.NewLabel(), loop = a.NewLabel(), notA = a.NewLabel(), useUl = a.NewLabel(),
      store = a.NewLabel(), nextChan = a.NewLabel(), green = a.NewLabel();
  a.Op(VmMov, Mem(3, kGlobalOutputAddress), R(4));
  a.Op(VmMov, R(2), R(4));
  a.Op(VmAdd, R(2), R(4));
  a.Op(VmCmp, R(2), R(3));  // size >= 0x1E000: leave the block alone
  a.Op(VmJae, R(3));
  a.Op(VmMov, Mem(3, kEnd), R(2));
  a.Op(VmAdd, R(4), Imm(3));
  a.Op(VmMov, Mem(3, kFirstUp), R(4));
  a.Op(VmSub, R(5), R(5));
  a.Op(VmMov, R(6), Mem(3, 0x10));  // scheduled R4: size
  a.Bind(chan);
  a.Op(VmMov, Mem(3, kChan), R(6));
  a.Op(VmMov, R(0), R(6));
  a.Op(VmSub, R(0), Mem(3));  // scheduled R0: row bytes + 3
  a.Op(VmAdd, R(0), Imm(3));
  a.Op(VmSub, R(1), R(1));
  a.Op(VmCmp, R(6), Mem(3, kEnd));
  a.Op(VmJae, a.To(nextChan));
  a.Bind(loop);
  a.Op(VmCmp, R(0), Mem(3, kFirstUp));
  a.Op(VmJs, a.To(store));  // no row above yet: predict the previous byte
  a.Op(VmMovzx, R(7), Mem(0, uint32_t(-3)));  // upper left
  a.Op(VmMovzx, R(2), Mem(0));                // upper
  a.Op(VmSub, R(2), R(7));                    // upper - upperLeft
  a.Op(VmMov, R(4), R(1));
  a.Op(VmSub, R(4), R(7));                    // prev - upperLeft
  a.Op(VmMov, R(7), R(2));
  a.Op(VmAdd, R(7), R(4));                    // prev + upper - 2 upperLeft
  Abs(a, 2);  // distance of the estimate to prev
  Abs(a, 4);  // ... to upper
  Abs(a, 7);  // ... to upper left
  a.Op(VmCmp, R(2), R(4));
  a.Op(VmJa, a.To(notA));
  a.Op(VmCmp, R(2), R(7));
  a.Op(VmJbe, a.To(store));
  a.Bind(notA);
  a.Op(VmCmp, R(4), R(7));
  a.Op(VmJa, a.To(useUl));
  a.Op(VmMovzx, R(1), Mem(0));
  a.Op(VmJmp, a.To(store));
  a.Bind(useUl);
  a.Op(VmMovzx, R(1), Mem(0, uint32_t(-3)));
  a.Bind(store);
  a.OpB(VmSub, R(1), Mem(5));
  a.OpB(VmMov, Mem(6), R(1));
  a.Op(VmInc, R(5));
  a.Op(VmAdd, R(6), Imm(3));
  a.Op(VmAdd, R(0), Imm(3));
  a.Op(VmCmp, R(6), Mem(3, kEnd));
  a.Op(VmJb, a.To(loop));
  a.Bind(nextChan);
  a.Op(VmMov, R(6), Mem(3, kChan));
  a.Op(VmInc, R(6));
  a.Op(VmCmp, R(6), Mem(3, kFirstUp));
  a.Op(VmJb, a.To(chan));
  // Add green back to red and blue, triple by triple from the first red byte.
  a.Op(VmMov, R(6), Mem(3, 0x10));
  a.Op(VmAdd, R(6), Mem(3, 4));  // scheduled R1: first red byte
  a.Op(VmMov, R(2), Mem(3, kEnd));
  a.Op(VmSub, R(2), Imm(2));
  a.Bind(green);
  a.Op(VmCmp, R(6), R(2));
  a.Op(VmJae, R(3));
  a.OpB(VmAdd, Mem(6), Mem(6, 1));
  a.OpB(VmAdd, Mem(6, 2), Mem(6, 1));
  a.Op(VmAdd, R(6), Imm(3));
  a.Op(VmJmp, a.To(green));
}

// AudioPredict. R0 channels, R1 dst, R4 src, R2 d = 8 * signed source
// byte, R3 the scratch base S = 0x3C040, R5 record pointer, R6/R7
// temporaries. Per-channel state, cleared at each channel start:
//
//   S+0 prevByte   S+4 prevDelta   S+8 count   S+12 start of the channel
//   S+16 + 16 j    record j = 0..3: d_j, k_j, sum |d - d_j|, sum |d + d_j|
//   S+80 end of output (2 * size)  S+84 size   (kept)
//
// Record 0 holds d_0 = k_0 = 0: its first sum is the error of keeping the
// weights, its second an equal copy that never wins the strict minimum, so
// one loop serves all seven sums and the prediction.
void AudioProgram(FilterAssembler& a) {
  const uint32_t kPrevDelta = 4, kCount = 8, kChan = 12, kRec = 16, kEnd = 80, kSize = 84;
  const uint32_t kRecEnd = 0x90;  // low byte of S + 80
  int chan = a.NewLabel(), clear = a.NewLabel(), loop = a.NewLabel(), rec = a.NewLabel(),
      minLoop = a.NewLabel(), notLess1 = a.NewLabel(), notLess2 = a.NewLabel(),
      increase = a.NewLabel(), adapted = a.NewLabel();
  a.Op(VmMov, Mem(3, kGlobalOutputAddress), R(4));
  a.Op(VmMov, R(1), R(4));
  a.Op(VmAdd, R(4), R(4));
  a.Op(VmCmp, R(4), R(3));  // size >= 0x1E000: leave the block alone
  a.Op(VmJae, R(3));
  a.Op(VmAdd, R(3), Imm(kScratch));
  a.Op(VmMov, Mem(3, kSize), R(1));
  a.Op(VmMov, Mem(3, kEnd), R(4));
  a.Op(VmSub, R(4), R(4));
  a.Bind(chan);
  a.Op(VmMov, R(5), R(3));
  a.Op(VmSub, R(6), R(6));
  a.Bind(clear);
  a.Op(VmMov, Mem(5), R(6));
  a.Op(VmAdd, R(5), Imm(4));
  a.OpB(VmCmp, R(5), Imm(kRecEnd));
  a.Op(VmJnz, a.To(clear));
  a.Op(VmMov, Mem(3, kChan), R(1));

  a.Bind(loop);
  // d3 = d2; d2 = prevDelta - d1; d1 = prevDelta
  a.Op(VmMov, R(6), Mem(3, kRec + 32));
  a.Op(VmMov, Mem(3, kRec + 48), R(6));
  a.Op(VmMov, R(6), Mem(3, kPrevDelta));
  a.Op(VmMov, R(7), R(6));
  a.Op(VmSub, R(7), Mem(3, kRec + 16));
  a.Op(VmMov, Mem(3, kRec + 32), R(7));
  a.Op(VmMov, Mem(3, kRec + 16), R(6));
  a.Op(VmMovsx, R(2), Mem(4));
  a.Op(VmShl, R(2), Imm(3));
  a.Op(VmMov, R(7), Mem(3));
  a.Op(VmShl, R(7), Imm(3));  // 8 prevByte + sum of k_j d_j
  a.Op(VmMov, R(5), R(3));
  a.Op(VmAdd, R(5), Imm(kRec));
  a.Bind(rec);
  a.Op(VmMov, R(6), Mem(5));
  a.Op(VmMul, R(6), Mem(5, 4));
  a.Op(VmAdd, R(7), R(6));
  a.Op(VmMov, R(6), R(2));
  a.Op(VmSub, R(6), Mem(5));
  Abs(a, 6);
  a.Op(VmAdd, Mem(5, 8), R(6));
  a.Op(VmMov, R(6), R(2));
  a.Op(VmAdd, R(6), Mem(5));
  Abs(a, 6);
  a.Op(VmAdd, Mem(5, 12), R(6));
  a.Op(VmAdd, R(5), Imm(16));
  a.OpB(VmCmp, R(5), Imm(kRecEnd));
  a.Op(VmJnz, a.To(rec));
  a.Op(VmShr, R(7), Imm(3));
  a.OpB(VmSub, R(7), Mem(4));  // out = predicted - cur
  a.OpB(VmMov, Mem(1), R(7));
  a.Op(VmMovzx, R(7), R(7));
  a.Op(VmMov, R(6), R(7));
  a.Op(VmSub, R(6), Mem(3));
  a.Op(VmMovsx, R(6), R(6));  // prevDelta = (int8)(out - prevByte)
  a.Op(VmMov, Mem(3, kPrevDelta), R(6));
  a.Op(VmMov, Mem(3), R(7));
  // Every 32 bytes: step the weight whose error sum was least, clearing the
  // sums on the way. The scan runs backwards from the record loop's end and
  // takes equal sums too, so the first of equal sums wins. R7 = least sum,
  // R6 = its record (+1 for |d + d_j|).
  a.Op(VmTest, Mem(3, kCount), Imm(31));
  a.Op(VmJnz, a.To(adapted));
  a.Op(VmMov, R(7), Imm(0xFFFFFFFF));
  a.Bind(minLoop);
  a.Op(VmSub, R(5), Imm(16));
  a.Op(VmMov, R(2), Mem(5, 12));
  a.Op(VmCmp, R(2), R(7));
  a.Op(VmJa, a.To(notLess1));
  a.Op(VmMov, R(7), R(2));
  a.Op(VmMov, R(6), R(5));
  a.Op(VmInc, R(6));
  a.Bind(notLess1);
  a.Op(VmMov, R(2), Mem(5, 8));
  a.Op(VmCmp, R(2), R(7));
  a.Op(VmJa, a.To(notLess2));
  a.Op(VmMov, R(7), R(2));
  a.Op(VmMov, R(6), R(5));
  a.Bind(notLess2);
  a.Op(VmSub, R(2), R(2));
  a.Op(VmMov, Mem(5, 8), R(2));
  a.Op(VmMov, Mem(5, 12), R(2));
  a.OpB(VmCmp, R(5), Imm(kRecEnd - 64));
  a.Op(VmJnz, a.To(minLoop));
  a.OpB(VmCmp, R(6), Imm(kRecEnd - 64));
  a.Op(VmJz, a.To(adapted));  // record 0: keep the weights
  a.Op(VmTest, R(6), Imm(1));
  a.Op(VmJnz, a.To(increase));  // the sum of |d + d_j| asks for a larger k_j
  a.Op(VmCmp, Mem(6, 4), Imm(uint32_t(-16)));
  a.Op(VmJs, a.To(adapted));
  a.Op(VmDec, Mem(6, 4));
  a.Op(VmJmp, a.To(adapted));
  a.Bind(increase);
  a.Op(VmCmp, Mem(6, 3), Imm(16));
  a.Op(VmJns, a.To(adapted));
  a.Op(VmInc, Mem(6, 3));
  a.Bind(adapted);
  a.Op(VmInc, Mem(3, kCount));
  a.Op(VmInc, R(4));
  a.Op(VmAdd, R(1), R(0));
  a.Op(VmCmp, R(1), Mem(3, kEnd));
  a.Op(VmJb, a.To(loop));
  a.Op(VmMov, R(1), Mem(3, kChan));
  a.Op(VmInc, R(1));
  a.Op(VmCmp, R(4), Mem(3, kSize));
  a.Op(VmJb, a.To(chan));
  a.Op(VmRet);
}

struct Target {
  size_t length;
  uint32_t crc;
};

bool Describe(FilterKind kind, FilterAssembler* a, Target* t) {
  switch (kind) {
    case X86Call:
      X86Program(*a, false);
      *t = {53, 0xAD576887};
      return true;
    case X86CallJump:
      X86Program(*a, true);
      *t = {57, 0x3CD7E57E};
      return true;
    case DeltaChannels:
      DeltaProgram(*a);
      *t = {29, 0x0E06077D};
      return true;
    case RgbImage:
      RgbProgram(*a);
      *t = {149, 0x1C2C5DC8};
      return true;
    case AudioPredict:
      AudioProgram(*a);
      *t = {216, 0xBC85E701};
      return true;
    default:
      return false;
  }
}

}  // namespace

std::vector<uint8_t> FilterProgramSource(FilterKind kind, size_t* bitCount) {
  FilterAssembler a;
  Target t;
  if (!Describe(kind, &a, &t)) return {};
  return a.Assemble(bitCount);
}

const std::vector<uint8_t>& FilterProgramCode(FilterKind kind) {
  static std::vector<uint8_t> codes[8];
  static std::once_flag once;
  std::call_once(once, [] {
    for (uint32_t k = 1; k < 8; k++) {
      FilterAssembler a;
      Target t;
      if (!Describe(FilterKind(k), &a, &t)) continue;
      size_t bits = 0;
      std::vector<uint8_t> code = a.Assemble(&bits);
      if (!ForceProgramCrc(&code, bits, t.length, t.crc)) {
        // A program change made it too long: a builder bug, never data.
        fprintf(stderr, "filter program %u does not fit %zu bytes (%zu bits)\n", k, t.length, bits);
        abort();
      }
      codes[k] = code;
    }
  });
  static const std::vector<uint8_t> none;
  return kind < 8 ? codes[kind] : none;
}
