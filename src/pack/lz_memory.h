// Zeroed memory for the LZ encoder's big tables and history buffer.
//
// Match finders touch their tables at random; with 4 KiB pages much of the
// time goes to TLB misses (and, under virtualisation, to nested page walks),
// so large blocks ask for transparent huge pages where the system has them.
// Blocks come straight from the kernel as untouched zero pages: a short
// stream pays only for what it touches.
#pragma once

#include <cstddef>

void* AllocateZeroedPages(size_t bytes);  // never null (out of memory ends the run)
void FreeZeroedPages(void* block, size_t bytes);
