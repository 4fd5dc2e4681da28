// Fuzzes the filter machine: program parsing and interpretation, the built-in
// filters with arbitrary registers, and filter records run the way the flush
// runs them. Nothing may touch memory outside filter memory or run without
// end, whatever the input.
//
// Input: mode byte, then by mode (low two bits):
//   0  program: u16 code size, code, 7 x u32 start registers, block
//   1  built-in filter: kind byte, 7 x u32 registers, block
//   2  records: repeated { firstByte, u16 length, body, u16 block length };
//      block bytes are taken from the rest of the input, cyclically
// Mode bit 2 turns recognition of standard programs off. Runs get a budget
// of 200,000 steps instead of 25 million: running out is the same path, and
// endless loops would otherwise take most of the fuzzing time.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "unpack/filter_vm.h"
#include "unpack/filters.h"

namespace {

constexpr int32 kFuzzBudget = 200000;

struct Input {
  const uint8_t* p;
  size_t left;

  uint32_t Byte() { return left ? (left--, *p++) : 0; }
  uint32_t U16() { return Byte() | Byte() << 8; }
  uint32_t U32() { return U16() | U16() << 16; }
  const uint8_t* Take(size_t n, size_t* got) {
    *got = n < left ? n : left;
    const uint8_t* r = p;
    p += *got;
    left -= *got;
    return r;
  }
};

void RunProgram(Input& in, bool recognize) {
  static FilterVm vm;
  vm.recognizeStandard = recognize;
  vm.instructionBudget = kFuzzBudget;
  size_t codeSize;
  const uint8_t* code = in.Take(in.U16(), &codeSize);
  FilterProgram program;
  vm.ParseProgram(code, uint32_t(codeSize), &program);
  for (uint32_t i = 0; i < 7; i++) program.startRegs[i] = in.U32();
  size_t blockSize;
  const uint8_t* block = in.Take(in.left, &blockSize);
  vm.LoadBlock(0, block, uint32_t(blockSize));
  program.globalSize = GlobalHeaderSize;
  program.globalBytes = static_cast<uint8*>(AllocOrDie(GlobalHeaderSize));
  memset(program.globalBytes, 0, GlobalHeaderSize);
  StoreLE32(program.globalBytes + kGlobalBlockLength, uint32_t(blockSize));
  // Twice: the second run sees what the first left (a disabled definition,
  // immediates the program overwrote).
  for (int run = 0; run < 2; run++) {
    vm.Run(&program);
    if (program.outputSize) {
      volatile uint8_t sink = program.outputPtr[0] ^ program.outputPtr[program.outputSize - 1];
      (void)sink;
    }
  }
  FreeFilterProgram(&program);
}

void RunBuiltIn(Input& in) {
  static FilterVm vm;
  vm.Init();
  uint32_t kind = in.Byte() % 9;
  for (uint32_t i = 0; i < 7; i++) vm.regs[i] = in.U32();
  size_t blockSize;
  const uint8_t* block = in.Take(in.left, &blockSize);
  vm.LoadBlock(0, block, uint32_t(blockSize));
  vm.RunStandard(kind);
}

void RunRecords(Input& in, bool recognize) {
  FilterSet set;
  set.vm.recognizeStandard = recognize;
  set.vm.instructionBudget = kFuzzBudget;
  uint32_t writePos = 0, flushPos = 0;
  uint64_t written = 0;
  for (int records = 0; in.left && records < 64; records++) {
    uint32_t firstByte = in.Byte();
    size_t length;
    const uint8_t* body = in.Take(in.U16(), &length);
    uint32_t blockLength = in.U16();
    if (!set.AddFilter(firstByte, body, uint32_t(length), writePos, flushPos)) continue;
    writePos = (writePos + blockLength) & 0x3FFFFF;
    // Run every scheduled instance over a block made of input bytes.
    for (uint32_t i = 0; i < set.PendingCount(); i++) {
      FilterEntry* e = set.Pending(i);
      if (!e) continue;
      uint32_t size = e->blockSize < FilterMemorySize ? e->blockSize : FilterMemorySize;
      for (uint32_t pos = 0; pos < size && in.left; pos += uint32_t(in.left))
        set.vm.LoadBlock(pos, in.p, uint32_t(in.left < size - pos ? in.left : size - pos));
      uint32_t outSize;
      uint8_t* out = set.Execute(e, written, &outSize);
      written += outSize;
      if (outSize) {
        volatile uint8_t sink = out[outSize - 1];
        (void)sink;
      }
      set.DropPending(i);
    }
    flushPos = writePos;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input in{data, size};
  uint32_t mode = in.Byte();
  bool recognize = !(mode & 4);
  switch (mode & 3) {
    case 0:
      RunProgram(in, recognize);
      break;
    case 1:
      RunBuiltIn(in);
      break;
    default:
      RunRecords(in, recognize);
      break;
  }
  return 0;
}
