// Context-model blocks inside the decoder: the escape commands, switching
// between LZ and PPM blocks within an entry and across solid entries, and
// PPM matches longer than the flush margin. Streams come from the builder's
// PPM encoder mixed with LZ fields from the test writer.
#include <gtest/gtest.h>

#include <random>

#include "pack/ppm_encoder.h"
#include "common/bit_writer.h"
#include "common/lz_stream.h"
#include "tests/unpack/test_support.h"
#include "unpack/decompressor.h"

using namespace testkit;
using namespace unpack_test;

namespace {

class Decoder {
 public:
  Decoder() : window(kWindowSize), dec(&pipe) { dec.SetWindow(window.data); }
  std::vector<uint8_t> Run(const std::vector<uint8_t>& packed, int64_t destSize, bool solid = false) {
    pipe.SetInput(packed);
    pipe.output.clear();
    dec.destSize = destSize;
    dec.Decompress(kMethodLz, solid);
    return pipe.output;
  }
  MemoryPipe pipe;
  GuardedBuffer window;
  Decompressor dec;
};

// One PPM block appended to an LzScript's stream at the next byte, with the
// expected output kept in the script.
class PpmBlock {
 public:
  PpmBlock(PpmEncoder& enc, LzScript& s, bool newModel, int escape = -1) : enc(enc), s(s) {
    s.w.w.AlignToByte();
    EXPECT_TRUE(enc.StartBlock(bytes, 6, 4, newModel, escape));
  }
  void Literals(const std::vector<uint8_t>& data) {
    enc.EncodeBytes(data.data(), data.size());
    s.out.insert(s.out.end(), data.begin(), data.end());
  }
  void LongMatch(uint32_t distance, uint32_t length) {
    enc.EncodeLongMatch(distance, length);
    s.Copy(length, distance);
  }
  void Run(uint32_t length) {
    enc.EncodeRun(length);
    s.Copy(length, 1);
  }
  // Ends the block with `command` (new tables or end of entry) and appends
  // its bytes to the stream.
  void Finish(int command) {
    enc.EncodeCommand(command);
    enc.Finish();
    EXPECT_FALSE(enc.Failed());
    s.w.w.PutBytes(bytes);
  }

