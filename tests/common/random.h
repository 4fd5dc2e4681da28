// Random test data that can be replayed: every seed is printed, and VYX_SEED
// in the environment replaces it.
#pragma once

#include <gtest/gtest.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <random>
#include <vector>

namespace testkit {

// A fresh seed, or VYX_SEED when set; `what` (by default the running
// test's name) names it in the line that tells how to replay it.
inline uint32_t TestSeed(const char* what = nullptr) {
  if (!what) {
    const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
    what = test ? test->name() : "seed";
  }
  uint32_t seed = std::random_device{}();
  if (const char* env = getenv("VYX_SEED")) seed = uint32_t(strtoul(env, nullptr, 0));
  printf("%s: seed %u (set VYX_SEED=%u to replay)\n", what, seed, seed);
  return seed;
}

inline std::vector<uint8_t> RandomBytes(std::mt19937& rng, size_t n) {
  std::vector<uint8_t> v(n);
  for (auto& b : v) b = uint8_t(rng());
  return v;
}

}  // namespace testkit
