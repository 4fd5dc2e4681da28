// The LZ decoder on streams built field by field: symbol kinds, distances,
// block headers and ends, solid continuation, truncation, and damaged input.
#include <gtest/gtest.h>

#include <memory>
#include <random>

#include "common/bit_writer.h"
#include "common/lz_stream.h"
#include "tests/unpack/reference_lz.h"
#include "tests/unpack/test_support.h"
#include "unpack/decompressor.h"

using namespace testkit;
using namespace unpack_test;

namespace {

// A decoder whose window lies between guard pages.
class Decoder {
 public:
  Decoder() : window(kWindowSize), dec(&pipe) { dec.SetWindow(window.data); }

  std::vector<uint8_t> Run(const std::vector<uint8_t>& packed, int64_t destSize, bool solid = false,
                           size_t chunk = 1 << 20, uint32_t method = kMethodLz) {
    pipe.SetInput(packed, chunk);
    pipe.output.clear();
    dec.destSize = destSize;
    dec.Decompress(method, solid);
    return pipe.output;
  }

  MemoryPipe pipe;
  GuardedBuffer window;
  Decompressor dec;
};

// The literal decoder with its own pipe, run like Decoder::Run.
class Reference {
 public:
  Reference() : ref(&pipe) {}
  std::vector<uint8_t> Run(const std::vector<uint8_t>& packed, int64_t destSize, bool solid, size_t chunk) {
    pipe.SetInput(packed, chunk);
    pipe.output.clear();
    ref.destSize = destSize;
    ref.Decompress(solid);
    return pipe.output;
  }

