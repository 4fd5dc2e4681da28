// Builds LZ streams together with the bytes they must decode to. The
// expected side is a plain byte vector with copies made one byte at a time,
// independent of the decoder's window and fast paths.
#pragma once

#include <stdint.h>

#include <vector>

#include "common/bit_writer.h"

namespace testkit {

class LzScript {
 public:
  LzScript() { w.Tables(LzBlockWriter::FlatLengths()); }

  void Literal(uint8_t b) {
    w.Literal(b);
    out.push_back(b);
  }
  void Literals(const std::vector<uint8_t>& bytes) {
    for (uint8_t b : bytes) Literal(b);
  }
  // A match through symbols 271..298; `length` is the decoded length, the
  // far-distance bonus is taken off for the encoding.
  void Match(uint32_t length, uint32_t distance, int lowSymbol = -1, bool repeatLow = false) {
    uint32_t bonus = (distance >= 0x2000) + (distance >= 0x40000);
    w.Match(length - bonus, distance, lowSymbol, repeatLow);
    Copy(length, distance);
    Remember(distance, length);
  }
  void ShortMatch(uint32_t distance) {
    w.ShortMatch(distance);
    Copy(2, distance);
    Remember(distance, 2);
  }
  // Recent distance n (0..3) with a repeat length 2..257.
  void RepeatMatch(uint32_t n, uint32_t length) {
    w.RepeatMatch(n, length);
    uint32_t d = recent[n];
    for (; n > 0; n--) recent[n] = recent[n - 1];
    recent[0] = d;
    lastDist = d;
    lastLength = length;
    Copy(length, d);
  }
  // Symbol 258: the last match again.
  void RepeatLast() {
    w.Symbol(258);
    if (lastLength) Copy(lastLength, lastDist);
  }
  void Copy(uint32_t length, uint32_t distance) {
    for (uint32_t i = 0; i < length; i++) out.push_back(out[out.size() - distance]);
  }

  LzBlockWriter w;
  std::vector<uint8_t> out;
  uint32_t recent[4] = {0, 0, 0, 0};
  uint32_t lastDist = 0, lastLength = 0;

 private:
  void Remember(uint32_t distance, uint32_t length) {
    recent[3] = recent[2];
    recent[2] = recent[1];
    recent[1] = recent[0];
    recent[0] = distance;
    lastDist = distance;
    lastLength = length;
  }
};

}  // namespace testkit
