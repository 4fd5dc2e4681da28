// SHA-1 (FIPS 180), streaming. Used for the password key derivation.
#pragma once

#include "base/base.h"

struct Sha1Context {
  uint32 state[5];
  uint32 countLow;   // message length in bits, low word
  uint32 countHigh;  // and high word
  uint8 block[64];   // bytes of the current incomplete block
};

void Sha1Init(Sha1Context* ctx);

// Feeds `length` bytes. Every complete 64-byte block that lies wholly inside
// `data` once the context's partial block has been filled is compressed where
// it is: afterwards those 64 bytes hold the schedule words W(64..79), one
// little-endian word each. The digest is the standard one over the bytes as
// they were fed. The key derivation depends on this (it feeds the same buffer
// again); other callers want Sha1UpdateConst.
void Sha1Update(Sha1Context* ctx, uint8* data, size_t length);

// The same digest without writing to `data`.
void Sha1UpdateConst(Sha1Context* ctx, const void* data, size_t length);

// Pads, returns the five state words (big-endian bytes of these words make the
// usual 20-byte digest) and wipes the context.
void Sha1Final(Sha1Context* ctx, uint32 digest[5]);
