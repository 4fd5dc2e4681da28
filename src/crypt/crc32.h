// CRC-32 of the ISO-HDLC family (reflected, polynomial 0xEDB88320): archive
// headers, unpacked data, filter code and message texts are checked with it.
#pragma once

#include "base/base.h"

// Fills the lookup tables. Crc32Update does it itself on first use; the run
// also calls this at fixed points. Cheap when the tables are already filled.
void Crc32BuildTable();

// Feeds `size` bytes into the running value `crc` and returns the new value.
// No inversion on entry or exit, so pieces chain: start with 0xFFFFFFFF, feed
// every piece, invert the result once.
uint32 Crc32Update(uint32 crc, const void* data, size_t size);