  MemoryPipe pipe;
  ReferenceLz ref;
};

std::vector<uint8_t> Bytes(const char* s) { return std::vector<uint8_t>(s, s + strlen(s)); }

TEST(LzDecoder, OtherMethodsReadAndWriteNothing) {
  LzScript s;
  s.Literals(Bytes("abc"));
  s.w.EndOfEntry();
  for (uint32_t method : {0u, 15u, 20u, 26u, 28u, 30u, 36u, 255u}) {
    Decoder d;
    EXPECT_TRUE(d.Run(s.w.w.bytes, 100, false, 1 << 20, method).empty()) << method;
    EXPECT_EQ(d.pipe.reads, 0) << method;
  }
}

TEST(LzDecoder, SymbolKinds) {
  struct Case {
    const char* name;
    std::function<void(LzScript&)> body;
  };
  const Case cases[] = {
      {"literals", [](LzScript& s) { s.Literals(Bytes("hello, world")); }},
      {"distance 1 length 10 after one literal", [](LzScript& s) {
         s.Literal('x');
         s.Match(10, 1);
       }},
      {"overlapping pattern, distances 2..9", [](LzScript& s) {
         s.Literals(Bytes("abcdefghi"));
         for (uint32_t d = 2; d <= 9; d++) s.Match(30 + d, d);
       }},
      {"symbol 258 right after Init produces nothing", [](LzScript& s) {
         s.RepeatLast();
         s.Literals(Bytes("ab"));
         s.Match(3, 2);
         s.RepeatLast();
         s.RepeatLast();
       }},
      {"recent distances rotate", [](LzScript& s) {
         std::mt19937 rng(1);
         s.Literals(RandomBytes(rng, 64));
         s.Match(3, 10);
         s.Match(3, 20);
         s.ShortMatch(30);
         s.Match(4, 40);       // recent: 40 30 20 10
         s.RepeatMatch(2, 5);  // 20 -> 20 40 30 10
         s.RepeatMatch(3, 6);  // 10 -> 10 20 40 30
         s.RepeatMatch(0, 3);  // 10
         s.RepeatMatch(1, 257);
         s.RepeatLast();
       }},
      {"short distances, every slot", [](LzScript& s) {
         std::mt19937 rng(2);
         s.Literals(RandomBytes(rng, 300));
         for (uint32_t d : {1u, 4u, 5u, 8u, 9u, 16u, 17u, 32u, 33u, 64u, 65u, 128u, 129u, 192u, 193u, 256u})
           s.ShortMatch(d);
       }},
      {"every length code, both tables", [](LzScript& s) {
         std::mt19937 rng(3);
         s.Literals(RandomBytes(rng, 100));
         for (uint32_t len = 3; len <= 258; len++) s.Match(len, 1 + len % 97);
         for (uint32_t len = 2; len <= 257; len++) s.RepeatMatch(len % 4, len);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LzScript s;
    c.body(s);
    s.w.EndOfEntry();
    Decoder d;
    EXPECT_EQ(d.Run(s.w.w.bytes, int64_t(s.out.size()) + 100), s.out);
  }
}

TEST(LzDecoder, FarDistancesLengthenMatchesButRepeatsDoNot) {
  std::mt19937 rng(4);
  LzScript s;
  s.Literals(RandomBytes(rng, 0x40000 + 64));
  size_t before = s.out.size();
  s.Match(6, 0x1FFF + 0);   // encoded 6: no bonus below 0x2000
  s.Match(6, 0x2000);       // encoded 5, +1
  s.Match(6, 0x3FFFF);      // encoded 5, +1
  s.Match(7, 0x40000);      // encoded 5, +2
  s.RepeatMatch(0, 5);      // 0x40000 again: exactly 5
  s.RepeatMatch(1, 5);      // 0x3FFFF: exactly 5
  s.w.EndOfEntry();
  EXPECT_EQ(s.out.size() - before, 6u + 6 + 6 + 7 + 5 + 5);
  Decoder d;
  EXPECT_EQ(d.Run(s.w.w.bytes, int64_t(s.out.size())), s.out);
}

TEST(LzDecoder, LowDistanceRepeatCoversFifteenMoreDistances) {
  std::mt19937 rng(5);
  LzScript s;
  s.Literals(RandomBytes(rng, 5000));
  // Slots 10 and up code their low four bits separately. All distances here
  // have low bits 7 except the last, so a miscounted repeat run misreads bits.
  auto farDist = [](uint32_t k, uint32_t low) { return 1 + 32 + 16 * k + low; };
  s.Match(4, farDist(10, 7));                    // lastLowBits = 7
  s.Match(4, farDist(20, 7), 16);                // symbol 16: reuse 7, 15 more follow
  for (uint32_t i = 0; i < 15; i++) {
    s.Match(4, farDist(30 + i, 7), -1, true);    // no low bits in the stream
    if (i == 5) s.Match(4, 20);              // slots <= 9 do not count
    if (i == 9) s.RepeatMatch(1, 4);
  }
  s.Match(4, farDist(50, 3));                    // read again
  s.Match(4, farDist(60, 3), 16);
  s.w.EndOfEntry();
  Decoder d;
  EXPECT_EQ(d.Run(s.w.w.bytes, int64_t(s.out.size())), s.out);
}

// Lengths that differ from the flat ones in every alphabet.
std::vector<uint8_t> OtherLengths() {
  std::vector<uint8_t> t(404);
  for (uint32_t i = 0; i < 404; i++) {
    if (i < 299) t[i] = i < 128 ? 8 : i < 256 ? 10 : 9;
    else if (i < 359) t[i] = i < 331 ? 6 : 7;
    else if (i < 376) t[i] = 6;
    else t[i] = 6;
  }
  return t;
}

TEST(LzDecoder, NewTablesAbsoluteAndDelta) {
  for (bool delta : {false, true}) {
    SCOPED_TRACE(delta ? "delta" : "absolute");
    LzScript s;
    s.Literals(Bytes("abc"));
    s.Match(4, 2);
    s.w.EndOfBlockNewTables();
    s.w.Tables(OtherLengths(), delta);
    s.Literals(Bytes("\xF0" "def"));
    s.Match(5, 3);
    s.RepeatMatch(1, 4);
    s.w.EndOfEntry();
    Decoder d;
    EXPECT_EQ(d.Run(s.w.w.bytes, 1000), s.out);
  }
}

TEST(LzDecoder, HandWrittenHeaderWithRunsAndFifteen) {
  // Code-length code: symbol 0 gets length 15 (written 15,0), symbols 1..5
  // are absent (15,3 = five zeros), symbols 6..19 have length 4.
  BitWriter w;
  w.Put(0, 1);  /* LZ block */
  w.Put(0, 1);  /* absolute lengths */
  w.Put(15, 4); w.Put(0, 4);  /* symbol 0: length 15 */
  w.Put(15, 4); w.Put(3, 4);  /* symbols 1..5: zeros */
  for (int i = 6; i < 20; i++) w.Put(4, 4);
  std::vector<uint8_t> bl = {15, 0, 0, 0, 0, 0};
  bl.resize(20, 4);
  CanonicalCode bitLen(bl);
  // Target: main 0..296 = 9, 297 = 0, 298 = 0; dist 60 x 6; low 17 x 7;
  // rep 28 x 7.
  bitLen.Put(w, 9);
  bitLen.Put(w, 17); w.Put(138 - 11, 7);  /* 138 more 9s (1..138) */
  bitLen.Put(w, 17); w.Put(138 - 11, 7);  /* 139..276 */
  bitLen.Put(w, 16); w.Put(7, 3);         /* 10 more: 277..286 */
  bitLen.Put(w, 16); w.Put(7, 3);         /* 287..296 */
  bitLen.Put(w, 0);                       /* 297: length 0 via the 15-bit code */
  bitLen.Put(w, 0);                       /* 298 */
  bitLen.Put(w, 6);
  bitLen.Put(w, 17); w.Put(59 - 11, 7);   /* 59 more 6s: dist done */
  bitLen.Put(w, 7);
  bitLen.Put(w, 17); w.Put(44 - 11, 7);   /* low and rep: 45 sevens in all */
  std::vector<uint8_t> target(404, 0);
  for (int i = 0; i < 297; i++) target[i] = 9;
  for (int i = 299; i < 359; i++) target[i] = 6;
  for (int i = 359; i < 404; i++) target[i] = 7;

  LzBlockWriter lz;
  lz.w = w;
  lz.SetCodes(target);
  lz.Literals("run");
  lz.Match(3, 3);
  lz.RepeatMatch(0, 2);
  lz.EndOfEntry();
  Decoder d;
  EXPECT_EQ(d.Run(lz.w.bytes, 100), Bytes("runrunru"));

  // Zero runs 18 / 19 and a repeat at the very first length (taken as a
  // repeat of 0) parse to the same table when the rest is explicit.
  BitWriter w2;
  w2.Put(0, 2);
  for (int i = 0; i < 20; i++) w2.Put(5, 4);
  CanonicalCode flat(std::vector<uint8_t>(20, 5));
  flat.Put(w2, 16); w2.Put(0, 3);         /* 3 x "previous" = 0 at 0..2 */
  flat.Put(w2, 18); w2.Put(7, 3);         /* 10 zeros: 3..12 */
  flat.Put(w2, 19); w2.Put(127, 7);       /* 138 zeros: 13..150 */
  for (int i = 151; i < 404; i++) flat.Put(w2, i < 299 ? 9 : i < 359 ? 6 : 7);
  std::vector<uint8_t> target2 = target;
  for (int i = 0; i < 151; i++) target2[i] = 0;
  target2[297] = target2[298] = 9;
  LzBlockWriter lz2;
  lz2.w = w2;
  lz2.SetCodes(target2);
  lz2.Literal(200);
  lz2.Match(3, 1);
  lz2.Literal(151);
  lz2.EndOfEntry();
  Decoder d2;
  EXPECT_EQ(d2.Run(lz2.w.bytes, 100), std::vector<uint8_t>({200, 200, 200, 200, 151}));
}

TEST(LzDecoder, BlockEndVariantsAndSolidEntries) {
  Decoder d;
  // "1": new tables at once, same entry.
  {
    LzScript s;
    s.Literals(Bytes("ab"));
    s.w.EndOfBlockNewTables();
    s.w.Tables(OtherLengths());
    s.Literals(Bytes("cd"));
    s.w.EndOfEntry();
    EXPECT_EQ(d.Run(s.w.w.bytes, 100), Bytes("abcd"));
  }
  // "00": the entry ends; the next solid entry keeps tables, window and
  // distances.
  {
    LzScript s;
    s.Literals(Bytes("wxyz"));
    s.Match(3, 2);  // recent[0] = 2
    s.w.EndOfEntry(false);
    EXPECT_EQ(d.Run(s.w.w.bytes, 100), Bytes("wxyzyzy"));
    s.w.w = BitWriter();  // the next entry's packed data, no header
    s.Match(4, 7);        // reaches back into the previous entry
    s.RepeatMatch(1, 2);  // distance 2 from the previous entry
    s.w.EndOfEntry();
    EXPECT_EQ(d.Run(s.w.w.bytes, 100, true), Bytes("wxyzyz"));
  }
  // "01": the entry ends; the next solid entry starts with tables.
  {
    LzScript s;
    s.Literals(Bytes("12"));
    s.w.EndOfEntry(true);
    EXPECT_EQ(d.Run(s.w.w.bytes, 100), Bytes("12"));
    s.w.w = BitWriter();
    s.w.Tables(OtherLengths(), true);  // deltas to the previous entry's lengths
    s.Literals(Bytes("34"));
    s.Match(3, 4);
    s.w.EndOfEntry();
    EXPECT_EQ(d.Run(s.w.w.bytes, 100, true), Bytes("34123"));
  }
  // A non-solid entry forgets everything: a stream without a header is
  // read as one.
  {
    LzScript s;
    s.Literals(Bytes("q"));
    s.w.EndOfEntry(false);
    EXPECT_EQ(d.Run(s.w.w.bytes, 100), Bytes("q"));
    s.w.w = BitWriter();
    s.Literals(Bytes("r"));
    s.w.EndOfEntry();
    EXPECT_NE(d.Run(s.w.w.bytes, 100, false), Bytes("r"));
  }
}

TEST(LzDecoder, DataWithoutEndMarkerIsFlushed) {
  LzScript s;
  s.Literals(Bytes("no end marker here"));
  std::vector<uint8_t> packed = s.w.w.bytes;
  Decoder d;
  std::vector<uint8_t> out = d.Run(packed, 1000);
  // Past the data the reader sees zero bits, which the flat code decodes as
  // byte 0, until it has consumed past the last valid byte.
  ASSERT_GE(out.size(), s.out.size());
  EXPECT_TRUE(std::equal(s.out.begin(), s.out.end(), out.begin()));
  EXPECT_LE(out.size() - s.out.size(), 3u);
  for (size_t i = s.out.size(); i < out.size(); i++) EXPECT_EQ(out[i], 0);
  EXPECT_EQ(d.Run(packed, int64_t(s.out.size())), s.out);
}

TEST(LzDecoder, OutputStopsAtDestSize) {
  std::mt19937 rng(6);
  LzScript s;
  s.Literals(RandomBytes(rng, 100));
  s.Match(258, 50);
  s.w.EndOfEntry();
  for (int64_t size : {int64_t(0), int64_t(1), int64_t(37), int64_t(100), int64_t(357)}) {
    Decoder d;
    std::vector<uint8_t> out = d.Run(s.w.w.bytes, size);
    EXPECT_EQ(out, std::vector<uint8_t>(s.out.begin(), s.out.begin() + size)) << size;
  }
}

TEST(LzDecoder, PipeFailureStopsWithWhatWasDecoded) {
  std::mt19937 rng(7);
  LzScript s;
  s.Literals(RandomBytes(rng, 200));
  s.w.EndOfEntry();
  Decoder d;
  d.pipe.failAtEnd = true;
  std::vector<uint8_t> out = d.Run(s.w.w.bytes, 1000);
  // The refill before the last 30 bytes fails: what was decoded is written.
  EXPECT_GT(out.size(), 150u);
  EXPECT_LT(out.size(), 200u);
  EXPECT_TRUE(std::equal(out.begin(), out.end(), s.out.begin()));
}

TEST(LzDecoder, PartialReadsFromThePipe) {
  std::mt19937 rng(8);
  LzScript s;
  for (int i = 0; i < 2000; i++) {
    if (rng() % 3 || s.out.empty()) s.Literal(uint8_t(rng() % 40));
    else s.Match(3 + rng() % 100, 1 + rng() % std::min<size_t>(s.out.size(), 5000));
  }
  s.w.EndOfEntry();
  for (size_t chunk : {size_t(48), size_t(100), size_t(4096), size_t(1) << 20}) {
    Decoder d;
    EXPECT_EQ(d.Run(s.w.w.bytes, int64_t(s.out.size()), false, chunk), s.out) << chunk;
  }
}

TEST(LzDecoder, LongestMatchMeetingExactlyItsRoomDoesNotLoseTheWindow) {
  // 4 MiB - 260 bytes decoded without a flush, then a 260-byte match: the
  // window is full to the byte. A decoder that then thinks it is empty loses
  // everything not yet written.
  std::mt19937 rng(9);
  LzScript s;
  s.Literals(RandomBytes(rng, 0x40000));
  while (s.out.size() < kWindowSize - 260 - 258) s.Match(258, 0x40000 - 100);
  s.Literals(RandomBytes(rng, kWindowSize - 260 - s.out.size()));
  ASSERT_EQ(s.out.size(), kWindowSize - 260);
  s.Match(260, 0x40000 + 5);
  s.Literals(Bytes("after"));
  s.Match(100, 0x300000);
  s.w.EndOfEntry();
  Decoder d;
  std::vector<uint8_t> out = d.Run(s.w.w.bytes, int64_t(s.out.size()));
  ASSERT_EQ(out.size(), s.out.size());
  EXPECT_TRUE(out == s.out);
}

// Random valid streams through every symbol kind, table changes, window
// wrap-around and solid entries, against both the expected bytes and the
// literal reference decoder.
TEST(LzDecoder, RandomStreamsMatchReference) {
  uint32_t seed = TestSeed("LzDecoder.RandomStreamsMatchReference");
  std::mt19937 rng(seed);
  Decoder d;
  Reference ref;
  LzScript s;
  size_t entryStart = 0;
  bool newTablesNext = false;
  for (int entry = 0; entry < 6; entry++) {
    bool solid = entry > 0 && rng() % 3 != 0;
    if (!solid) {
      s = LzScript();
      entryStart = 0;
    } else {
      s.w.w = BitWriter();
      // The previous entry's end said whether tables come first.
      if (newTablesNext) s.w.Tables(rng() % 2 ? OtherLengths() : LzBlockWriter::FlatLengths(), rng() % 2);
      entryStart = s.out.size();
    }
    size_t target = entryStart + (entry == 2 ? 9000000 : 1 + rng() % 300000);
    while (s.out.size() < target) {
      uint32_t op = rng() % 100;
      size_t have = s.out.size();
      if (op < 40 || have < 2) {
        s.Literal(uint8_t(rng() % (op < 20 ? 4 : 256)));
      } else if (op < 60) {
        uint32_t maxDist = uint32_t(std::min<size_t>(have, kWindowSize - 1));
        uint32_t dist = rng() % 2 ? 1 + rng() % std::min<uint32_t>(maxDist, 300) : 1 + rng() % maxDist;
        uint32_t bonus = (dist >= 0x2000) + (dist >= 0x40000);
        s.Match(3 + bonus + rng() % 256, dist);
      } else if (op < 75) {
        uint32_t n = rng() % 4;
        if (s.recent[n] == 0 || s.recent[n] > have) continue;
        s.RepeatMatch(n, 2 + rng() % 256);
      } else if (op < 85) {
        s.ShortMatch(1 + rng() % std::min<size_t>(have, 256));
      } else if (op < 90) {
        if (s.lastLength && s.lastDist <= have) s.RepeatLast();
      } else if (op < 91) {
        s.w.EndOfBlockNewTables();
        s.w.Tables(rng() % 2 ? OtherLengths() : LzBlockWriter::FlatLengths(), rng() % 2);
      } else {
        // A run of literals long enough to need the fast copies to be exact.
        for (int i = 0, n = rng() % 20; i < n; i++) s.Literal(uint8_t(rng()));
      }
    }
    newTablesNext = rng() % 2;
    s.w.EndOfEntry(newTablesNext);
    std::vector<uint8_t> expected(s.out.begin() + entryStart, s.out.end());
    size_t chunk = rng() % 2 ? (1 << 20) : 64 + rng() % 5000;
    SCOPED_TRACE(testing::Message() << "entry " << entry << (solid ? " solid" : "") << " chunk " << chunk);
    std::vector<uint8_t> out = d.Run(s.w.w.bytes, int64_t(expected.size()), solid, chunk);
    ASSERT_EQ(out.size(), expected.size());
    ASSERT_TRUE(out == expected);
    ASSERT_TRUE(ref.Run(s.w.w.bytes, int64_t(expected.size()), solid, chunk) == expected);
  }
}

// Random tables, then random bits: damaged data of every kind (over-full
// codes, distances beyond the data and the window, input running out)
// must decode exactly as the literal reference does. Block ends and filter
// records have no codes, so the reference can follow all of it.
TEST(LzDecoder, GarbageDecodesLikeReference) {
  uint32_t seed = TestSeed("LzDecoder.GarbageDecodesLikeReference");
  std::mt19937 rng(seed);
  Decoder d;
  Reference ref;
  for (int round = 0; round < 200; round++) {
    SCOPED_TRACE(round);
    std::vector<uint8_t> lengths(404);
    for (auto& l : lengths) l = uint8_t(rng() % 3 == 0 ? 0 : rng() % 16);
    lengths[256] = lengths[257] = 0;
    LzBlockWriter w;
    w.Tables(lengths);
    w.w.AlignToByte();
    size_t n = rng() % 8 == 0 ? 100000 + rng() % 200000 : rng() % 3000;
    for (size_t i = 0; i < n; i++) w.w.bytes.push_back(uint8_t(rng()));
    int64_t destSize = rng() % 8 == 0 ? rng() % 1000 : 1 << 30;
    bool solid = round > 0 && rng() % 4 == 0;
    size_t chunk = rng() % 2 ? (1 << 20) : 64 + rng() % 5000;
    std::vector<uint8_t> out = d.Run(w.w.bytes, destSize, solid, chunk);
    std::vector<uint8_t> expected = ref.Run(w.w.bytes, destSize, solid, chunk);
    ASSERT_EQ(out.size(), expected.size());
    ASSERT_TRUE(out == expected);
  }
}

// Anything at all: random bytes, random sizes, solid or not. Nothing may be
// read or written outside the buffers (guard pages, sanitizers) and the
// decoder must come back.
TEST(LzDecoder, RandomBytesNeverEscapeTheBuffers) {
  uint32_t seed = TestSeed("LzDecoder.RandomBytesNeverEscapeTheBuffers");
  std::mt19937 rng(seed);
  Decoder d;
  for (int round = 0; round < 400; round++) {
    size_t n = rng() % 8 == 0 ? rng() % 200000 : rng() % 2000;
    std::vector<uint8_t> packed = RandomBytes(rng, n);
    if (rng() % 2 && n) packed[0] &= 0x7F;  // mostly LZ headers
    int64_t destSize = rng() % 4 == 0 ? rng() % 5000 : int64_t(1) << 40;
    d.Run(packed, destSize, round > 0 && rng() % 3 == 0, rng() % 2 ? (1 << 20) : 64 + rng() % 3000);
  }
}

}  // namespace
