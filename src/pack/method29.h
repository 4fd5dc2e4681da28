// Method-29 stream encoder: the builder's front door to the LZ coder, the
// context-model (PPM) coder and the filters.
//
// One Method29Encoder writes one stream of entries. Without `solid` every
// entry is an independent stream; with `solid` the entries of an archive form
// one stream, and the decoder carries its window, code tables, recent
// distances, filters and context model from one entry to the next, so the
// encoder does the same and entries must be passed in archive order.
//
// Stored entries. When the packed form of an entry would not be smaller than
// the entry, EncodeEntry returns `store` and the archive writes the entry with
// method 0. The extractor copies stored data without ever handing it to the
// decoder, so in a solid stream a stored entry leaves the decoder's window and
// state untouched; the encoder therefore rolls its own state back to where it
// was before the entry, and the next compressed entry continues from the last
// compressed one. A caller that decides on its own to store an entry (for
// example, because it is excluded from compression) simply does not pass it.
//
// Solid flag. `solidFlag` is what the entry's file header must carry (flag
// 0x10): false for the first compressed entry of a stream, true for every
// compressed entry after it in a solid stream.
//
// Data must be in memory as a whole (the caller may map the file).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "pack/filter_encode.h"

enum class PpmMode {
  Off,    // LZ blocks only
  Fixed,  // every block is a PPM block with ppmOrder/ppmMemoryMb
  Auto,   // per block, PPM where it is estimated to beat LZ
};

struct Method29Options {
  // 1: greedy parse, short hash chains (fast); 2: greedy, longer chains;
  // 3: lazy matching (default); 4: lazy with long chains; 5: price-based
  // optimal parse over the whole window.
  int level = 3;
  bool solid = false;
  // Worker threads (>= 1). Output bytes are identical for every value.
  int threads = 1;
  // Detect executable code, images and audio and emit filter records;
  // `filter` refines the choice (a forced kind and its parameter).
  bool filters = true;
  FilterOptions filter;
  PpmMode ppm = PpmMode::Off;
  int ppmOrder = 6;       // 2..64 (orders above 16 are rounded up to 16 + 3k)
  int ppmMemoryMb = 24;   // 1..256
};

struct Method29Entry {
  std::vector<uint8_t> packed;  // the packed data; empty when `store`
  bool store = false;           // write the entry with method 0 instead
  bool solidFlag = false;       // file-header flag 0x10 for this entry
};

class Method29Encoder {
 public:
  explicit Method29Encoder(const Method29Options& options);
  ~Method29Encoder();
  Method29Encoder(const Method29Encoder&) = delete;
  Method29Encoder& operator=(const Method29Encoder&) = delete;

  // Packs the next entry of the stream.
  Method29Entry EncodeEntry(const uint8_t* data, size_t size);

  // Packs several entries; the result equals calling EncodeEntry for each in
  // order. Non-solid streams spread the entries over `threads` workers (each
  // with its own window and model memory).
  std::vector<Method29Entry> EncodeEntries(
      const std::vector<std::pair<const uint8_t*, size_t>>& entries);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl;
};
