// Helpers shared by the crypt tests: seeded random data and the choice
// between the portable code and the processor's fast paths.
#pragma once

#include <stdio.h>
#include <stdlib.h>

#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "crypt/cpu_features.h"

// The seed comes from VYX_TEST_SEED when set, else from the clock; it is
// printed so that a failing run can be repeated.
inline uint32_t TestSeed() {
  static uint32_t seed = [] {
    const char* env = getenv("VYX_TEST_SEED");
    uint32_t s = env ? static_cast<uint32_t>(strtoul(env, nullptr, 0))
                     : static_cast<uint32_t>(std::random_device{}());
    printf("random seed: VYX_TEST_SEED=%u\n", s);
    return s;
  }();
  return seed;
}

inline std::vector<uint8_t> RandomBytes(std::mt19937& rng, size_t n) {
  std::vector<uint8_t> v(n);
  for (auto& b : v) b = static_cast<uint8_t>(rng());
  return v;
}

enum class CodePath { kPortable, kFast };

inline std::string CodePathName(const testing::TestParamInfo<CodePath>& info) {
  return info.param == CodePath::kPortable ? "Portable" : "Fast";
}

// A fixture whose tests run once with the fast paths off and once with
// whatever the processor offers (and VYX_NO_FAST_PATHS allows).
class CodePathTest : public testing::TestWithParam<CodePath> {
 protected:
  void SetUp() override {
    CpuReselectFastFeatures(GetParam() == CodePath::kFast ? ~0u : 0u);
    if (GetParam() == CodePath::kFast) {
      const uint32_t f = CpuFastFeatures();
      printf("fast paths: pclmul=%d aes=%d sha=%d\n", !!(f & kCpuPclmul), !!(f & kCpuAes),
             !!(f & kCpuSha));
    }
  }
  void TearDown() override { CpuReselectFastFeatures(~0u); }
};

#define VYX_CODE_PATHS(fixture)                                                          \
  INSTANTIATE_TEST_SUITE_P(Paths, fixture,                                               \
                           testing::Values(CodePath::kPortable, CodePath::kFast), CodePathName)