  PpmEncoder& enc;
  LzScript& s;
  std::vector<uint8_t> bytes;
};

std::vector<uint8_t> Text(std::mt19937& rng, size_t n) {
  static const char* words[] = {"the ", "model ", "escape ", "window ", "block ", "\x02", "of "};
  std::vector<uint8_t> v;
  while (v.size() < n) {
    const char* w = words[rng() % 7];
    v.insert(v.end(), w, w + strlen(w));
  }
  v.resize(n);
  return v;
}

// An LzScript that starts with nothing written (the tests choose the first
// block's kind).
LzScript EmptyScript() {
  LzScript s;
  s.w.w = BitWriter();
  return s;
}

TEST(PpmBlocks, EscapeCommands) {
  std::mt19937 rng(1);
  PpmEncoder enc;
  LzScript s = EmptyScript();
  PpmBlock b(enc, s, true);
  b.Literals(Text(rng, 3000));  // holds byte 2, the escape: coded as escape, 1
  b.Run(4);
  b.Run(259);
  b.LongMatch(2, 32);
  b.LongMatch(1000, 287);
  // Beyond the data: the copy reads window bytes never written (zeros in
  // the fresh mapping).
  enc.EncodeLongMatch(3000000, 40);
  s.out.resize(s.out.size() + 40, 0);
  b.Literals(Text(rng, 100));
  b.Finish(PpmEncoder::kEndOfEntry);
  Decoder d;
  EXPECT_EQ(d.Run(s.w.w.bytes, 1 << 20), s.out);
}

TEST(PpmBlocks, SwitchingBlockKindsKeepsLzState) {
  std::mt19937 rng(2);
  PpmEncoder enc;
  LzScript s;  // LZ block first
  s.Literals(Text(rng, 500));
  s.Match(20, 123);  // recent distance 123
  s.w.EndOfBlockNewTables();
  {
    PpmBlock b(enc, s, true, 7);  // escape byte 7 from here on
    b.Literals(Text(rng, 800));
    b.LongMatch(400, 100);  // does not touch the LZ distances
    b.Finish(PpmEncoder::kNewTables);
  }
  s.w.Tables(LzBlockWriter::FlatLengths());
  s.RepeatMatch(0, 10);  // still 123
  s.Literals(Text(rng, 50));
  s.w.EndOfBlockNewTables();
  {
    PpmBlock b(enc, s, false);  // the same model goes on
    b.Literals(Text(rng, 800));
    b.Finish(PpmEncoder::kEndOfEntry);
  }
  Decoder d;
  EXPECT_EQ(d.Run(s.w.w.bytes, 1 << 20), s.out);
}

TEST(PpmBlocks, SolidEntriesContinueTheModel) {
  std::mt19937 rng(3);
  PpmEncoder enc;
  Decoder d;
  LzScript s = EmptyScript();
  {
    PpmBlock b(enc, s, true, 9);
    b.Literals(Text(rng, 2000));
    b.Finish(PpmEncoder::kEndOfEntry);
  }
  EXPECT_EQ(d.Run(s.w.w.bytes, 1 << 20), s.out);
  // A PPM block does not count as tables: the solid entry starts with a
  // header, here one that continues the model (and keeps escape 9).
  size_t start = s.out.size();
  s.w.w = BitWriter();
  {
    PpmBlock b(enc, s, false);
    b.Literals(Text(rng, 2000));
    b.LongMatch(3000, 50);  // into the previous entry
    b.Finish(PpmEncoder::kEndOfEntry);
  }
  EXPECT_EQ(d.Run(s.w.w.bytes, 1 << 20, true), std::vector<uint8_t>(s.out.begin() + start, s.out.end()));
  // A non-solid entry returns to escape 2 and needs a new model.
  enc.ResetEscape();
  LzScript t = EmptyScript();
  {
    PpmBlock b(enc, t, true);
    b.Literals(Text(rng, 500));
    b.Finish(PpmEncoder::kEndOfEntry);
  }
  EXPECT_EQ(d.Run(t.w.w.bytes, 1 << 20), t.out);
}

TEST(PpmBlocks, HeaderWithoutModelOrOrderOneEndsTheEntry) {
  Decoder d;
  // 0x80: continue a model that does not exist.
  EXPECT_TRUE(d.Run({0x80, 0, 0, 0, 0, 0, 0, 0}, 100).empty());
  // 0xA0: new model of order code 0 (order 1) frees the model and fails.
  EXPECT_TRUE(d.Run({0xA0, 0, 0, 0, 0, 0, 0, 0}, 100).empty());
}

TEST(PpmBlocks, LongMatchNearlyFillingTheWindowLosesNothing) {
  // A PPM match is up to 287 bytes, more than the 260 free bytes at which
  // the window is flushed. Decoded data 270 bytes short of a full window,
  // then a 287-byte match: it must not overwrite the oldest unwritten bytes.
  std::mt19937 rng(4);
  PpmEncoder enc;
  LzScript s = EmptyScript();
  PpmBlock b(enc, s, true);
  b.Literals(Text(rng, 1000));
  while (s.out.size() + 287 <= kWindowSize - 270) b.LongMatch(1000, 287);
  b.LongMatch(1000, uint32_t(kWindowSize - 270 - s.out.size()));
  ASSERT_EQ(s.out.size(), kWindowSize - 270);
  b.LongMatch(999, 287);
  b.Literals(Text(rng, 100));
  b.Finish(PpmEncoder::kEndOfEntry);
  Decoder d;
  std::vector<uint8_t> out = d.Run(s.w.w.bytes, int64_t(s.out.size()));
  ASSERT_EQ(out.size(), s.out.size());
  EXPECT_TRUE(out == s.out);
}

TEST(PpmBlocks, FilterRecordThroughTheModel) {
  // Escape 3, then firstByte, length and body as model symbols. The program
  // has a wrong checksum, so it runs as a bare RET: the block is written
  // unchanged, and decoding goes on after the record.
  std::mt19937 rng(5);
  PpmEncoder enc;
  LzScript s = EmptyScript();
  PpmBlock b(enc, s, true);
  b.Literals(Text(rng, 300));
  BitWriter body;
  body.PutNumber(1);   /* filter number 0 */
  body.PutNumber(0);   /* offset */
  body.PutNumber(64);  /* block length */
  body.PutNumber(3);   /* code size */
  body.Put(0xFF, 8); body.Put(1, 8); body.Put(2, 8); /* checksum != 1 ^ 2 */
  body.AlignToByte();
  enc.EncodeCommand(PpmEncoder::kFilterRecord);
  enc.EncodeSymbol(uint8_t(0x80 | 0x20 | 6)); /* length code 6: one more byte */
  enc.EncodeSymbol(uint8_t(body.bytes.size() - 7));
  for (uint8_t x : body.bytes) enc.EncodeSymbol(x);
  b.Literals(Text(rng, 300));
  b.Finish(PpmEncoder::kEndOfEntry);
  Decoder d;
  EXPECT_EQ(d.Run(s.w.w.bytes, 1 << 20), s.out);
}

}  // namespace
