// Helpers shared by the crypt tests: the choice between the portable code
// and the processor's fast paths.
#pragma once

#include <stdio.h>
#include <stdlib.h>

#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/random.h"
#include "crypt/cpu_features.h"

namespace crypt_test {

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

}  // namespace crypt_test

#define VYX_CODE_PATHS(fixture)                                               \
  INSTANTIATE_TEST_SUITE_P(Paths, fixture,                                    \
                           testing::Values(crypt_test::CodePath::kPortable,   \
                                           crypt_test::CodePath::kFast),      \
                           crypt_test::CodePathName)
