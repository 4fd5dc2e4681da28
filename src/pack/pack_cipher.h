// Encryption on the builder side: AES-128-CBC under the key and IV that the
// extractor derives from the password and an 8-byte salt.
#pragma once

#include <string>

#include "base/base.h"

constexpr size_t kPackSaltSize = 8;

// Fills `salt` from the system's random source. False when none answers.
bool RandomSalt(uint8* salt);

class PackCipher {
 public:
  PackCipher();
  ~PackCipher();
  PackCipher(const PackCipher&) = delete;
  PackCipher& operator=(const PackCipher&) = delete;

  // Derives key and IV for `password` and `salt` and restarts the chain.
  // False for a password the extractor cannot hold (empty, over 127 bytes).
  // Derivations are cached: a header and the data of the same entry share a
  // salt, so they cost one derivation here and in the extractor.
  bool Start(const std::string& password, const uint8* salt);

  // Encrypts `size` bytes in place (a multiple of 16), continuing the chain.
  void Encrypt(uint8* data, size_t size);

 private:
  struct State;
  State* state;
};

// Rounds up to the cipher block, at least one block (headers); data areas
// round up without the minimum.
inline size_t PaddedHeaderSize(size_t n) { return n == 0 ? 16 : (n + 15) & ~size_t{15}; }
inline size_t PaddedDataSize(size_t n) { return (n + 15) & ~size_t{15}; }
