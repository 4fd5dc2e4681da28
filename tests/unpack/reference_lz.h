// A literal, slow LZ decoder for differential tests: prefix codes by a plain
// search over the limits, copies one masked byte at a time, the flush exactly
// as the window rules say. It shares only PackedInput with the real decoder,
// so both see the same (stale) bytes when damaged data runs past the input.
// No filters and no PPM blocks: a filter record or PPM header stops it, and
// tests that compare against it use streams without either.
#pragma once

#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <vector>

#include "unpack/bit_reader.h"

namespace unpack_test {

class ReferenceLz {
 public:
  explicit ReferenceLz(PackedIo* pipe) : pipe(pipe), in(pipe), window(kWindow, 0) {}

  // Canonical prefix code built from bit lengths. limits[L] is the left-aligned 16-bit bound below
  // which a code of at most L bits lies, first[L] is the index in symbols of the first code of
  // length L, and symbols lists the codes in canonical order.
  struct Table {
    uint32_t count = 0, limits[16] = {}, first[16] = {};
    std::vector<uint32_t> symbols;
    // Lengths are taken mod 16, and length 0 adds no code. Example, lengths {1,2,2}:
    // limits[1]=2<<14=0x8000 and first[2]=1. limits[2] would be 0x10000, so it is capped at
    // 0xFFFF.
    void Build(const uint8_t* len, uint32_t n) {
      uint32_t lenCount[16] = {};
      for (uint32_t i = 0; i < n; i++) lenCount[len[i] & 15]++;
      symbols.assign(n, 0);
      lenCount[0] = 0;
      uint32_t next[16], N = 0;
      for (uint32_t L = 1; L <= 15; L++) {
        N = 2 * (N + lenCount[L]);
        uint32_t M = N << (15 - L);
        limits[L] = M > 0xFFFF ? 0xFFFF : M;
        first[L] = first[L - 1] + lenCount[L - 1];
        next[L] = first[L];
      }
      for (uint32_t i = 0; i < n; i++) {
        if (len[i]) symbols[next[len[i]]++] = i;
      }
      count = n;
    }
    // With the lengths {1,2,2} above, bits 0xC000 passes limits[1] and stops at L=2, giving index
    // 1+((0xC000-0x8000)>>14)=2, which is symbol 2. Masking bit 0 keeps bits below the 0xFFFF cap.
    // An index past count falls back to entry 0.
    uint32_t Decode(BitReader& r) const {
      uint32_t bits = r.Peek16() & 0xFFFE;
      uint32_t L = 1;
      while (L < 15 && bits >= limits[L]) L++;
      r.SkipBits(L);
      uint32_t index = first[L] + ((bits - limits[L - 1]) >> (16 - L));
      if (index >= count) index = 0;
      return symbols[index];
    }
  };

  // Decompress(false) clears the window positions, recent distances and previous lengths.
  // Decompress(true) keeps them so a solid entry goes on from the last one.
  void Decompress(bool solid) {
    if (!solid) {
      haveTables = false;
      memset(recent, 0, sizeof recent);
      repDist = repLen = 0;
      memset(prev, 0, sizeof prev);
      writePos = flushPos = 0;
    }
    in.Reset();
    written = 0;
    if (!in.FillInput()) return;
    if ((!solid || !haveTables) && !ReadTables()) return;
    for (;;) {
      writePos &= kMask;
      if (in.bytePos > in.refillMark && !in.FillInput()) break;
      // This is the free room before writing reaches bytes not yet emitted. flushPos == writePos
      // means everything is emitted, so no flush is needed.
      if (((flushPos - writePos) & kMask) < 260 && flushPos != writePos) {
        Flush();
        // Emit counts every byte, so this stops once output passes destSize.
        if (written > destSize) return;
      }
      if (!Symbol()) break;
    }
    Flush();
  }

  int64_t destSize = 0;

 private:
  // The window size is a power of two, so masking wraps every index.
  static constexpr uint32_t kWindow = 0x400000, kMask = kWindow - 1;

  uint32_t Bits(uint32_t n) { return in.ReadBits(n); }

