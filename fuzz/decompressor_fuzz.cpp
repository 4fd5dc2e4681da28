// Arbitrary bytes straight into the method-29 decoder.
//
// Input layout:
//   byte 0    options: bits 0-2 destSize class, bit 3 a second entry follows,
//             bit 4 it is solid, bit 5 the pipe fails (-1) instead of ending
//             (0), bit 6 the pipe hands out small pieces
//   bytes 1-2 with a second entry: length of the first entry's packed data
//             (little-endian, clipped to what is there)
//   rest      packed data of the entries
//
// Nothing is checked but memory safety and termination.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <algorithm>

#if defined(__unix__)
#include <sys/mman.h>
#endif

#include "unpack/decompressor.h"
#include "unpack/ppm_arena.h"

namespace {

class FuzzPipe : public PackedIo {
 public:
  FuzzPipe(size_t piece, bool fail) : piece(piece), fail(fail) {}
  // The next entry's packed data (the decoder keeps one pipe for a run).
  void SetData(const uint8_t* d, size_t n) {
    data = d;
    size = n;
    pos = 0;
  }
  int32 ReadPacked(uint8* buffer, uint32 count) override {
    if (pos == size && fail) return -1;
    size_t n = std::min<size_t>({count, piece, size - pos});
    memcpy(buffer, data + pos, n);
    pos += n;
    return int32(n);
  }
  void WriteUnpacked(const uint8* out, uint32 n) override {
    // Touch every byte so that a bad pointer or size shows up here.
    for (uint32 i = 0; i < n; i++) sum += out[i];
    written += n;
  }
  const uint8_t* data = nullptr;
  size_t size = 0, pos = 0, piece;
  bool fail;
  uint64_t written = 0;
  uint32_t sum = 0;
};

#if defined(__unix__)
// Model arenas of up to 256 MiB straight from the kernel: pages cost only
// when touched, where the sanitizer's allocator would fill and quarantine
// the whole block on every run.
void* MapArena(size_t size) {
  void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (p == MAP_FAILED) ReportNoMemory();
  return p;
}
void UnmapArena(void* block, size_t size) { munmap(block, size); }
const PpmBlockAllocator kMappedArena = {MapArena, UnmapArena};
#endif

const int64 kDestSizes[8] = {0, 1, 100, 4096, 65536, 1 << 20, 1 << 24, int64(1) << 40};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  uint8_t options = data[0];
  data++;
  size--;
  size_t firstSize = size;
  bool second = options & 0x08;
  if (second) {
    if (size < 2) return 0;
    firstSize = std::min<size_t>(data[0] | (data[1] << 8), size - 2);
    data += 2;
    size -= 2;
  }
  int64 destSize = kDestSizes[options & 7];
  size_t piece = options & 0x40 ? 64 + (size % 1000) : size_t(1) << 30;
  bool fail = options & 0x20;

  // One window for all runs, cleared so that each input decodes the same
  // way alone and in a batch; a fresh 4 MiB mapping per run would cost more
  // than most decodes.
  static uint8* window = [] {
#if defined(__unix__)
    SetPpmBlockAllocator(&kMappedArena);
#endif
    return static_cast<uint8*>(AllocOrDie(kWindowSize));
  }();
  memset(window, 0, kWindowSize);
  FuzzPipe pipe(piece, fail);
  Decompressor dec(&pipe);
  dec.SetWindow(window);
  pipe.SetData(data, firstSize);
  dec.destSize = destSize;
  dec.Decompress(kMethodLz, false);
  if (second) {
    pipe.SetData(data + firstSize, size - firstSize);
    dec.destSize = destSize;
    dec.Decompress(kMethodLz, (options & 0x10) != 0);
  }
  return 0;
}
