// AES key and IV from a password and an optional 8-byte salt: 2^18 rounds of
// SHA-1 over the UTF-16LE password (and salt) plus a 3-byte counter. The last
// four results are cached for the whole run.
#pragma once

#include "base/base.h"

class Aes128Cipher;

// Converts a NUL-terminated ANSI password to UTF-16, terminator included,
// writing at most `maxUnits` units; false when it fails or does not fit.
// crypt/ knows no code pages: the platform layer installs the system's ANSI
// conversion at start-up. Until then the password is read as UTF-8.
typedef bool (*PasswordConverter)(const char* ansi, uint16* out, int maxUnits);
void SetPasswordConverter(PasswordConverter convert);

struct KeyCacheEntry {
  uint8 key[16];
  uint8 iv[16];
  char password[128];  // ANSI, as entered, NUL-terminated
  bool hasSalt;
  uint8 salt[8];
};

struct KeyCache {
  KeyCacheEntry slots[4];
  uint32 nextSlot;  // the slot the next derivation goes to (oldest first)
};

extern KeyCache g_keyCache;

// Zeroes every cached password, key and IV; for the end of the run, when the
// password itself is wiped.
void KeyCacheWipe();

// The derivation alone, without cache or conversion: `units` are the password's
// UTF-16 units (no terminator), `salt` 8 bytes or null.
void DeriveKeyIv(const uint16* units, size_t unitCount, const uint8* salt, uint8 key[16],
                 uint8 iv[16]);

// Sets `cipher` up for the password and salt (null for none): takes the key
// and IV from the cache or derives and caches them, stores them in the cipher
// and calls Init (decryption, or encryption when `encrypt` is set). With an
// empty password or `skip` set nothing happens and the cipher keeps its set-up.
void DerivePasswordKey(Aes128Cipher* cipher, const char* password, const uint8* salt, bool skip,
                       bool encrypt);
