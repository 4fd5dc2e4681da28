// Test-only writers for packed streams: bits most-significant-first, the
// canonical prefix codes of the decoder, and an LZ block writer that emits
// one field at a time, so that tests can build streams no encoder would make.
#pragma once

#include <stdint.h>

#include <vector>

namespace testkit {

class BitWriter {
 public:
  // Appends the low `bits` bits of value, most significant first.
  void Put(uint32_t value, uint32_t bits) {
    for (uint32_t i = bits; i-- > 0;) {
      if (bitCount % 8 == 0) bytes.push_back(0);
      if ((value >> i) & 1) bytes.back() |= uint8_t(0x80 >> (bitCount % 8));
      bitCount++;
    }
  }
  void AlignToByte() {
    while (bitCount % 8) Put(0, 1);
  }
  // Appends bytes at a byte boundary.
  void PutBytes(const std::vector<uint8_t>& data) {
    AlignToByte();
    for (uint8_t b : data) Put(b, 8);
  }
  // The variable-length number of filter records, in its shortest form
  // (or the form forced by `form` 0..3).
  void PutNumber(uint32_t v, int form = -1) {
    if (form < 0) form = v < 16 ? 0 : v < 256 ? 1 : v < 65536 ? 2 : 3;
    switch (form) {
      case 0: Put(0, 2); Put(v, 4); break;
      case 1: Put(1, 2); Put(v, 8); break;  // v must be 16..255
      case 2: Put(2, 2); Put(v, 16); break;
      default: Put(3, 2); Put(v, 32); break;
    }
  }
  // The 01 0000 form: a value from -256 to -1.
  void PutNegativeNumber(int32_t v) {
    Put(1, 2);
    Put(0, 4);
    Put(uint32_t(v + 256), 8);
  }
  size_t BitCount() const { return bitCount; }

  std::vector<uint8_t> bytes;

 private:
  size_t bitCount = 0;
};

// Canonical code for a set of lengths, as the decoder assigns it: by length,
// then by symbol value. Incomplete sets are fine; symbols of length 0 have
// no code.
struct CanonicalCode {
  explicit CanonicalCode(const std::vector<uint8_t>& lengths) : length(lengths) {
    code.assign(lengths.size(), 0);
    uint32_t next = 0;
    for (uint32_t len = 1; len <= 15; len++) {
      for (size_t s = 0; s < lengths.size(); s++) {
        if (lengths[s] == len) code[s] = next++;
      }
      next <<= 1;
    }
  }
  void Put(BitWriter& w, uint32_t symbol) const { w.Put(code.at(symbol), length.at(symbol)); }

  std::vector<uint8_t> length;
  std::vector<uint32_t> code;
};

// Writes LZ blocks: a header with 404 code lengths, then symbols. Each call
// writes one field group; the tests add raw fields with w.Put where they need
// something unusual.
class LzBlockWriter {
 public:
  static constexpr uint32_t kMain = 299, kDist = 60, kLow = 17, kRep = 28;
  static constexpr uint8_t kLengthBase[28] = {0,  1,  2,  3,  4,  5,  6,  7,  8,   10,
                                              12, 14, 16, 20, 24, 28, 32, 40, 48,  56,
                                              64, 80, 96, 112, 128, 160, 192, 224};
  static constexpr uint8_t kLengthBits[28] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2,
                                              2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5};

  // Flat lengths that give every symbol a code: 9 bits for the main
  // alphabet, 6 for distance slots, 5 for low bits and repeat lengths.
  static std::vector<uint8_t> FlatLengths() {
    std::vector<uint8_t> t(404);
    for (uint32_t i = 0; i < 404; i++) t[i] = i < kMain ? 9 : i < kMain + kDist ? 6 : 5;
    return t;
  }

  LzBlockWriter() : main(std::vector<uint8_t>(kMain, 9)), dist(std::vector<uint8_t>(kDist, 6)),
                    low(std::vector<uint8_t>(kLow, 5)), rep(std::vector<uint8_t>(kRep, 5)) {}

