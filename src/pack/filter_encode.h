// Filters on the builder side: finding data that a filter helps, the forward
// transforms, and the filter records that tell the decoder to undo them.
//
// How the stream encoder uses it, per entry:
//
//   std::vector<FilterPlan> plans = PlanFilters(data, size, options);
//   for each plan, in order (blocks never overlap and lie inside the entry):
//     std::vector<uint8_t> block(plan.length);
//     if (!ApplyForward(plan, data, block.data())) -> leave this block unfiltered
//     the encoder's history gets `block` instead of data[plan.start ..];
//     just before the block's first byte is coded (decoder writePos == block
//     start), emit main symbol 257 (or PPM escape 3) followed by every byte
//     of records.MakeRecord(plan, 0), 8 bits each (PPM: one symbol each).
//
//   FilterRecordEncoder mirrors the decoder's filter table, so keep one per
//   stream: Reset() at the start of every non-solid entry (the decoder clears
//   its filters there); keep it across the entries of a solid stream. It is a
//   plain value: copy it to roll back an entry the stream encoder decides to
//   store after all (a stored entry never reaches the decoder).
//
//   A block's decoded output position is its offset in the entry (the x86
//   transform depends on it), so a block must be emitted inside the entry it
//   was planned for. The decoder flushes a block only once it is complete;
//   blocks are at most 240 KiB.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "unpack/filter_vm.h"

enum class FilterChoice {
  Auto,    // by content: executables, BMP images, WAV audio
  Off,     // never
  Forced,  // one kind over the whole entry
};

struct FilterOptions {
  FilterChoice choice = FilterChoice::Auto;
  FilterKind kind = FilterNone;  // Forced: X86Call / X86CallJump / DeltaChannels / RgbImage / AudioPredict
  uint32_t param = 0;            // Forced: channels (delta, audio) or row bytes (rgb)
};

// "auto", "off", "x86", "delta:N" (1..64 channels), "rgb:W" (row bytes, a
// multiple of 3 up to 65535), "audio:N" (1..64 channels).
bool ParseFilterOption(const std::string& text, FilterOptions* options, std::string* error);

struct FilterPlan {
  uint64_t start = 0;   // block offset in the entry's data
  uint32_t length = 0;  // block length
  FilterKind kind = FilterNone;
  uint32_t channels = 0;  // DeltaChannels, AudioPredict
  uint32_t rowBytes = 0;  // RgbImage: bytes per row (the distance to the byte above)
  uint32_t redPos = 0;    // RgbImage: offset of the first pixel triple, 0..2
};

// The blocks of an entry worth filtering, in increasing order.
std::vector<FilterPlan> PlanFilters(const uint8_t* data, size_t size, const FilterOptions& options);

// Writes the transformed block (plan.length bytes) for the block at
// entryData + plan.start, and checks that the built-in inverse restores it.
// False: leave the block unfiltered (never happens for plans from
// PlanFilters unless the data hits an arithmetic corner, such as an x86
// block at an output position of 2 GiB or more).
bool ApplyForward(const FilterPlan& plan, const uint8_t* entryData, uint8_t* out);

class FilterRecordEncoder {
 public:
  // Forgets every definition: the state of a decoder at a non-solid entry.
  void Reset();
  // The record scheduling plan's block `offset` bytes after the decoder's
  // current write position: firstByte (flags and length code), the length
  // extension bytes, then the body. The first record of a kind carries its
  // program; later ones refer to it by number.
  std::vector<uint8_t> MakeRecord(const FilterPlan& plan, uint32_t offset);

 private:
  std::vector<uint32_t> kindOfFilter;  // per filter number: FilterKind
  std::vector<uint32_t> lastLength;    // per filter number
  uint32_t currentFilter = 0;
};
