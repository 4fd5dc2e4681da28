// AES-128 (FIPS 197) in CBC mode. The module only decrypts; the builder also
// encrypts with the same key schedule (aes_encrypt.cpp, not linked into the
// module).
#pragma once

#include "base/base.h"

// Key schedule, chaining value and the key and IV last stored by the password
// derivation. Wiped on destruction.
class Aes128Cipher {
 public:
  enum Direction : int32 { kEncrypt = 0, kDecrypt = 1 };

  Aes128Cipher();  // builds the shared tables on first use
  ~Aes128Cipher();
  Aes128Cipher(const Aes128Cipher&) = delete;
  Aes128Cipher& operator=(const Aes128Cipher&) = delete;

  // Expands the key (round keys 1 to 9 in InvMixColumns form for kDecrypt,
  // the equivalent inverse cipher) and restarts the chain at `iv`.
  void Init(int32 direction, const uint8 key[16], const uint8 iv[16]);

  // Remembers the derived key and IV (see DerivePasswordKey).
  void StoreKeyIv(const uint8 key[16], const uint8 iv[16]);
  const uint8* Key() const { return key_; }
  const uint8* Iv() const { return iv_; }

 protected:
  // Round key r is roundKeys_[4r .. 4r+3], bytes in FIPS order (little-endian
  // words), which is also the order the AES instructions load.
  alignas(16) uint32 roundKeys_[44];
  alignas(16) uint8 chain_[16];
  int32 direction_;
  uint8 key_[16];
  uint8 iv_[16];
};

class Aes128Decryptor : public Aes128Cipher {
 public:
  // Decrypts floor(length / 16) blocks from `in` to `out` (which may equal
  // `in`) and returns their byte count; the chain continues into the next
  // call. A null input or a length below 1 returns 0 and changes nothing.
  int32 DecryptCbc(const uint8* in, int32 length, uint8* out);
  int32 DecryptInPlace(uint8* buffer, int32 length) { return DecryptCbc(buffer, length, buffer); }
};

class Aes128Encryptor : public Aes128Cipher {
 public:
  // The builder's side: CBC encryption of floor(length / 16) blocks after
  // Init(kEncrypt, ...), chain continuing across calls like DecryptCbc.
  int32 EncryptCbc(const uint8* in, int32 length, uint8* out);
};
