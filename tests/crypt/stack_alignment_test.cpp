// Windows calls the module's dialog procedures with a stack aligned to 4
// bytes only. The SSE fast paths must work from such a stack on i686.
#include "crypt/aes.h"
#include "crypt/crc32.h"
#include "crypt/sha1.h"
#include "test_util.h"

using namespace testkit;
using namespace crypt_test;

namespace {

#if defined(__i386__)

std::vector<uint8_t>* g_data;
uint32_t g_crc;
uint32_t g_digest[5];
std::vector<uint8_t>* g_plain;

// The work, as a plain function the trampoline can call.
void RunFastPaths() {
  g_crc = Crc32Update(0xFFFFFFFF, g_data->data(), g_data->size());
  Sha1Context ctx;
  Sha1Init(&ctx);
  Sha1Update(&ctx, g_data->data(), g_data->size());
  Sha1Final(&ctx, g_digest);
  uint8_t key[16] = {1}, iv[16] = {2};
  Aes128Encryptor enc;
  enc.Init(Aes128Cipher::kEncrypt, key, iv);
  enc.EncryptCbc(g_plain->data(), static_cast<int32_t>(g_plain->size()), g_plain->data());
  Aes128Decryptor dec;
  dec.Init(Aes128Cipher::kDecrypt, key, iv);
  dec.DecryptInPlace(g_plain->data(), static_cast<int32_t>(g_plain->size()));
}

// Calls `fn` with the stack pointer `skew` bytes below a 16-byte boundary
// before the call pushes its return address.
void CallWithSkewedStack(void (*fn)(), uint32_t skew) {
  asm volatile(
      "movl %%esp, %%edi\n\t"
      "andl $-16, %%esp\n\t"
      "subl %1, %%esp\n\t"
      "call *%0\n\t"
      "movl %%edi, %%esp\n\t"
      :
      : "r"(fn), "r"(skew)
      : "edi", "eax", "ecx", "edx", "memory", "cc");
}

TEST(StackAlignment, FastPathsWorkFromFourByteAlignedStack) {
  std::mt19937 rng(TestSeed());
  std::vector<uint8_t> data = RandomBytes(rng, 4096);
  CpuReselectFastFeatures(0);
  std::vector<uint8_t> copy = data;
  g_data = &copy;
  std::vector<uint8_t> plain(data.begin(), data.begin() + 1024);
  g_plain = &plain;
  RunFastPaths();
  const uint32_t crc = g_crc;
  uint32_t digest[5];
  memcpy(digest, g_digest, sizeof(digest));

  CpuReselectFastFeatures(~0u);
  for (uint32_t skew : {0u, 4u, 8u, 12u}) {
    copy = data;
    plain.assign(data.begin(), data.begin() + 1024);
    CallWithSkewedStack(RunFastPaths, skew);
    EXPECT_EQ(crc, g_crc) << skew;
    EXPECT_EQ(0, memcmp(digest, g_digest, sizeof(digest))) << skew;
    EXPECT_TRUE(std::equal(plain.begin(), plain.end(), data.begin())) << skew;
  }
}

#endif

}  // namespace
