#include "pack/ppm_large_pages.h"

#include "unpack/ppm_arena.h"

namespace {

// The arena's default is the same now; installing it states the intent.
const PpmBlockAllocator kLargePages = {AllocLargeOrDie, FreeLargeBlock};

}  // namespace

void InstallPpmLargePageAllocator() { SetPpmBlockAllocator(&kLargePages); }