  // A set top bit ends decoding here. Clear bit 0x4000 zeroes the previous lengths, so the new
  // ones are read as absolute values. The low-distance repeat state restarts with each table.
  bool ReadTables() {
    if (in.bytePos > in.inputEnd - 25 && !in.FillInput()) return false;
    in.AlignToByte();
    uint32_t v = in.Peek16();
    if (v & 0x8000) return false;
    lastLow = 0;
    lowRepeat = 0;
    if (!(v & 0x4000)) memset(prev, 0, sizeof prev);
    in.SkipBits(2);
    uint8_t bl[20];
    // 20 four-bit lengths. A 15 followed by 0 is a real 15. A 15 followed by z is z+2 zeros, so
    // 15,3 gives 5 zeros.
    for (uint32_t i = 0; i < 20;) {
      uint32_t L = Bits(4);
      if (L == 15) {
        uint32_t z = Bits(4);
        if (z == 0) {
          bl[i++] = 15;
        } else {
          for (uint32_t k = 0; k < z + 2 && i < 20; k++) bl[i++] = 0;
        }
      } else {
        bl[i++] = uint8_t(L);
      }
    }
    Table bitLen;
    bitLen.Build(bl, 20);
    uint8_t t[404];
    for (uint32_t i = 0; i < 404;) {
      if (in.bytePos > in.inputEnd - 5 && !in.FillInput()) return false;
      uint32_t n = bitLen.Decode(in);
      // Symbols below 16 are added mod 16 to the previous table's length. 16/17 repeat the last
      // length and 18/19 write zeros, 3–10 or 11–138 times.
      if (n < 16) {
        t[i] = (n + prev[i]) & 15;
        i++;
      } else if (n < 18) {
        uint32_t c = n == 16 ? Bits(3) + 3 : Bits(7) + 11;
        uint8_t p = i ? t[i - 1] : 0;
        while (c-- && i < 404) t[i++] = p;
      } else {
        uint32_t c = n == 18 ? Bits(3) + 3 : Bits(7) + 11;
        while (c-- && i < 404) t[i++] = 0;
      }
    }
    haveTables = true;
    if (in.bytePos > in.inputEnd) return false;
    // The 404 lengths are split 299+60+17+28 across the four tables. They are kept as the base for
    // the next delta.
    mainT.Build(t, 299);
    distT.Build(t + 299, 60);
    lowT.Build(t + 359, 17);
    repT.Build(t + 376, 28);
    memcpy(prev, t, 404);
    return true;
  }

  // Copying one byte at a time lets overlapping copies repeat: dist 1, length 4 writes the last
  // byte four times.
  void Copy(uint32_t length, uint32_t dist) {
    while (length--) {
      window[writePos] = window[(writePos - dist) & kMask];
      writePos = (writePos + 1) & kMask;
    }
  }
  void Push(uint32_t d) {
    recent[3] = recent[2];
    recent[2] = recent[1];
    recent[1] = recent[0];
    recent[0] = d;
  }

