#include "unpack/filters.h"

FilterSet::FilterSet() {}

FilterSet::~FilterSet() {
  Clear();
  FreeBlock(filters);
  FreeBlock(pendingFilters);
  FreeBlock(lastBlockLengths);
}

void FilterSet::Clear() { currentFilter = 0; }

bool FilterSet::AddFilter(uint32, const uint8*, uint32, uint32, uint32) { return false; }

void FilterSet::DropPending(uint32) {}

uint8* FilterSet::Execute(FilterEntry* entry, uint64, uint32* outputSize) {
  vm.Run(&entry->program);
  *outputSize = entry->program.outputSize;
  return entry->program.outputPtr;
}
