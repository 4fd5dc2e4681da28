// Benchmark driver for the method-29 encoder: packs a file as one entry,
// decodes it with the real decoder (timed, best of REPEAT runs), verifies the
// result and prints sizes and timings. Built by bench/lz.sh.
//
//   lz_tool FILE LEVEL [REPEAT] [THREADS] [FILTERS 0/1]
//   -> "size=<packed bytes> enc_s=<seconds> enc_cpu=<processor seconds>
//       dec_s=<median decode seconds> dec_cpu=<median processor seconds>"
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "pack/method29.h"
#include "unpack/decompressor.h"

namespace {

class MemoryIo : public PackedIo {
 public:
  const uint8_t* in = nullptr;
  size_t inSize = 0, inPos = 0;
  uint8_t* out = nullptr;
  size_t outPos = 0, outCap = 0;

  int32 ReadPacked(uint8* buffer, uint32 count) override {
    size_t n = std::min<size_t>(count, inSize - inPos);
    memcpy(buffer, in + inPos, n);
    inPos += n;
    return int32(n);
  }
  void WriteUnpacked(const uint8* data, uint32 size) override {
    size_t n = std::min<size_t>(size, outCap - outPos);
    memcpy(out + outPos, data, n);
    outPos += n;
  }
};

double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Processor time of this process: the machine is shared, so wall time says
// little about the code.
double CpuNow() {
  timespec t;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: lz_tool FILE LEVEL [REPEAT] [THREADS] [FILTERS]\n");
    return 2;
  }
  FILE* f = fopen(argv[1], "rb");
  if (!f) {
    perror(argv[1]);
    return 2;
  }
  std::vector<uint8_t> data;
  uint8_t chunk[1 << 16];
  size_t n;
  while ((n = fread(chunk, 1, sizeof(chunk), f)) > 0) data.insert(data.end(), chunk, chunk + n);
  fclose(f);
  Method29Options o;
  o.level = atoi(argv[2]);
  int repeat = argc > 3 ? atoi(argv[3]) : 5;
  o.threads = argc > 4 ? atoi(argv[4]) : 1;
  o.filters = argc > 5 ? atoi(argv[5]) != 0 : true;

  // Encoding is timed over VYX_ENC_REPEAT runs (default 1), best run.
  int encRepeat = getenv("VYX_ENC_REPEAT") ? atoi(getenv("VYX_ENC_REPEAT")) : 1;
  double encSeconds = 1e30, encCpu = 1e30;
  Method29Entry e;
  for (int r = 0; r < std::max(1, encRepeat); r++) {
    double t0 = Now(), c0 = CpuNow();
    Method29Encoder enc(o);
    e = enc.EncodeEntry(data.data(), data.size());
    encSeconds = std::min(encSeconds, Now() - t0);
    encCpu = std::min(encCpu, CpuNow() - c0);
  }
  if (e.store) {
    printf("size=%zu enc_s=%.4f enc_cpu=%.4f dec_s=0 dec_cpu=0 stored\n", data.size(), encSeconds, encCpu);
    return 0;
  }

  std::vector<uint8_t> out(data.size());
  std::vector<double> times, cpuTimes;
  MemoryIo io;
  for (int r = 0; r < repeat; r++) {
    io.in = e.packed.data();
    io.inSize = e.packed.size();
    io.inPos = 0;
    io.out = out.data();
    io.outCap = out.size();
    io.outPos = 0;
    double d0 = Now(), dc0 = CpuNow();
    Decompressor dec(&io);
    dec.SetWindow(nullptr);
    dec.destSize = int64(data.size());
    dec.Decompress(29, false);
    times.push_back(Now() - d0);
    cpuTimes.push_back(CpuNow() - dc0);
    if (io.outPos != data.size() || memcmp(out.data(), data.data(), data.size()) != 0) {
      fprintf(stderr, "%s: decoded data differs\n", argv[1]);
      return 1;
    }
  }
  std::sort(times.begin(), times.end());
  std::sort(cpuTimes.begin(), cpuTimes.end());
  printf("size=%zu enc_s=%.4f enc_cpu=%.4f dec_s=%.5f dec_cpu=%.5f\n", e.packed.size(), encSeconds,
         encCpu, times[times.size() / 2], cpuTimes[cpuTimes.size() / 2]);
  return 0;
}
