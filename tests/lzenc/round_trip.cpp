/*
 * Encodes test entries with one method-29 encoder and runs the results through the production
 * decoder over an in-memory stream, so a test can compare every decoded byte with its input.
 * DecodeEntries reuses one MemoryIo and one Decompressor for all entries, resetting the input
 * fields and the output vector before each. RoundTrip checks the encoder's store rules, decodes
 * and compares. RandomBytes and TextLike build reproducible inputs from a seed.
 */
#include "round_trip.h"

#include <cstdlib>
#include <cstring>
#include <random>

#include "unpack/decompressor.h"

namespace lzenc_test {

namespace {

class MemoryIo : public PackedIo {
 public:
  const uint8_t* in = nullptr;
  size_t inSize = 0, inPos = 0;
  std::vector<uint8_t> out;

  int32 ReadPacked(uint8* buffer, uint32 count) override {
    // Clamps to what is left, so a read at the end returns a short count and a read past it
    // returns 0.
    size_t n = std::min<size_t>(count, inSize - inPos);
    memcpy(buffer, in + inPos, n);
    inPos += n;
    return int32(n);
  }
  void WriteUnpacked(const uint8* data, uint32 size) override { out.insert(out.end(), data, data + size); }
};

}  // namespace

std::vector<std::vector<uint8_t>> DecodeEntries(const std::vector<PackedEntry>& packed,
                                                const std::vector<std::vector<uint8_t>>& stored) {
  MemoryIo io;
  Decompressor dec(&io);
  dec.SetWindow(nullptr);
  std::vector<std::vector<uint8_t>> outs;
  // One Decompressor decodes every entry, in the order the single encoder saw them, with each
  // entry's solidFlag.
  for (size_t i = 0; i < packed.size(); i++) {
    const PackedEntry& p = packed[i];
    // Stored entries skip the decoder and take the caller's bytes at the same index, so stored
    // must line up with packed.
    if (p.entry.store) {
      outs.push_back(stored[i]);  // copied past the decoder
      continue;
    }
    io.in = p.entry.packed.data();
    io.inSize = p.entry.packed.size();
    io.inPos = 0;
    io.out.clear();
    dec.destSize = int64(p.size);
    dec.Decompress(29, p.entry.solidFlag);
    outs.push_back(std::move(io.out));
  }
  return outs;
}

std::string RoundTrip(const Method29Options& options, const std::vector<std::vector<uint8_t>>& entries,
                      std::vector<PackedEntry>* packedOut) {
  Method29Encoder enc(options);
  std::vector<PackedEntry> packed;
  for (const auto& e : entries) {
    Method29Entry r = enc.EncodeEntry(e.data(), e.size());
    // A non-stored entry must come out strictly smaller: 100 input bytes packed to 100 fails.
    if (!r.store && r.packed.size() >= e.size()) return "packed form does not shrink";
    if (r.store && !r.packed.empty()) return "stored entry with packed bytes";
    packed.push_back({std::move(r), e.size()});
  }
  auto outs = DecodeEntries(packed, entries);
  for (size_t i = 0; i < entries.size(); i++) {
    if (outs[i].size() != entries[i].size()) {
      return "entry " + std::to_string(i) + ": size " + std::to_string(outs[i].size()) + " != " +
             std::to_string(entries[i].size());
    }
    for (size_t k = 0; k < outs[i].size(); k++) {
      if (outs[i][k] != entries[i][k]) {
        return "entry " + std::to_string(i) + ": first difference at " + std::to_string(k);
      }
    }
  }
  // packedOut is written only on success.
  if (packedOut) *packedOut = std::move(packed);
  return "";
}

std::vector<uint8_t> RandomBytes(uint64_t seed, size_t size) {
  std::mt19937_64 rng(seed);
  std::vector<uint8_t> v(size);
  // Each draw fills 8 bytes and the last copy takes only the remainder: size 13 takes 8, then 5.
  for (size_t i = 0; i < size; i += 8) {
    uint64_t x = rng();
    memcpy(v.data() + i, &x, std::min<size_t>(8, size - i));
  }
  return v;
}

// Words from a small vocabulary with punctuation: compresses like prose.
std::vector<uint8_t> TextLike(uint64_t seed, size_t size) {
  static const char* kWords[] = {"the", "window", "decoder", "of", "and", "match", "distance",
                                 "a", "to", "is", "table", "length", "block", "in", "stream",
                                 "filter", "entry", "solid", "bytes", "with", "code", "symbol"};
  std::mt19937_64 rng(seed);
  std::vector<uint8_t> v;
  // A pass starts below size and adds at most 9 bytes ("distance" plus one mark), so the 16 spare
  // bytes are never exceeded; resize then cuts the tail.
  v.reserve(size + 16);
  while (v.size() < size) {
    const char* w = kWords[rng() % (sizeof(kWords) / sizeof(kWords[0]))];
    v.insert(v.end(), w, w + strlen(w));
    // Of the 16 values, one gives a period, one a newline and 14 a space.
    uint64_t r = rng() % 16;
    v.push_back(r == 0 ? '.' : r == 1 ? '\n' : ' ');
  }
  v.resize(size);
  return v;
}

}  // namespace lzenc_test
