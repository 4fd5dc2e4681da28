// Test plumbing for the decoder: a PackedIo over memory and buffers fenced by
// inaccessible pages, so that a read or write past either end faults even
// without a sanitizer.
#pragma once

#include <gtest/gtest.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <algorithm>
#include <memory>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/mman.h>
#include <unistd.h>
#endif

#include "common/random.h"
#include "unpack/packed_io.h"

namespace unpack_test {

// size usable bytes with a no-access page right before and right after.
// The data ends exactly at the upper guard page.
class GuardedBuffer {
 public:
  explicit GuardedBuffer(size_t size) : size(size) {
    page = PageSize();
    span = (size + page - 1) / page * page;
    total = span + 2 * page;
#ifdef _WIN32
    base = static_cast<uint8_t*>(VirtualAlloc(nullptr, total, MEM_RESERVE, PAGE_NOACCESS));
    VirtualAlloc(base + page, span, MEM_COMMIT, PAGE_READWRITE);
#else
    base = static_cast<uint8_t*>(mmap(nullptr, total, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    mprotect(base + page, span, PROT_READ | PROT_WRITE);
#endif
    data = base + page + (span - size);
  }
  ~GuardedBuffer() {
#ifdef _WIN32
    VirtualFree(base, 0, MEM_RELEASE);
#else
    munmap(base, total);
#endif
  }
  GuardedBuffer(const GuardedBuffer&) = delete;
  GuardedBuffer& operator=(const GuardedBuffer&) = delete;

  uint8_t* data;
  size_t size;

 private:
  static size_t PageSize() {
#ifdef _WIN32
    SYSTEM_INFO si;
    GetSystemInfo(&si);
    return si.dwPageSize;
#else
    return size_t(sysconf(_SC_PAGESIZE));
#endif
  }
  uint8_t* base;
  size_t page, span, total;
};

// Serves packed bytes from a guarded copy, in pieces of at most `chunk`
// bytes; collects the unpacked output. failAtEnd makes the read after the
// data return -1 (a missing next volume) instead of 0.
class MemoryPipe : public PackedIo {
 public:
  MemoryPipe() = default;
  explicit MemoryPipe(const std::vector<uint8_t>& packed, size_t chunk = 1 << 20) { SetInput(packed, chunk); }
  void SetInput(const std::vector<uint8_t>& packed, size_t chunk = 1 << 20) {
    input.reset(new GuardedBuffer(packed.size()));
    if (!packed.empty()) memcpy(input->data, packed.data(), packed.size());
    pos = 0;
    this->chunk = chunk;
  }
  int32_t ReadPacked(uint8_t* buffer, uint32_t count) override {
    reads++;
    EXPECT_EQ(count % 16, 0u);
    size_t left = input ? input->size - pos : 0;
    if (left == 0 && failAtEnd) return -1;
    size_t n = std::min<size_t>({count, chunk, left});
    if (n) memcpy(buffer, input->data + pos, n);
    pos += n;
    return int32_t(n);
  }
  void WriteUnpacked(const uint8_t* data, uint32_t size) override {
    writes++;
    output.insert(output.end(), data, data + size);
  }

  std::unique_ptr<GuardedBuffer> input;
  size_t pos = 0;
  size_t chunk = 1 << 20;
  bool failAtEnd = false;
  int reads = 0;
  int writes = 0;
  std::vector<uint8_t> output;
};

}  // namespace unpack_test
