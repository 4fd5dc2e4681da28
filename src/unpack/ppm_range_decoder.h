// Carry-less range decoder of the context-model blocks.
//
// The coder keeps low and range like its encoder (no carries: when the
// interval straddles a byte boundary with too little range left, range is
// cut to the boundary), so both sides shift out the same bytes.
#pragma once

#include "base/base.h"
#include "unpack/bit_reader.h"

class PpmRangeDecoder {
 public:
  static constexpr bool kDecoding = true;
  static constexpr uint32 kTop = 1u << 24;
  static constexpr uint32 kBottom = 1u << 15;

  explicit PpmRangeDecoder(PackedInput& in) : in(in) {}

  void Init() {
    low = code = 0;
    range = 0xFFFFFFFF;
    for (int i = 0; i < 4; i++) code = (code << 8) | NextByte();
  }
  // A damaged stream can leave range below kBottom in the middle of a symbol;
  // then nothing more is decoded until the next Init.
  bool Usable() const { return range >= kBottom; }

  // Divides the interval into total steps and returns the code's offset in
  // it. The count of a step is offset / range; a test "count < f" is the
  // exact "offset < f * range" while f <= total (then f * range cannot
  // wrap), which spares the second division when only a bound matters.
  // Only damaged input reaches a total above range: range becomes 0 and
  // every offset lies at or above total * range, which the caller rejects.
  VYX_FORCEINLINE uint32 SetTotal(uint32 total) {
    range /= total;
    return code - low;
  }
  VYX_FORCEINLINE uint32 Unit() const { return range; }
  // The interval in 2^bits steps: true when the code lies in the first f.
  // f < 2^bits, so f * range stays below the range before the shift.
  VYX_FORCEINLINE bool ShiftedBelow(uint32 bits, uint32 f) {
    range >>= bits;
    return code - low < f * range;
  }
  VYX_FORCEINLINE void Consume(uint32 lowCount, uint32 highCount) {
    low += range * lowCount;
    range *= highCount - lowCount;
  }
  VYX_FORCEINLINE void Normalize() {
    for (;;) {
      if ((low ^ (low + range)) >= kTop) {
        if (range >= kBottom) break;
        range = (0 - low) & (kBottom - 1);
      }
      code = (code << 8) | NextByte();
      range <<= 8;
      low <<= 8;
    }
  }

 private:
  // Like PackedInput::ReadInputByte, but it also refills when the valid
  // bytes run out before the refill mark (the pipe may return short reads),
  // and past the end of the data it yields zeros while moving bytePos at most
  // to the buffer end, so the block decoder sees the overrun and stops.
  VYX_FORCEINLINE uint8 NextByte() {
    int32 pos = in.bytePos;
    if (VYX_LIKELY(pos < in.inputEnd && pos <= kRefillPos)) {
      in.bytePos = pos + 1;
      return in.buffer[pos];
    }
    return SlowByte();
  }
  VYX_NOINLINE uint8 SlowByte() {
    in.FillInput();
    if (in.bytePos < in.inputEnd) return in.buffer[in.bytePos++];
    if (in.bytePos < int32(kInputBufferSize)) in.bytePos++;
    return 0;
  }
  static constexpr int32 kRefillPos = int32(kInputBufferSize) - 30;

  PackedInput& in;
  uint32 low = 0;
  uint32 code = 0;
  uint32 range = 0;
};
