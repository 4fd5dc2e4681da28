// Round trips of method-29 streams through the real decoder.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/random.h"
#include "pack/method29.h"

namespace lzenc_test {

struct PackedEntry {
  Method29Entry entry;
  size_t size;
};

// Packs the entries with one encoder, then decodes them in order with one
// decoder the way the extractor does (stored entries bypass the decoder) and
// compares. Returns an empty string on success, else what went wrong.
std::string RoundTrip(const Method29Options& options, const std::vector<std::vector<uint8_t>>& entries,
                      std::vector<PackedEntry>* packed = nullptr);

// Decodes already packed entries; returns the outputs.
std::vector<std::vector<uint8_t>> DecodeEntries(const std::vector<PackedEntry>& packed,
                                                const std::vector<std::vector<uint8_t>>& stored);

// Seeded data generators.
std::vector<uint8_t> RandomBytes(uint64_t seed, size_t size);
std::vector<uint8_t> TextLike(uint64_t seed, size_t size);

}  // namespace lzenc_test
