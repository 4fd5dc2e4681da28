#include "unpack/bit_reader.h"

// Guard bytes after the buffer: a reader may run a few bytes past the valid
// data before its caller's next bounds test (the LZ loop decodes one whole
// symbol, up to 8 bytes, and peeks 4 bytes at a time).
static constexpr uint32 kGuardBytes = 64;

BitReader::BitReader() {
  buffer = static_cast<uint8*>(AllocOrDie(kInputBufferSize + kGuardBytes));
  // Clearing is not required by any valid stream, but makes damaged input
  // decode deterministically.
  memset(buffer, 0, kInputBufferSize + kGuardBytes);
}

BitReader::~BitReader() { FreeBlock(buffer); }

uint32 BitReader::ReadNumber() {
  uint32 v = Peek16();
  switch (v & 0xC000) {
    case 0:
      SkipBits(6);
      return (v >> 10) & 0x0F;
    case 0x4000:
      if (v & 0x3C00) {
        SkipBits(10);
        return (v >> 6) & 0xFF;
      }
      SkipBits(14);
      return ((v >> 2) & 0xFF) | 0xFFFFFF00u;
    case 0x8000: {
      SkipBits(2);
      uint32 r = Peek16();
      SkipBits(16);
      return r;
    }
    default: {
      SkipBits(2);
      uint32 high = Peek16();
      SkipBits(16);
      uint32 low = Peek16();
      SkipBits(16);
      return (high << 16) | low;
    }
  }
}

bool PackedInput::FillInput() {
  int32 dataSize = inputEnd - bytePos;
  if (dataSize < 0) return false;
  if (bytePos > int32(kInputBufferSize / 2)) {
    if (dataSize > 0) memmove(buffer, buffer + bytePos, dataSize);
    bytePos = 0;
    inputEnd = dataSize;
  }
  int32 n = io->ReadPacked(buffer + inputEnd, (kInputBufferSize - inputEnd) & ~15u);
  if (n > 0) inputEnd += n;
  refillMark = inputEnd - 30;
  return n != -1;
}
