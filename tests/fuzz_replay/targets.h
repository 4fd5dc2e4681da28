// The fuzz entry points replayed by the test; each fuzz source is compiled into
// the replay binary with LLVMFuzzerTestOneInput renamed to <name>_Run.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <vector>

struct FuzzTarget {
  const char* name;
  int (*run)(const uint8_t* data, size_t size);
};

std::vector<FuzzTarget> AllFuzzTargets();
