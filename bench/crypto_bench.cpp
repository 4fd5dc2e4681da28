// Timing of the crypt/ functions for bench/crypto.sh, one measurement per
// run so the script can set the environment (fast paths, OpenSSL's processor
// mask) for each. Every measurement checks its output first.
//
//   crypto_bench aes-decrypt       MB/s, CBC decryption of 16 KiB pieces
//   crypto_bench aes-openssl       the same through libcrypto's EVP interface
//   crypto_bench derive            ms per key derivation (8-char password, salt)
//   crypto_bench derive-openssl    the same derivation on libcrypto's SHA-1
//   crypto_bench crc               MB/s, CRC-32 of 1 MiB
//   crypto_bench crc-zlib          MB/s, zlib's crc32 of 1 MiB
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/evp.h>
#include <openssl/sha.h>
#include <stdio.h>
#include <string.h>
#include <time.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "crypt/aes.h"
#include "crypt/crc32.h"
#include "crypt/password_key.h"

namespace {

// Processor time of this thread, not wall time: the machine is shared, and
// `openssl speed` also counts user time by default.
double Now() {
  timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return ts.tv_sec + ts.tv_nsec * 1e-9;
}

// Best of three rounds of at least `minSeconds` each; returns seconds per call.
template <class F>
double TimePerCall(F f, double minSeconds) {
  double best = 1e30;
  for (int round = 0; round < 3; round++) {
    long calls = 0;
    const double start = Now();
    double elapsed;
    do {
      f();
      calls++;
      elapsed = Now() - start;
    } while (elapsed < minSeconds);
    if (elapsed / calls < best) best = elapsed / calls;
  }
  return best;
}

const uint8_t kSalt[8] = {1, 2, 3, 4, 5, 6, 7, 8};
const char kPassword[] = "password";

void Fail(const char* what) {
  fprintf(stderr, "crypto_bench: %s gives a wrong result\n", what);
  exit(1);
}

// The derivation on libcrypto's SHA-1 for a password short enough that the
// in-place behaviour of ours never comes into play.
void DeriveOpenSsl(uint8_t key[16], uint8_t iv[16]) {
  uint8_t data[64];
  size_t n = 0;
  for (const char* p = kPassword; *p; p++) data[n++] = static_cast<uint8_t>(*p), data[n++] = 0;
  memcpy(data + n, kSalt, 8);
  n += 8;
  SHA_CTX ctx;
  SHA1_Init(&ctx);
  uint8_t d[20];
  for (uint32_t i = 0; i < 0x40000; i++) {
    SHA1_Update(&ctx, data, n);
    const uint8_t counter[3] = {uint8_t(i), uint8_t(i >> 8), uint8_t(i >> 16)};
    SHA1_Update(&ctx, counter, 3);
    if (i % 0x4000 == 0) {
      SHA_CTX copy = ctx;
      SHA1_Final(d, &copy);
      iv[i / 0x4000] = d[19];
    }
  }
  SHA1_Final(d, &ctx);
  for (int b = 0; b < 16; b++) key[b] = d[(b & ~3) + 3 - (b & 3)];
}

void DeriveOurs(uint8_t key[16], uint8_t iv[16]) {
  Aes128Decryptor dec;
  KeyCacheWipe();  // every call derives
  DerivePasswordKey(&dec, kPassword, kSalt, false, false);
  memcpy(key, dec.Key(), 16);
  memcpy(iv, dec.Iv(), 16);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string what = argc > 1 ? argv[1] : "";
  if (what == "aes-decrypt") {
    const size_t size = 16384;
    std::vector<uint8_t> plain(size), buf(size);
    for (size_t i = 0; i < size; i++) plain[i] = static_cast<uint8_t>(i * 7 + (i >> 8));
    uint8_t key[16], iv[16];
    for (int i = 0; i < 16; i++) key[i] = uint8_t(i * 17), iv[i] = uint8_t(255 - i);
    Aes128Encryptor enc;
    enc.Init(Aes128Cipher::kEncrypt, key, iv);
    enc.EncryptCbc(plain.data(), size, buf.data());
    Aes128Decryptor dec;
    dec.Init(Aes128Cipher::kDecrypt, key, iv);
    dec.DecryptInPlace(buf.data(), size);
    if (buf != plain) Fail("AES");
    const double t = TimePerCall([&] { dec.DecryptInPlace(buf.data(), size); }, 0.5);
    printf("%.1f\n", size / t / 1e6);
  } else if (what == "aes-openssl") {
    const int size = 16384;
    std::vector<uint8_t> buf(size);
    for (int i = 0; i < size; i++) buf[i] = static_cast<uint8_t>(i * 7 + (i >> 8));
    uint8_t key[16], iv[16];
    for (int i = 0; i < 16; i++) key[i] = uint8_t(i * 17), iv[i] = uint8_t(255 - i);
    // Cross-check one piece against ours before timing.
    std::vector<uint8_t> mine(size), theirs(size + 16);
    Aes128Decryptor dec;
    dec.Init(Aes128Cipher::kDecrypt, key, iv);
    dec.DecryptCbc(buf.data(), size, mine.data());
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_DecryptInit_ex(ctx, EVP_aes_128_cbc(), nullptr, key, iv);
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    int outLen = 0;
    EVP_DecryptUpdate(ctx, theirs.data(), &outLen, buf.data(), size);
    if (outLen != size || memcmp(mine.data(), theirs.data(), size)) Fail("libcrypto AES");
    const double t = TimePerCall([&] { EVP_DecryptUpdate(ctx, buf.data(), &outLen, buf.data(), size); }, 0.5);
    EVP_CIPHER_CTX_free(ctx);
    printf("%.1f\n", size / t / 1e6);
  } else if (what == "derive" || what == "derive-openssl") {
    uint8_t k1[16], v1[16], k2[16], v2[16];
    DeriveOurs(k1, v1);
    DeriveOpenSsl(k2, v2);
    if (memcmp(k1, k2, 16) || memcmp(v1, v2, 16)) Fail("derivation");
    const double t = what == "derive" ? TimePerCall([&] { DeriveOurs(k1, v1); }, 0.5)
                                      : TimePerCall([&] { DeriveOpenSsl(k2, v2); }, 0.5);
    printf("%.2f\n", t * 1e3);
  } else if (what == "crc" || what == "crc-zlib") {
    std::vector<uint8_t> buf(1 << 20);
    for (size_t i = 0; i < buf.size(); i++) buf[i] = static_cast<uint8_t>(i * 131 + (i >> 9));
    const uint32_t ours = Crc32Update(0xFFFFFFFF, buf.data(), buf.size()) ^ 0xFFFFFFFF;
    if (ours != crc32(0, buf.data(), buf.size())) Fail("CRC-32");
    volatile uint32_t sink = 0;
    const double t =
        what == "crc" ? TimePerCall([&] { sink = Crc32Update(0xFFFFFFFF, buf.data(), buf.size()); }, 0.3)
                      : TimePerCall([&] { sink = crc32(0, buf.data(), buf.size()); }, 0.3);
    printf("%.1f\n", buf.size() / t / 1e6);
  } else {
    fprintf(stderr, "usage: crypto_bench aes-decrypt|aes-openssl|derive|derive-openssl|crc|crc-zlib\n");
    return 2;
  }
  return 0;
}
