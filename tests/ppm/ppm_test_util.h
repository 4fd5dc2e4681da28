// Shared helpers of the context-model tests: a memory pipe for the decoder,
// and sample data.
#pragma once

#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "common/random.h"
#include "unpack/packed_io.h"

namespace ppm_test {

// Packed bytes from memory, handed out in pieces of at most chunk bytes (a
// short read, as at a volume boundary); unpacked output is collected.
class MemoryPackedIo : public PackedIo {
 public:
  explicit MemoryPackedIo(std::vector<uint8_t> data, uint32_t chunk = 0x8000)
      : data(std::move(data)), chunk(chunk) {}
  int32 ReadPacked(uint8* buffer, uint32 count) override {
    size_t n = std::min<size_t>({count, chunk, data.size() - pos});
    memcpy(buffer, data.data() + pos, n);
    pos += n;
    return int32(n);
  }
  void WriteUnpacked(const uint8* p, uint32 size) override { out.insert(out.end(), p, p + size); }

  std::vector<uint8_t> data;
  uint32_t chunk;
  size_t pos = 0;
  std::vector<uint8_t> out;
};

// Text-like data: words from a small vocabulary with punctuation and lines,
// so that the model sees long contexts and many repeats.
inline std::vector<uint8_t> SampleText(size_t size, uint32_t seed) {
  static const char* const kWords[] = {
      "the",     "model",   "context", "of",       "symbol", "arena",  "and",   "a",
      "decoder", "escape",  "order",   "frequency", "unit",  "block",  "to",    "in",
      "state",   "suffix",  "range",   "text",     "is",     "with",   "every", "byte",
      "memory",  "restart", "compressor", "table", "when",   "that",   "it",    "for"};
  std::mt19937 rng(seed);
  std::vector<uint8_t> out;
  out.reserve(size + 16);
  while (out.size() < size) {
    const char* w = kWords[rng() % (sizeof kWords / sizeof *kWords)];
    out.insert(out.end(), w, w + strlen(w));
    uint32_t r = rng() % 20;
    out.push_back(r == 0 ? '\n' : r == 1 ? ',' : r == 2 ? '.' : ' ');
  }
  out.resize(size);
  return out;
}

inline std::vector<uint8_t> RandomBytes(size_t size, uint32_t seed) {
  std::mt19937 rng(seed);
  return testkit::RandomBytes(rng, size);
}

}  // namespace ppm_test