  // Block header: byte-aligned, bit 15 = 0 (LZ), bit 14 = delta, the
  // code-length code (all 20 lengths 5 bits long), then 404 lengths each as
  // one plain code-length symbol (delta to prev when `delta`).
  void Tables(const std::vector<uint8_t>& lengths, bool delta = false) {
    w.AlignToByte();
    w.Put(0, 1);               /* not PPM */
    w.Put(delta ? 1 : 0, 1);   /* delta to previous lengths */
    for (int i = 0; i < 20; i++) w.Put(5, 4); /* code-length code: all 5 */
    CanonicalCode bitLen(std::vector<uint8_t>(20, 5));
    for (uint32_t i = 0; i < 404; i++) {
      uint32_t n = delta ? (lengths[i] - prev[i]) & 15 : lengths[i];
      bitLen.Put(w, n);
    }
    SetCodes(lengths);
  }
  // Switches the writer's codes to these lengths without writing anything
  // (for headers written by hand).
  void SetCodes(const std::vector<uint8_t>& lengths) {
    prev = lengths;
    main = CanonicalCode(std::vector<uint8_t>(lengths.begin(), lengths.begin() + kMain));
    dist = CanonicalCode(std::vector<uint8_t>(lengths.begin() + kMain, lengths.begin() + kMain + kDist));
    low = CanonicalCode(std::vector<uint8_t>(lengths.begin() + kMain + kDist,
                                             lengths.begin() + kMain + kDist + kLow));
    rep = CanonicalCode(std::vector<uint8_t>(lengths.begin() + kMain + kDist + kLow, lengths.end()));
  }

  void Literal(uint8_t b) { main.Put(w, b); }
  void Literals(const char* s) {
    while (*s) Literal(uint8_t(*s++));
  }
  void Symbol(uint32_t s) { main.Put(w, s); }

  // Symbols 271..298 with a distance slot: `length` is the encoded length
  // (3..258, before the far-distance bonus). With lowSymbol >= 0 the low
  // four bits of slots 10+ are written as that lowDistTable symbol (16 =
  // repeat); otherwise as the distance's own low bits. repeatLow = true
  // writes no low bits (the decoder is inside a repeat run).
  void Match(uint32_t length, uint32_t distance, int lowSymbol = -1, bool repeatLow = false) {
    PutLength(length - 3, 271, true);
    uint32_t d = distance - 1;
    uint32_t slot = 0, base = 0, bits = 0;
    for (uint32_t s = 0, sum = 0, b = 0; b < 19; b++) {
      static const int counts[19] = {4, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 14, 0, 12};
      for (int k = 0; k < counts[b]; k++, s++) {
        if (sum <= d) slot = s, base = sum, bits = b;
        sum += 1u << b;
      }
    }
    dist.Put(w, slot);
    uint32_t extra = d - base;
    if (bits == 0) return;
    if (slot <= 9) {
      w.Put(extra, bits);
      return;
    }
    if (bits > 4) w.Put(extra >> 4, bits - 4);
    if (repeatLow) return;
    low.Put(w, lowSymbol >= 0 ? uint32_t(lowSymbol) : extra & 15);
  }
  // Symbols 259..262 (recent distance n) with a repeat length (2..257).
  void RepeatMatch(uint32_t n, uint32_t length) {
    main.Put(w, 259 + n);
    PutLength(length - 2, 0, false);
  }
  // Symbols 263..270: length 2 at a short distance (1..256).
  void ShortMatch(uint32_t distance) {
    static const uint32_t base[8] = {0, 4, 8, 16, 32, 64, 128, 192};
    static const uint32_t bits[8] = {2, 2, 3, 4, 5, 6, 6, 6};
    uint32_t d = distance - 1, n = 0;
    for (uint32_t i = 0; i < 8; i++) {
      if (base[i] <= d) n = i;
    }
    main.Put(w, 263 + n);
    w.Put(d - base[n], bits[n]);
  }
  // Symbol 256 and the bits after it: "1" new tables follow, "00" end of
  // entry keeping tables, "01" end of entry with new tables next time.
  void EndOfBlockNewTables() { main.Put(w, 256); w.Put(1, 1); }
  void EndOfEntry(bool newTablesNext = false) {
    main.Put(w, 256);
    w.Put(0, 1);
    w.Put(newTablesNext ? 1 : 0, 1);
  }

  BitWriter w;
  CanonicalCode main, dist, low, rep;
  std::vector<uint8_t> prev = std::vector<uint8_t>(404, 0);

 private:
  // Length code k with its extra bits, as main symbol base + k or as a
  // repLenTable symbol k.
  void PutLength(uint32_t v, uint32_t mainBase, bool asMain) {
    uint32_t k = 0;
    for (uint32_t i = 0; i < 28; i++) {
      if (kLengthBase[i] <= v) k = i;
    }
    if (asMain) {
      main.Put(w, mainBase + k);
    } else {
      rep.Put(w, k);
    }
    w.Put(v - kLengthBase[k], kLengthBits[k]);
  }
};

}  // namespace testkit
