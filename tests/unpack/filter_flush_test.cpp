// Filter records in LZ blocks and the flush that runs them: blocks written in
// place of the decoded bytes, chaining, deferred blocks one window turn ahead,
// blocks across the window end, dropped definitions and damaged records.
// The programs are tiny hand-assembled ones, so what they change is obvious.
#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "common/bit_writer.h"
#include "common/lz_stream.h"
#include "tests/unpack/test_support.h"
#include "unpack/decompressor.h"

using namespace testkit;
using namespace unpack_test;

namespace {

// Program code: checksum byte (XOR of the rest), then the command bits. The
// commands must end on a byte boundary, or the parser would take the padding
// for one more command: NOPs (6 bits each) pad an even bit count.
std::vector<uint8_t> Program(const std::function<void(BitWriter&)>& commands) {
  BitWriter w;
  w.Put(0, 8);  /* checksum, set below */
  w.Put(0, 1);  /* no static data */
  commands(w);
  EXPECT_EQ(w.BitCount() % 2, 0u) << "odd program length cannot be padded";
  while (w.BitCount() % 8) w.Put(0x3F, 6); /* NOP */
  uint8_t sum = 0;
  for (size_t i = 1; i < w.bytes.size(); i++) sum ^= w.bytes[i];
  w.bytes[0] = sum;
  return w.bytes;
}

// Operand encodings.
void MemAtBase(BitWriter& w, uint32_t base) { w.Put(7, 4); /* 01 1 1 */ w.PutNumber(base); }
void ImmByte(BitWriter& w, uint8_t v) { w.Put(0, 2); w.Put(v, 8); }

// MOV byte [0], value
std::vector<uint8_t> SetFirstByte(uint8_t value) {
  return Program([&](BitWriter& w) {
    w.Put(0, 4); /* MOV */ w.Put(1, 1); /* byte */
    MemAtBase(w, 0);
    ImmByte(w, value);
  });
}
// ADD byte [0], 1
std::vector<uint8_t> IncrementFirstByte() {
  return Program([&](BitWriter& w) {
    w.Put(2, 4); /* ADD */ w.Put(1, 1);
    MemAtBase(w, 0);
    ImmByte(w, 1);
  });
}
// MOV R1, R1 (padding to an even length); MOV byte [R4 - 1], value: the
// last byte of the block (R4 holds the block length).
std::vector<uint8_t> SetLastByte(uint8_t value) {
  return Program([&](BitWriter& w) {
    w.Put(0, 4); w.Put(0, 1); w.Put(0x9, 4); w.Put(0x9, 4); /* MOV R1, R1 */
    w.Put(0, 4); w.Put(1, 1);
    w.Put(6, 4); w.Put(4, 3); /* 01 1 0 R4, then the base */
    w.PutNegativeNumber(-1);
    ImmByte(w, value);
  });
}
// MOV [0x3C01C], 3: the output block is the first 3 bytes.
std::vector<uint8_t> KeepThreeBytes() {
  return Program([&](BitWriter& w) {
    w.Put(0, 4); w.Put(0, 1);
    MemAtBase(w, 0x3C01C);
    w.Put(0, 2); w.PutNumber(3); /* immediate 32-bit */
  });
}

// A record body: filter number (v = n + 1, 0 clears everything), offset,
// block length, then the program for a new definition. flags gets the
// matching firstByte bits.
std::vector<uint8_t> RecordBody(uint32_t* flags, int number, uint32_t offset, int64_t blockSize,
                                const std::vector<uint8_t>* code) {
  BitWriter w;
  *flags = 0;
  if (number >= 0) {
    *flags |= 0x80;
    w.PutNumber(uint32_t(number));
  }
  w.PutNumber(offset);
  if (blockSize >= 0) {
    *flags |= 0x20;
    w.PutNumber(uint32_t(blockSize));
  }
  if (code) {
    w.PutNumber(uint32_t(code->size()));
    for (uint8_t b : *code) w.Put(b, 8);
  }
  w.AlignToByte();
  return w.bytes;
}

// Main symbol 257, firstByte with the length code, the length, the body.
void PutRecordLz(LzScript& s, uint32_t flags, const std::vector<uint8_t>& body) {
  BitWriter& w = s.w.w;
  s.w.Symbol(257);
  uint32_t len = uint32_t(body.size());
  if (len >= 1 && len <= 6) {
    w.Put(flags | (len - 1), 8);
  } else if (len >= 7 && len < 7 + 256) {
    w.Put(flags | 6, 8);
    w.Put(len - 7, 8);
  } else {
    w.Put(flags | 7, 8);
    w.Put(len, 16);
  }
  for (uint8_t b : body) w.Put(b, 8);
}

void Record(LzScript& s, int number, uint32_t offset, int64_t blockSize,
            const std::vector<uint8_t>* code) {
  uint32_t flags;
  std::vector<uint8_t> body = RecordBody(&flags, number, offset, blockSize, code);
  PutRecordLz(s, flags, body);
}

std::vector<uint8_t> Decode(const std::vector<uint8_t>& packed, int64_t destSize) {
  MemoryPipe pipe(packed);
  GuardedBuffer window(kWindowSize);
  Decompressor dec(&pipe);
  dec.SetWindow(window.data);
  dec.destSize = destSize;
  dec.Decompress(kMethodLz, false);
  return pipe.output;
}

std::vector<uint8_t> Bytes(const char* s) { return std::vector<uint8_t>(s, s + strlen(s)); }

std::vector<uint8_t> Letters(std::mt19937& rng, size_t n) {
  std::vector<uint8_t> v(n);
  for (auto& b : v) b = uint8_t('a' + rng() % 26);
  return v;
}

TEST(FilterFlush, BlocksAreFilteredReusedAndChained) {
  std::mt19937 rng(1);
  std::vector<uint8_t> z = SetFirstByte('Z'), inc = IncrementFirstByte(), keep3 = KeepThreeBytes();
  LzScript s;
  std::vector<uint8_t> expected;
  auto data = [&](size_t n) {
    std::vector<uint8_t> d = Letters(rng, n);
    s.Literals(d);
    return d;
  };
  // Filter 0 (new, number given) on the next 50 bytes.
  Record(s, 1, 0, 50, &z);
  std::vector<uint8_t> a = data(80);
  expected.insert(expected.end(), a.begin(), a.end());
  expected[0] = 'Z';
  // Filter 0 again: no number (the last one), no length (its last, 50), no code;
  // the block starts 10 bytes ahead.
  Record(s, -1, 10, -1, nullptr);
  std::vector<uint8_t> b = data(100);
  b[10] = 'Z';
  expected.insert(expected.end(), b.begin(), b.end());
  // Two filters on one block run in record order, the second on the output
  // of the first: filter 1 (new) then filter 0.
  Record(s, 2, 0, 40, &inc);
  Record(s, 1, 0, 40, nullptr);
  std::vector<uint8_t> c = data(60);
  c[0] = 'Z';  // +1 first, then set: 'Z'
  expected.insert(expected.end(), c.begin(), c.end());
  // Chaining follows the output size: filter 2 keeps 3 bytes, filter 1 then
  // runs on those 3 (its block length is 3) and the other 47 are gone.
  Record(s, 3, 0, 50, &keep3);
  Record(s, 2, 0, 3, nullptr);
  std::vector<uint8_t> d = data(70);
  expected.push_back(uint8_t(d[0] + 1));
  expected.push_back(d[1]);
  expected.push_back(d[2]);
  expected.insert(expected.end(), d.begin() + 50, d.end());
  s.w.EndOfEntry();
  EXPECT_EQ(Decode(s.w.w.bytes, 1 << 20), expected);
}

TEST(FilterFlush, NumberZeroDropsDefinitionsAndScheduledBlocks) {
  std::mt19937 rng(2);
  std::vector<uint8_t> z = SetFirstByte('Z'), inc = IncrementFirstByte();
  LzScript s;
  Record(s, 1, 0, 30, &z);     // scheduled, not yet flushed...
  std::vector<uint8_t> a = Letters(rng, 40);
  s.Literals(a);
  Record(s, 0, 0, 30, &inc);  // ...dropped here; filter 0 is now the increment
  std::vector<uint8_t> b = Letters(rng, 40);
  s.Literals(b);
  s.w.EndOfEntry();
  std::vector<uint8_t> expected = a;
  expected.insert(expected.end(), b.begin(), b.end());
  expected[40]++;
  EXPECT_EQ(Decode(s.w.w.bytes, 1 << 20), expected);
}

TEST(FilterFlush, DamagedRecordStopsAfterFlushingWhatCameBefore) {
  std::mt19937 rng(3);
  std::vector<uint8_t> z = SetFirstByte('Z');
  LzScript s;
  Record(s, 1, 0, 10, &z);
  std::vector<uint8_t> a = Letters(rng, 30);
  s.Literals(a);
  Record(s, 5, 0, 10, nullptr);  // filter 4 does not exist
  s.Literals(Letters(rng, 30));
  s.w.EndOfEntry();
  a[0] = 'Z';
  EXPECT_EQ(Decode(s.w.w.bytes, 1 << 20), a);

  // A code size of 0 is refused as well; the failed record leaves no
  // instance, so its block is written unfiltered.
  LzScript t;
  std::vector<uint8_t> empty;
  Record(t, 1, 0, 10, &empty);
  t.Literals(Bytes("unfiltered"));
  t.w.EndOfEntry();
  EXPECT_TRUE(Decode(t.w.w.bytes, 1 << 20).empty());
}

TEST(FilterFlush, RecordLengthForms) {
  // Bodies of 1..6 bytes use the length code directly, 7..262 one extra
  // byte, longer ones 16 bits. User data (flag 0x08) pads the body.
  std::vector<uint8_t> z = SetFirstByte('Z');
  for (uint32_t pad : {0u, 3u, 200u, 300u, 5000u}) {
    SCOPED_TRACE(pad);
    LzScript s;
    Record(s, 1, 0, 5, &z);  // define
    s.Literals(Bytes("aaaaa"));
    BitWriter w;
    w.PutNumber(3); /* offset */
    if (pad) {
      w.PutNumber(pad); /* user data size */
      for (uint32_t i = 0; i < pad; i++) w.Put(i, 8);
    }
    w.AlignToByte();
    PutRecordLz(s, pad ? 0x08 : 0, w.bytes);
    s.Literals(Bytes("bbbbbbbbbb"));
    s.w.EndOfEntry();
    EXPECT_EQ(Decode(s.w.w.bytes, 1 << 20), Bytes("ZaaaabbbZbbbbbb"));
  }
}

// Filtered output stops at the entry's declared size like any other, and no
// later block is run: 48 MB from a 1-byte entry was the way to fill a disk.
TEST(FilterFlush, FilteredOutputStopsAtDestSize) {
  std::vector<uint8_t> z = SetFirstByte('Z');
  LzScript s;
  Record(s, 1, 0, 100, &z);
  std::mt19937 rng(4);
  std::vector<uint8_t> a = Letters(rng, 200);
  s.Literals(a);
  s.w.EndOfEntry();
  std::vector<uint8_t> expected(a.begin(), a.begin() + 10);
  expected[0] = 'Z';
  EXPECT_EQ(Decode(s.w.w.bytes, 10), expected);
}

// ADD dword [0], 1; JMP back to it: counts its steps into the first four
// bytes of its block until the instruction budget stops it.
std::vector<uint8_t> CountForever() {
  return Program([&](BitWriter& w) {
    w.Put(2, 4); w.Put(0, 1); /* ADD dword */
    MemAtBase(w, 0);
    w.Put(0, 2); w.PutNumber(1);
    w.Put(0x20, 6); /* JMP */ w.Put(0, 2); w.PutNumber(15); /* -1: the ADD */
  });
}

// One budget of filter steps for a whole entry, not one per program run: a
// program that never ends uses it up, and later blocks of the same entry
// run nothing (8,192 such records once meant minutes per entry).
TEST(FilterFlush, OneStepBudgetPerEntry) {
  std::vector<uint8_t> loop = CountForever();
  LzScript s;
  std::mt19937 rng(7);
  Record(s, 1, 0, 64, &loop);
  std::vector<uint8_t> a = Letters(rng, 64);
  s.Literals(a);
  Record(s, 2, 0, 64, &loop);
  std::vector<uint8_t> b = Letters(rng, 64);
  s.Literals(b);
  s.w.EndOfEntry();
  std::vector<uint8_t> out = Decode(s.w.w.bytes, 128);
  ASSERT_EQ(out.size(), 128u);
  auto dword = [](const uint8_t* p) { return uint32_t(p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24); };
  // The budget is the limit of one run plus 16 steps per byte of the entry.
  EXPECT_GT(dword(out.data()) - dword(a.data()), 1000000u) << "the first run had the budget";
  EXPECT_LE(dword(out.data() + 64) - dword(b.data()), 16u * 128) << "the second had only the rest";
  EXPECT_EQ(std::vector<uint8_t>(out.begin() + 68, out.end()), std::vector<uint8_t>(b.begin() + 4, b.end()));
}

// Fills the script with a 1000-byte period up to `total` bytes.
void Periodic(LzScript& s, size_t total) {
  while (s.out.size() + 258 <= total) s.Match(258, 1000);
  while (s.out.size() < total) s.Literal(s.out[s.out.size() - 1000]);
}

TEST(FilterFlush, BlockAcrossTheWindowEnd) {
  std::mt19937 rng(5);
  std::vector<uint8_t> last = SetLastByte('Y'), first = SetFirstByte('Z');
  LzScript s;
  s.Literals(Letters(rng, 1000));
  Periodic(s, kWindowSize - 20);
  // The block runs from 20 bytes before the window end to 80 after it: the
  // flush loads it in two pieces, and it is incomplete at the flush that
  // happens near the end of the first window turn.
  Record(s, 1, 0, 100, &last);
  Record(s, 2, 0, 100, &first);
  Periodic(s, kWindowSize + 3000);
  s.w.EndOfEntry();
  std::vector<uint8_t> expected = s.out;
  expected[kWindowSize - 20] = 'Z';
  expected[kWindowSize + 79] = 'Y';
  std::vector<uint8_t> out = Decode(s.w.w.bytes, int64_t(expected.size()));
  ASSERT_EQ(out.size(), expected.size());
  EXPECT_TRUE(out == expected);
}

TEST(FilterFlush, DeferredBlockWaitsOneWindowTurn) {
  std::mt19937 rng(6);
  std::vector<uint8_t> z = SetFirstByte('Z');
  LzScript s;
  s.Literals(Letters(rng, 1000));
  // The offset reaches past the free part of the window: the block starts
  // at window index 500 of the next turn, at stream position 4 MiB + 500,
  // not at position 500 which is still in the window when the first flush
  // comes.
  Record(s, 1, kWindowSize - 1000 + 500, 100, &z);
  Periodic(s, kWindowSize + 2000);
  s.w.EndOfEntry();
  std::vector<uint8_t> expected = s.out;
  expected[kWindowSize + 500] = 'Z';
  std::vector<uint8_t> out = Decode(s.w.w.bytes, int64_t(expected.size()));
  ASSERT_EQ(out.size(), expected.size());
  EXPECT_EQ(out[500], expected[500]);
  EXPECT_TRUE(out == expected);
}

}  // namespace