  bool Symbol() {
    static const uint8_t lb[28] = {0,  1,  2,  3,  4,  5,  6,  7,  8,   10,  12,  14,  16,  20,
                                   24, 28, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224};
    static const uint8_t lbits[28] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2,
                                      2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5};
    static const uint32_t sdb[8] = {0, 4, 8, 16, 32, 64, 128, 192};
    static const uint32_t sdbits[8] = {2, 2, 3, 4, 5, 6, 6, 6};
    // Built on first use, with dbase[1] still 0 meaning not built. counts[b] slots get b extra
    // bits each, on cumulative bases: slots 0–3 have base 0–3, and slots 4 and 5 have base 4 and
    // 6.
    static uint32_t dbase[60], dbits[60];
    if (dbase[1] == 0) {
      static const int counts[19] = {4, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 14, 0, 12};
      uint32_t slot = 0, sum = 0;
      for (uint32_t b = 0; b < 19; b++) {
        for (int k = 0; k < counts[b]; k++) {
          dbase[slot] = sum;
          dbits[slot++] = b;
          sum += 1u << b;
        }
      }
    }
    uint32_t s = mainT.Decode(in);
    if (s < 256) {
      window[writePos++] = uint8_t(s);
    } else if (s >= 271) {
      uint32_t k = s - 271;
      uint32_t length = lb[k] + 3 + (lbits[k] ? Bits(lbits[k]) : 0);
      uint32_t slot = distT.Decode(in);
      uint32_t dist = dbase[slot] + 1, b = dbits[slot];
      if (b > 0) {
        // Slots up to 9 read their extra bits raw. Higher slots read the upper b-4 bits raw and
        // take the low 4 bits from lowT. Symbol 16 reuses lastLow for this distance and the next
        // 15.
        if (slot <= 9) {
          dist += Bits(b);
        } else {
          if (b > 4) dist += Bits(b - 4) << 4;
          if (lowRepeat > 0) {
            lowRepeat--;
            dist += lastLow;
          } else {
            uint32_t low = lowT.Decode(in);
            if (low == 16) {
              lowRepeat = 15;
              dist += lastLow;
            } else {
              dist += low;
              lastLow = low;
            }
          }
        }
      }
      // Length 3 at distance 0x40000 becomes 5.
      if (dist >= 0x2000) length++;
      if (dist >= 0x40000) length++;
      Push(dist);
      repDist = dist;
      repLen = length;
      Copy(length, dist);
    } else if (s == 256) {
      uint32_t v = in.Peek16();
      bool newTable, newFile;
      if (v & 0x8000) {
        newTable = true;
        newFile = false;
        in.SkipBits(1);
      } else {
        newFile = true;
        newTable = (v & 0x4000) != 0;
        in.SkipBits(2);
      }
      // Bit 1 means new tables within the entry. Bits 00 end the entry and keep the tables. Bits
      // 01 end it and make the next solid entry read tables.
      haveTables = !newTable;
      if (newFile) return false;
      return ReadTables();
    } else if (s == 257) {
      return false;
    } else if (s == 258) {
      if (repLen) Copy(repLen, repDist);
    } else if (s <= 262) {
      // Move-to-front: for s=261 the distance is taken from recent[2], and recent[0..1] shift up
      // one place.
      uint32_t n = s - 259, dist = recent[n];
      for (uint32_t i = n; i > 0; i--) recent[i] = recent[i - 1];
      recent[0] = dist;
      uint32_t k = repT.Decode(in);
      uint32_t length = lb[k] + 2 + (lbits[k] ? Bits(lbits[k]) : 0);
      repDist = dist;
      repLen = length;
      Copy(length, dist);
    } else {
      uint32_t n = s - 263;
      // n=0 gives distances 1–4.
      uint32_t dist = sdb[n] + 1 + Bits(sdbits[n]);
      Push(dist);
      repDist = dist;
      repLen = 2;
      Copy(2, dist);
    }
    return true;
  }

  // Output is capped at destSize, but written still grows by the full size. Example: with destSize
  // 100 and written 90, size 30 emits 10 bytes and written becomes 120.
  void Emit(uint32_t start, uint32_t size) {
    if (written >= destSize) return;
    int64_t n = std::min<int64_t>(size, destSize - written);
    if (n) pipe->WriteUnpacked(&window[start], uint32_t(n));
    written += size;
  }
  void Flush() {
    if (flushPos <= writePos) {
      Emit(flushPos, writePos - flushPos);
    } else {
      Emit(flushPos, kWindow - flushPos);
      Emit(0, writePos);
    }
    flushPos = writePos;
  }

  PackedIo* pipe;
  PackedInput in;
  std::vector<uint8_t> window;
  // recent is newest-first. repDist/repLen serve symbol 258.
  uint32_t writePos = 0, flushPos = 0, recent[4] = {}, repDist = 0, repLen = 0, lastLow = 0;
  int32_t lowRepeat = 0;
  bool haveTables = false;
  // Previous table lengths for delta coding. They survive solid calls.
  uint8_t prev[404] = {};
  int64_t written = 0;
  Table mainT, distT, lowT, repT;
};

}  // namespace unpack_test
