// A plain SHA-1 written from FIPS 180 for the tests, independent of the code
// under test: 80-word schedule, no unrolling, no processor instructions. With
// `inPlace`, complete blocks inside the caller's data are compressed where
// they are and left holding W(64..79) as little-endian words, the behaviour
// the key derivation is defined with.
#pragma once

#include <stdint.h>
#include <string.h>

#include <array>
#include <vector>

namespace crypt_test {

class ReferenceSha1 {
 public:
  // Not inlined: gcc's bounds warnings misread the block loop for short inputs.
  __attribute__((noinline)) void Update(uint8_t* data, size_t n, bool inPlace) {
    size_t i = 0;
    if (used_ + n >= 64) {
      i = 64 - used_;
      memcpy(buf_ + used_, data, i);
      Compress(buf_, false);
      for (; n - i >= 64; i += 64) {
        if (inPlace) {
          Compress(data + i, true);
        } else {
          uint8_t tmp[64];
          memcpy(tmp, data + i, 64);
          Compress(tmp, false);
        }
      }
      used_ = 0;
    }
    memcpy(buf_ + used_, data + i, n - i);
    used_ += n - i;
    total_ += n;
  }
  void Update(const void* data, size_t n) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    std::vector<uint8_t> copy(p, p + n);
    Update(copy.data(), n, false);
  }

  std::array<uint8_t, 20> Final() const {
    ReferenceSha1 c = *this;
    const uint64_t bits = total_ * 8;
    std::vector<uint8_t> tail = {0x80};
    while ((used_ + tail.size()) % 64 != 56) tail.push_back(0);
    for (int k = 7; k >= 0; k--) tail.push_back(static_cast<uint8_t>(bits >> (8 * k)));
    c.Update(tail.data(), tail.size(), false);
    std::array<uint8_t, 20> d;
    for (int k = 0; k < 20; k++) d[k] = static_cast<uint8_t>(c.h_[k / 4] >> (24 - 8 * (k % 4)));
    return d;
  }

  // The schedule of one block, as the in-place compression leaves it.
  static void ScheduleTail(const uint8_t block[64], uint8_t out[64]) {
    uint32_t w[80];
    Schedule(block, w);
    for (int k = 0; k < 16; k++) {
      for (int b = 0; b < 4; b++) out[4 * k + b] = static_cast<uint8_t>(w[64 + k] >> (8 * b));
    }
  }

 private:
  static uint32_t Rol(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }
  static void Schedule(const uint8_t* block, uint32_t w[80]) {
    for (int t = 0; t < 16; t++) {
      w[t] = uint32_t(block[4 * t]) << 24 | uint32_t(block[4 * t + 1]) << 16 |
             uint32_t(block[4 * t + 2]) << 8 | block[4 * t + 3];
    }
    for (int t = 16; t < 80; t++) w[t] = Rol(w[t - 3] ^ w[t - 8] ^ w[t - 14] ^ w[t - 16], 1);
  }
  void Compress(uint8_t* block, bool writeBack) {
    uint32_t w[80];
    Schedule(block, w);
    uint32_t a = h_[0], b = h_[1], c = h_[2], d = h_[3], e = h_[4];
    for (int t = 0; t < 80; t++) {
      uint32_t f, k;
      if (t < 20) {
        f = (b & c) | (~b & d);
        k = 0x5A827999;
      } else if (t < 40) {
        f = b ^ c ^ d;
        k = 0x6ED9EBA1;
      } else if (t < 60) {
        f = (b & c) | (b & d) | (c & d);
        k = 0x8F1BBCDC;
      } else {
        f = b ^ c ^ d;
        k = 0xCA62C1D6;
      }
      const uint32_t temp = Rol(a, 5) + f + e + k + w[t];
      e = d;
      d = c;
      c = Rol(b, 30);
      b = a;
      a = temp;
    }
    h_[0] += a;
    h_[1] += b;
    h_[2] += c;
    h_[3] += d;
    h_[4] += e;
    if (writeBack) {
      for (int k = 0; k < 16; k++) {
        for (int i = 0; i < 4; i++) block[4 * k + i] = static_cast<uint8_t>(w[64 + k] >> (8 * i));
      }
    }
  }

  uint32_t h_[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
  uint64_t total_ = 0;
  uint8_t buf_[64] = {};
  size_t used_ = 0;
};

}  // namespace crypt_test
