// Command-line driver for the context-model benchmark (bench/ppm.sh):
//
//   ppm_tool e IN OUT ORDER MEM_MIB   encode IN as one PPM entry into OUT
//                                     (8-byte unpacked size, then the packed
//                                     stream); prints "enc_s=<cpu seconds>"
//   ppm_tool d IN                     decode OUT of the above through the block
//                                     decoder to stdout, as an extractor does
//
// VYX_SMALL_PAGES=1 keeps the default allocator (no huge pages).
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <algorithm>
#include <vector>

#include "pack/ppm_encoder.h"
#include "pack/ppm_large_pages.h"
#include "unpack/decompressor.h"

namespace {

std::vector<uint8_t> ReadFile(const char* path) {
  std::vector<uint8_t> data;
  FILE* f = fopen(path, "rb");
  if (!f) {
    perror(path);
    exit(2);
  }
  uint8_t buf[65536];
  size_t got;
  while ((got = fread(buf, 1, sizeof buf, f)) > 0) data.insert(data.end(), buf, buf + got);
  fclose(f);
  return data;
}

double CpuSeconds() {
  timespec ts;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return double(ts.tv_sec) + ts.tv_nsec * 1e-9;
}

// Packed bytes from a file in 32 KiB reads; output to stdout.
class FileIo : public PackedIo {
 public:
  explicit FileIo(FILE* in) : in(in) {}
  int32 ReadPacked(uint8* buffer, uint32 count) override {
    return int32(fread(buffer, 1, count, in));
  }
  void WriteUnpacked(const uint8* data, uint32 size) override { fwrite(data, 1, size, stdout); }
  FILE* in;
};

int Encode(const char* inPath, const char* outPath, int order, int mem) {
  std::vector<uint8_t> data = ReadFile(inPath);
  double t0 = CpuSeconds();
  PpmEncoder enc;
  std::vector<uint8_t> packed(8);
  uint64_t size = data.size();
  memcpy(packed.data(), &size, 8);
  enc.StartBlock(packed, order, mem, true, PpmEncoder::ChooseEscape(data.data(), data.size()));
  enc.EncodeBytes(data.data(), data.size());
  enc.EncodeCommand(PpmEncoder::kEndOfEntry);
  enc.Finish();
  double seconds = CpuSeconds() - t0;
  if (enc.Failed()) {
    fprintf(stderr, "encoder failed\n");
    return 1;
  }
  FILE* f = fopen(outPath, "wb");
  if (!f || fwrite(packed.data(), 1, packed.size(), f) != packed.size() || fclose(f) != 0) {
    perror(outPath);
    return 2;
  }
  printf("enc_s=%.4f\n", seconds);
  return 0;
}

int Decode(const char* inPath) {
  FILE* f = fopen(inPath, "rb");
  uint64_t size;
  if (!f || fread(&size, 1, 8, f) != 8) {
    perror(inPath);
    return 2;
  }
  static char outBuf[1 << 20];
  setvbuf(stdout, outBuf, _IOFBF, sizeof outBuf);
  FileIo io(f);
  Decompressor dec(&io);
  dec.SetWindow(nullptr);
  dec.destSize = int64(size);
  dec.Decompress(kMethodLz, false);
  fclose(f);
  fflush(stdout);
  return uint64_t(dec.writtenSize) >= size ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (!getenv("VYX_SMALL_PAGES")) InstallPpmLargePageAllocator();
  if (argc == 6 && strcmp(argv[1], "e") == 0) return Encode(argv[2], argv[3], atoi(argv[4]), atoi(argv[5]));
  if (argc == 3 && strcmp(argv[1], "d") == 0) return Decode(argv[2]);
  fprintf(stderr, "usage: ppm_tool e IN OUT ORDER MEM_MIB | ppm_tool d IN\n");
  return 2;
}
