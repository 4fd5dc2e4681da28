// Helpers for the filter tests: running a program over a block the way the
// flush does.
#pragma once

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <random>
#include <vector>

#include "common/random.h"
#include "pack/filter_asm.h"
#include "unpack/filter_vm.h"

namespace filter_test {

// Runs `program` over `block` as an instance with the given start registers
// (R0..R6) and the global header the record would give it. Filter memory is
// filled with `fill` first so a program that reads bytes it did not set shows.
struct RunResult {
  std::vector<uint8_t> output;
  uint32_t outputPos = 0;
};

inline RunResult RunOnBlock(FilterVm& vm, FilterProgram* program, const std::vector<uint8_t>& block,
                            const uint32_t regs[7], uint8_t fill = 0xA5) {
  vm.Init();
  memset(vm.memory, fill, FilterMemorySize + 4);
  vm.LoadBlock(0, block.data(), uint32_t(block.size()));
  memcpy(program->startRegs, regs, 7 * sizeof(uint32_t));
  FreeBlock(program->globalBytes);
  program->globalSize = GlobalHeaderSize;
  program->globalBytes = static_cast<uint8*>(AllocOrDie(GlobalHeaderSize));
  memset(program->globalBytes, 0, GlobalHeaderSize);
  for (int i = 0; i < 7; i++) StoreLE32(program->globalBytes + 4 * i, regs[i]);
  StoreLE32(program->globalBytes + kGlobalBlockLength, uint32_t(block.size()));
  vm.Run(program);
  RunResult r;
  r.output.assign(program->outputPtr, program->outputPtr + program->outputSize);
  r.outputPos = uint32_t(program->outputPtr - vm.memory);
  return r;
}

// Parses `code` and runs it once over `block`.
inline RunResult RunCode(FilterVm& vm, const std::vector<uint8_t>& code,
                         const std::vector<uint8_t>& block, const uint32_t regs[7]) {
  FilterProgram program;
  vm.ParseProgram(code.data(), uint32_t(code.size()), &program);
  RunResult r = RunOnBlock(vm, &program, block, regs);
  FreeFilterProgram(&program);
  return r;
}

// Default start registers of an instance for a block of `size` bytes.
struct StartRegs {
  uint32_t r[7] = {0, 0, 0, GlobalAreaStart, 0, 0, 0};
  explicit StartRegs(uint32_t size) { r[4] = size; }
};

}  // namespace filter_test
