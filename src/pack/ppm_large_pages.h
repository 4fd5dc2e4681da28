// Backs context-model arenas with transparent huge pages where the system
// offers them (Linux). The model's accesses are spread over the whole arena,
// so with 4 KiB pages a large part of its time goes to TLB misses.
#pragma once

// Installs the allocator for every PpmArena of the process (builder and the
// decoder's round-trip checks). Call before any arena is started.
void InstallPpmLargePageAllocator();
