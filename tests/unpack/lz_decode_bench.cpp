// Decoder micro-benchmark (not a CTest test): times Decompressor on a packed
// method-29 stream (CPU time), best and median of REPEAT runs, and checks the
// output.
//
//   lz_decode_bench FILE [REPEAT] [LEVEL] [ppm]
//
// FILE is raw data: it is packed once with the builder's encoder at LEVEL
// (default 3; with "ppm" as context-model blocks only) and the packed stream
// is kept next to it as FILE.m29 (FILE.ppm.m29), so later runs time the
// decoder alone. Prints one line:
//   bytes=<unpacked> packed=<packed> best_s=<s> median_s=<s> MBps=<best>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <algorithm>
#include <string>
#include <vector>

#include "pack/method29.h"
#include "unpack/decompressor.h"

namespace {

bool ReadFile(const std::string& path, std::vector<uint8_t>* data) {
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return false;
  data->clear();
  uint8_t chunk[1 << 16];
  size_t n;
  while ((n = fread(chunk, 1, sizeof(chunk), f)) > 0) data->insert(data->end(), chunk, chunk + n);
  fclose(f);
  return true;
}

// Packed bytes in, unpacked bytes into a preallocated buffer (the copy is
// part of what an extraction pays, much like writing to a file cache).
class BenchIo : public PackedIo {
 public:
  int32 ReadPacked(uint8* buffer, uint32 count) override {
    size_t n = std::min<size_t>(count, in.size() - inPos);
    memcpy(buffer, in.data() + inPos, n);
    inPos += n;
    return int32(n);
  }
  void WriteUnpacked(const uint8* data, uint32 size) override {
    size_t n = std::min<size_t>(size, out.size() - outPos);
    memcpy(out.data() + outPos, data, n);
    outPos += n;
  }
  std::vector<uint8_t> in, out;
  size_t inPos = 0, outPos = 0;
};

// Process CPU time: the machine is shared, and wall time would count the
// time other processes hold the cores.
double Now() {
  timespec ts;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: lz_decode_bench FILE [REPEAT] [LEVEL] [ppm]\n");
    return 2;
  }
  std::string path = argv[1];
  int repeat = argc > 2 ? atoi(argv[2]) : 5;
  int level = argc > 3 ? atoi(argv[3]) : 3;
  bool ppm = argc > 4 && strcmp(argv[4], "ppm") == 0;
  std::vector<uint8_t> raw;
  if (!ReadFile(path, &raw)) {
    perror(argv[1]);
    return 2;
  }
  BenchIo io;
  std::string packedPath = path + (ppm ? ".ppm.m29" : ".m29");
  if (!ReadFile(packedPath, &io.in)) {
    Method29Options options;
    options.level = level;
    if (ppm) options.ppm = PpmMode::Fixed;
    Method29Encoder encoder(options);
    Method29Entry entry = encoder.EncodeEntry(raw.data(), raw.size());
    if (entry.store) {
      fprintf(stderr, "data does not compress\n");
      return 1;
    }
    io.in = entry.packed;
    FILE* f = fopen(packedPath.c_str(), "wb");
    if (f) {
      fwrite(io.in.data(), 1, io.in.size(), f);
      fclose(f);
    }
  }
  io.out.resize(raw.size());

  Decompressor dec(&io);
  dec.SetWindow(nullptr);
  std::vector<double> times;
  for (int r = 0; r < std::max(repeat, 1); r++) {
    io.inPos = io.outPos = 0;
    dec.destSize = int64(raw.size());
    double t0 = Now();
    dec.Decompress(kMethodLz, false);
    times.push_back(Now() - t0);
    if (io.outPos != raw.size() || memcmp(io.out.data(), raw.data(), raw.size()) != 0) {
      fprintf(stderr, "decoded data differs (%zu of %zu bytes)\n", io.outPos, raw.size());
      return 1;
    }
  }
  std::sort(times.begin(), times.end());
  printf("bytes=%zu packed=%zu best_s=%.4f median_s=%.4f MBps=%.1f\n", raw.size(), io.in.size(),
         times[0], times[times.size() / 2], raw.size() / times[0] / 1e6);
  return 0;
}
