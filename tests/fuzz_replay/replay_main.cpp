// Replays the committed fuzz corpora through the fuzz entry points, so that the
// gcc, sanitizer and mingw builds run every saved input on every test run.
#include <gtest/gtest.h>

#include <dirent.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "fuzz_replay/targets.h"

namespace {

std::vector<uint8_t> ReadWhole(const std::string& path) {
  std::vector<uint8_t> data;
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return data;
  uint8_t buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) data.insert(data.end(), buf, buf + n);
  fclose(f);
  return data;
}

}  // namespace

TEST(FuzzReplay, CommittedCorpora) {
  const char* src = getenv("VYX_SOURCE_DIR");
  ASSERT_NE(src, nullptr);
  int replayed = 0;
  for (const FuzzTarget& t : AllFuzzTargets()) {
    std::string dir = std::string(src) + "/fuzz/corpus/" + t.name;
    DIR* d = opendir(dir.c_str());
    if (!d) continue;
    while (dirent* e = readdir(d)) {
      if (e->d_name[0] == '.') continue;
      std::vector<uint8_t> data = ReadWhole(dir + "/" + e->d_name);
      SCOPED_TRACE(std::string(t.name) + "/" + e->d_name);
      t.run(data.data(), data.size());
      ++replayed;
    }
    closedir(d);
  }
  printf("replayed %d inputs\n", replayed);
}
