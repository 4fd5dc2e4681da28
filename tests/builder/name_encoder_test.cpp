// Stored names: compact Unicode names (every encoding decodes back through
// the reader's decoder, and common name shapes stay small), command-line
// paths, and names Windows cannot create.
#include "pack/name_encoder.h"
#include "pack/source_tree.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>

#include "archive/format.h"
#include "archive/headers.h"

namespace {

std::u16string Decode(const std::vector<uint8>& enc, const std::string& name8) {
  char16_t out[kWideNameMax];
  DecodeUnicodeName(enc.data(), static_cast<uint32>(enc.size()),
                    reinterpret_cast<const uint8*>(name8.data()), static_cast<uint32>(name8.size()),
                    out, kWideNameMax);
  return std::u16string(out);
}

std::u16string Wide(const char* utf8) {
  std::u16string w;
  EXPECT_TRUE(Utf8ToUtf16(utf8, &w)) << utf8;
  return w;
}

struct NameCase {
  const char* utf8;
  size_t maxEncoded;  // a bound that a sloppy choice of ops would exceed
};

TEST(NameEncoder, RoundTripsAndStaysCompact) {
  std::string longAscii(300, 'a');
  longAscii += "\xC3\xA9";  // é: the run op must split at 129 units
  const NameCase cases[] = {
      {"\xE8\xAF\xB4\xE6\x98\x8E.txt", 8},                       // 说明.txt
      {"sample\\docs\\\xE4\xB8\xAD\xE6\x96\x87\xE7\x9B\xAE\xE5\xBD\x95\\notes.txt", 20},
      {"\xF0\x9F\x8E\x89 party.txt", 12},                       // 🎉 party.txt: surrogates
      {"caf\xC3\xA9-cr\xC3\xA8me.txt", 12},                      // Latin-1 range
      {"\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82", 10},  // Привет: one shared high byte
      {longAscii.c_str(), 12},
      {"\xE4\xB8\x80\xE4\xB8\x81\xE4\xB8\x82\xE4\xB8\x83", 6},  // 一丁丂七: shared high byte
      {"\xE4\xB8\x80\xE4\xB8\x80\xE4\xB8\x80\xE4\xB8\x80", 4},  // 一一一一: corrected run
  };
  for (const NameCase& c : cases) {
    const std::u16string w = Wide(c.utf8);
    const std::string name8 = FallbackName(w);
    ASSERT_EQ(name8.size(), w.size());
    const std::vector<uint8> enc = EncodeUnicodeName(w, name8);
    EXPECT_EQ(Decode(enc, name8), w) << c.utf8;
    EXPECT_LE(enc.size(), c.maxEncoded) << c.utf8;
  }
}

TEST(NameEncoder, RandomNamesRoundTrip) {
  unsigned seed = static_cast<unsigned>(std::random_device{}());
  if (const char* s = std::getenv("VYX_TEST_SEED")) seed = static_cast<unsigned>(std::strtoul(s, nullptr, 10));
  std::printf("VYX_TEST_SEED=%u\n", seed);
  std::mt19937 rng(seed);
  for (int round = 0; round < 2000; round++) {
    std::u16string w;
    const int len = 1 + static_cast<int>(rng() % 300);
    // A few high bytes per name, as real names have, plus ASCII runs.
    const char16_t highs[3] = {char16_t((rng() % 0xD7) << 8), char16_t((rng() % 0xD7) << 8), 0};
    while (static_cast<int>(w.size()) < len) {
      const uint32 kind = rng() % 4;
      const int run = 1 + static_cast<int>(rng() % 140);
      for (int i = 0; i < run && static_cast<int>(w.size()) < len; i++) {
        char16_t u = kind == 0 ? char16_t(0x20 + rng() % 0x5F) : char16_t(highs[kind % 3] | (rng() % 256));
        if (u == 0) u = 1;
        w.push_back(u);
      }
    }
    const std::string name8 = FallbackName(w);
    const std::vector<uint8> enc = EncodeUnicodeName(w, name8);
    ASSERT_EQ(Decode(enc, name8), w) << "round " << round;
    // Never worse than two bytes per unit plus flags and the high byte.
    ASSERT_LE(enc.size(), 1 + 2 * w.size() + (w.size() + 3) / 4) << "round " << round;
  }
}

TEST(NameEncoder, StoredNameField) {
  StoredName n;
  ASSERT_TRUE(MakeStoredName("docs\\manual.txt", &n));
  EXPECT_FALSE(n.hasUnicode);
  EXPECT_EQ(n.field, "docs\\manual.txt");

  ASSERT_TRUE(MakeStoredName("docs\\\xE8\xAF\xB4\xE6\x98\x8E.txt", &n));
  EXPECT_TRUE(n.hasUnicode);
  const size_t zero = n.field.find('\0');
  ASSERT_NE(zero, std::string::npos);
  EXPECT_EQ(n.field.substr(0, zero), "docs\\__.txt");

  // Rejected: malformed UTF-8, names the reader would cut.
  const std::string bad[] = {"\xC3", "\xC0\xAF", "\xED\xA0\x80", std::string(1024, 'x'),
                             std::string(1023, 'x') + "\xC3\xA9", ""};
  for (const std::string& b : bad) EXPECT_FALSE(MakeStoredName(b, &n)) << b.size();
  EXPECT_TRUE(MakeStoredName(std::string(1023, 'x'), &n));
}

}  // namespace

namespace {

TEST(StoredPaths, CommandLinePathsBecomeRelativeNames) {
  const std::pair<const char*, const char*> cases[] = {
      {"sample", "sample"},
      {"sample/", "sample"},
      {"./sample//docs/./a.txt", "sample\\docs\\a.txt"},
      {".", ""},
      {"/", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(StoredNameOf(c.first), c.second) << c.first;
  // Absolute paths and paths that climb keep their last component.
  EXPECT_EQ(StoredNameOf("/usr/include"), "include");
  EXPECT_EQ(StoredNameOf("/usr/../usr/include/"), "include");
  EXPECT_EQ(StoredNameOf("no/such/../place"), "place");  // not resolvable: the last component
}

TEST(StoredPaths, WindowsFileNames) {
  const std::pair<const char*, bool> cases[] = {
      {"docs\\readme.txt", true}, {"a\\con.txt", false}, {"CON", false},      {"console.txt", true},
      {"lpt1", false},            {"lpt0", true},        {"a:b", false},      {"what?", false},
      {"dir.\\x", false},         {"x ", false},         {"\x01name", false}, {"\xE8\xAF\xB4\xE6\x98\x8E", true},
  };
  for (const auto& c : cases) {
    std::string why;
    EXPECT_EQ(IsWindowsFileName(c.first, &why), c.second) << c.first;
    EXPECT_EQ(why.empty(), c.second) << c.first;
  }
}

}  // namespace
