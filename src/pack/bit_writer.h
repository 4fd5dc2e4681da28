// Most-significant-first bit output, the mirror of the decoder's BitReader:
// the first bit written is the top bit of the first byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class BitWriter {
 public:
  explicit BitWriter(std::vector<uint8_t>* out) : out(out) {}

  // Appends the low `count` bits of value (count 0..32), top bit first.
  void Put(uint32_t value, int count) {
    if (count == 0) return;
    acc = (acc << count) | (value & (0xFFFFFFFFu >> (32 - count)));
    accBits += count;
    while (accBits >= 8) {
      accBits -= 8;
      out->push_back(uint8_t(acc >> accBits));
    }
  }
  // Pads with zero bits to the next byte boundary.
  void AlignToByte() {
    if (accBits > 0) Put(0, 8 - accBits);
  }
  // Whole bytes; the writer must be byte-aligned.
  void PutBytes(const uint8_t* data, size_t size) { out->insert(out->end(), data, data + size); }
  bool Aligned() const { return accBits == 0; }
  // Bits written so far.
  uint64_t BitCount() const { return uint64_t(out->size()) * 8 + accBits; }
  // The filter-record number form read by BitReader::ReadNumber.
  void PutNumber(uint32_t value);

 private:
  std::vector<uint8_t>* out;  // not owned
  uint64_t acc = 0;
  int accBits = 0;  // pending bits in acc, 0..7 between calls
};
