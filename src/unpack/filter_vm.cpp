#include "unpack/filter_vm.h"

void FreeFilterProgram(FilterProgram* program) {
  FreeBlock(program->commands);
  FreeBlock(program->globalBytes);
  FreeBlock(program->constBytes);
  *program = FilterProgram();
}

FilterVm::FilterVm() {}

FilterVm::~FilterVm() { FreeBlock(memory); }

void FilterVm::Init() {
  if (!memory) memory = static_cast<uint8*>(AllocOrDie(FilterMemorySize + 4));
}

void FilterVm::LoadBlock(uint32 address, const uint8* data, uint32 size) {
  Init();
  if (address >= FilterMemorySize || data == memory + address) return;
  uint32 room = FilterMemorySize - address;
  memmove(memory + address, data, size < room ? size : room);
}

void FilterVm::ParseProgram(const uint8*, uint32, FilterProgram* program) {
  program->commands = static_cast<VmCommand*>(AllocOrDie(sizeof(VmCommand)));
  program->commands[0] = VmCommand();
  program->commandCount = 1;
}

void FilterVm::Run(FilterProgram* program) {
  program->outputPtr = memory;
  program->outputSize = 0;
}

FilterKind FilterVm::RecognizeStandard(const uint8*, uint32) { return FilterNone; }

void FilterVm::RunStandard(uint32) {}

bool FilterVm::Interpret(VmCommand*, int32) { return true; }
