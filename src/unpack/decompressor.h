// Decoder of method-29 packed data: LZ blocks with prefix codes over a 4 MiB
// window, context-model (PPM) blocks, and filter records whose programs
// post-process ranges of the output before it is written.
//
// One Decompressor decodes a whole run of entries: in a solid run the window,
// code tables, recent distances, filters and the PPM model carry over from
// one entry to the next.
//
//   Decompressor dec(&pipe);
//   dec.SetWindow(nullptr);           // once, right after construction
//   for each entry:
//     dec.destSize = unpackedSize;
//     dec.Decompress(method, solid);  // output goes to pipe.WriteUnpacked
//
// Corrupt input is not reported: decoding stops early or yields wrong bytes,
// and the caller judges the entry by the CRC of what was written. Damaged
// data never makes the decoder read or write outside its buffers.
#pragma once

#include "base/base.h"
#include "unpack/bit_reader.h"
#include "unpack/filters.h"
#include "unpack/huffman.h"
#include "unpack/packed_io.h"
#include "unpack/ppm_model.h"

constexpr uint32 kWindowSize = 0x400000;
constexpr uint32 kWindowMask = kWindowSize - 1;
constexpr uint32 kMethodLz = 29;  // the only method decoded

class Decompressor {
 public:
  explicit Decompressor(PackedIo* pipe);
  ~Decompressor();
  Decompressor(const Decompressor&) = delete;
  Decompressor& operator=(const Decompressor&) = delete;

  // Null allocates the 4 MiB window (owned); a caller's buffer of kWindowSize
  // bytes is used as is and not freed. Starts a fresh (non-solid) stream.
  void SetWindow(uint8* buffer);

  // Decodes one entry. Any method but 29 produces nothing and reads nothing.
  // solid continues the previous entry's stream state.
  void Decompress(uint32 method, bool solid);

  int64 destSize = 0;     // unpacked size of the entry; set before Decompress
  int64 writtenSize = 0;  // bytes handed to the pipe for the current entry

 private:
  enum Step { kContinue, kStopFlush, kStopNoFlush };
  enum BlockType { kBlockLz = 0, kBlockPpm = 1 };

  void Init(bool solid);
  bool ReadCodeTables();
  bool ReadBlockEnd();
  Step DecodeLz();
  Step DecodePpm();
  bool ReadFilterLz();
  bool ReadFilterPpm();
  bool FlushBeforeCopy();
  // A match with a new distance: it becomes the most recent one.
  VYX_FORCEINLINE void PushDistance(uint32 dist, uint32 length) {
    recentDist[3] = recentDist[2];
    recentDist[2] = recentDist[1];
    recentDist[1] = recentDist[0];
    recentDist[0] = dist;
    repeatDist = dist;
    repeatLength = length;
  }
  void FlushWindow();
  void WriteWindowRange(uint32 start, uint32 end);
  void EmitData(const uint8* data, uint32 size);

  PackedIo* pipe;  // not owned
  PackedInput input;

  uint8* window = nullptr;
  bool windowOwned = false;
  uint32 writePos = 0;
  uint32 flushPos = 0;

  uint32 recentDist[4] = {0, 0, 0, 0};
  uint32 repeatDist = 0;
  uint32 repeatLength = 0;
  uint32 lastLowBits = 0;
  int32 lowBitsRepeat = 0;

  bool haveTables = false;
  int32 blockType = kBlockLz;
  int32 ppmEscape = 2;

  HuffmanTable mainTable;
  HuffmanTable distTable;
  HuffmanTable lowDistTable;
  HuffmanTable repLenTable;
  HuffmanTable bitLenTable;
  uint8 prevLengths[404] = {};

  PpmModel ppm;
  FilterSet filters;
  uint8* recordBytes = nullptr;  // body of the filter record being read, owned
};
