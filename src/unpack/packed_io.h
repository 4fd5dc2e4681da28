// The decoder's only connection to the outside: packed bytes in, unpacked
// bytes out. The extraction pipeline implements it; tests and the builder's
// round-trip checks implement it over memory.
#pragma once

#include "base/base.h"

class PackedIo {
 public:
  // Places at most count bytes (count a multiple of 16) into buffer. Returns the
  // number placed, 0 when the packed data is exhausted, -1 on failure.
  virtual int32 ReadPacked(uint8* buffer, uint32 count) = 0;
  // Accepts the next size unpacked bytes, in order.
  virtual void WriteUnpacked(const uint8* data, uint32 size) = 0;

 protected:
  ~PackedIo() = default;
};
