// Bit and byte input over the decoder's 32 KiB packed-data buffer.
//
// Bits are taken most-significant-first. A peek touches the bytes at bytePos,
// bytePos+1 and bytePos+2, so callers keep bytePos at least 3 bytes before the
// end of the valid data (the LZ loop refills 30 bytes early).
#pragma once

#include "base/base.h"
#include "unpack/packed_io.h"

constexpr uint32 kInputBufferSize = 0x8000;

class BitReader {
 public:
  BitReader();  // allocates the buffer (ReportNoMemory on failure)
  ~BitReader();
  BitReader(const BitReader&) = delete;
  BitReader& operator=(const BitReader&) = delete;

  // The next 16 bits, not consumed.
  VYX_FORCEINLINE uint32 Peek16() const {
    const uint8* p = buffer + bytePos;
    uint32 v = (uint32(p[0]) << 16) | (uint32(p[1]) << 8) | p[2];
    return (v >> (8 - bitPos)) & 0xFFFF;
  }
  VYX_FORCEINLINE void SkipBits(uint32 n) {
    bitPos += n;
    bytePos += bitPos >> 3;
    bitPos &= 7;
  }
  // The next n (1..16) bits as an unsigned number, consumed.
  VYX_FORCEINLINE uint32 ReadBits(uint32 n) {
    uint32 v = Peek16() >> (16 - n);
    SkipBits(n);
    return v;
  }
  void AlignToByte() { SkipBits((8 - bitPos) & 7); }
  // The variable-length number of filter records (four forms by the top two bits).
  uint32 ReadNumber();

  int32 bytePos = 0;
  int32 bitPos = 0;
  uint8* buffer;  // kInputBufferSize bytes plus a few guard bytes, owned
};

// The decoder's input: a BitReader whose buffer is refilled from the pipe.
class PackedInput : public BitReader {
 public:
  explicit PackedInput(PackedIo* io) : io(io) {}

  void Reset() {
    bytePos = bitPos = 0;
    inputEnd = refillMark = 0;
  }
  // Appends packed bytes (moving the unread tail to the front once more than
  // half the buffer is consumed). False when the pipe failed or the reader has
  // already consumed past the valid data; 0 new bytes (end of data) is true.
  bool FillInput();
  // One whole byte for the context model; refills near the buffer end.
  // Past the valid data (FillInput refuses once bytePos > inputEnd) it reads
  // stale buffer bytes, then zeros at the buffer end: a damaged block can
  // never walk out of the buffer, and the decoder's next refill test stops it.
  VYX_FORCEINLINE uint8 ReadInputByte() {
    if (VYX_UNLIKELY(bytePos > int32(kInputBufferSize) - 30)) {
      FillInput();
      if (VYX_UNLIKELY(bytePos >= int32(kInputBufferSize))) return 0;
    }
    return buffer[bytePos++];
  }

  PackedIo* io;
  int32 inputEnd = 0;
  int32 refillMark = 0;
};
