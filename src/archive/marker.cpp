#include "archive/format.h"

namespace {

// The marker XOR 0xA5; the volatile read keeps the compiler from folding the
// plain bytes back into the image.
constexpr uint8 kScramble = 0xA5;
volatile const uint8 kMarkerX[kMarkerSize] = {
    'V' ^ kScramble, 'y' ^ kScramble, 'x' ^ kScramble, '!' ^ kScramble,
    0x1A ^ kScramble, 0x07 ^ kScramble, 0x00 ^ kScramble};

}  // namespace

void LoadMarker(uint8 out[kMarkerSize]) {
  for (uint32 i = 0; i < kMarkerSize; i++) out[i] = kMarkerX[i] ^ kScramble;
}
