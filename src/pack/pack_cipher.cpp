/*
 * Makes salts from the system random source and encrypts builder output in place with AES-128-CBC
 * keyed through DerivePasswordKey. Start must come before Encrypt, and later Encrypt calls
 * continue the one chain held in State.
 */
#include "pack/pack_cipher.h"

#include <sys/random.h>

#include <cerrno>

#include "crypt/aes.h"
#include "crypt/password_key.h"

bool RandomSalt(uint8* salt) {
  size_t got = 0;
  while (got < kPackSaltSize) {
    // getrandom may return fewer bytes than asked for, or be interrupted. The loop retries on
    // EINTR and treats any other error as failure.
    ssize_t n = getrandom(salt + got, kPackSaltSize - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    got += static_cast<size_t>(n);
  }
  return true;
}

struct PackCipher::State {
  Aes128Encryptor aes;
};

PackCipher::PackCipher() : state(new State) {}
PackCipher::~PackCipher() { delete state; }

bool PackCipher::Start(const std::string& password, const uint8* salt) {
  // The extractor's buffer holds 127 bytes and a terminator.
  if (password.empty() || password.size() > 127 || password.find('\0') != std::string::npos) return false;
  // The derivation cache serves a repeated password and salt.
  DerivePasswordKey(&state->aes, password.c_str(), salt, false, true);
  return true;
}

void PackCipher::Encrypt(uint8* data, size_t size) {
  while (size > 0) {
    // EncryptCbc takes an int32 length, so large buffers go in 1 GiB pieces. Each piece is a
    // multiple of 16, so the chain carries on unbroken.
    const int32 piece = static_cast<int32>(size > (1u << 30) ? (1u << 30) : size);
    state->aes.EncryptCbc(data, piece, data);
    data += piece;
    size -= static_cast<size_t>(piece);
  }
}
