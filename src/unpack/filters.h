// Filter records: the stored definitions, the scheduled instances and the
// execution of one instance on the filter machine.
//
// How the decompressor uses it (one FilterSet per Decompressor, kept for its
// life; solid entries continue it):
//
//   * Init(false) of the decompressor calls Clear().
//   * A filter record (main symbol 257, or PPM escape 3): the decoder reads
//     firstByte and the record bytes itself and calls
//       AddFilter(firstByte, bytes, length, writePos, flushPos);
//     false means a corrupt record: stop decoding (with flush). A failed record
//     leaves no instance behind.
//   * FlushWindow walks the scheduled instances in order:
//       for (uint32 i = 0; i < set.PendingCount(); i++) {
//         FilterEntry* e = set.Pending(i);   // null: empty slot, skip it
//         ... deferred / block start / completeness tests on e->blockPos,
//             e->blockSize, e->deferred (the decoder may clear e->deferred) ...
//         set.vm.LoadBlock(0, window + e->blockPos, n);  // one or two pieces
//         uint32 outSize;
//         uint8* out = set.Execute(e, writtenSize, &outSize);
//         uint32 start = e->blockPos;
//         set.DropPending(i);                 // frees e, empties the slot
//         // chaining: the next entry filters the previous output
//         while (i + 1 < set.PendingCount()) {
//           FilterEntry* n = set.Pending(i + 1);
//           if (!n || n->blockPos != start || n->blockSize != outSize ||
//               n->deferred) break;
//           set.vm.LoadBlock(0, out, outSize);   // moves within memory
//           out = set.Execute(n, writtenSize, &outSize);
//           set.DropPending(++i);
//         }
//         write out[0..outSize) ...
//       }
//     The output pointer points into filter memory: it stays valid until the
//     next LoadBlock/Execute. The set owns every entry; the decoder frees
//     nothing itself (DropPending, Clear and the destructor free entries).
#pragma once

#include "base/base.h"
#include "unpack/filter_vm.h"

// One record type serves as a stored definition (in `filters`) and as a
// scheduled instance (in `pendingFilters`).
struct FilterEntry {
  uint32 blockPos = 0;   // instances: window index of the block start
  uint32 blockSize = 0;  // instances: block length in bytes
  uint32 useCount = 0;   // definitions: reuses so far; instances: that count when scheduled
  bool deferred = false; // instances: block starts one window turn ahead; next flush skips it
  FilterProgram program;
};

class FilterSet {
 public:
  FilterSet();
  ~FilterSet();
  FilterSet(const FilterSet&) = delete;
  FilterSet& operator=(const FilterSet&) = delete;

  // Drops every definition and instance; currentFilter = 0.
  void Clear();

  // Interprets one filter record. firstByte flags: 0x80 filter number
  // present, 0x40 block start + 258, 0x20 block length present, 0x10 register
  // values present, 0x08 user data present (bits 0..2: length code, already
  // used by the caller). bytes[0..length) are the record body. writePos and
  // flushPos are the decoder's window indices. False: corrupt record, no
  // instance was added.
  bool AddFilter(uint32 firstByte, const uint8* bytes, uint32 length, uint32 writePos,
                 uint32 flushPos);

  // Scheduled instances in the order they were read; slots may be null.
  uint32 PendingCount() const { return pendingCount; }
  FilterEntry* Pending(uint32 i) const { return i < pendingCount ? pendingFilters[i] : nullptr; }
  // Frees the instance in slot i and empties the slot.
  void DropPending(uint32 i);

  // Runs instance `entry` over the block already loaded at filter memory
  // address 0. writtenSize is the entry's output position of the block.
  // Returns the output block (inside vm.memory) and its size.
  uint8* Execute(FilterEntry* entry, uint64 writtenSize, uint32* outputSize);

  FilterVm vm;

  // Definitions; the index is the filter number.
  FilterEntry** filters = nullptr;
  uint32 filterCount = 0;
  // Scheduled instances, slots may be null.
  FilterEntry** pendingFilters = nullptr;
  uint32 pendingCount = 0;
  // Per filter number, the block length used last.
  uint32* lastBlockLengths = nullptr;
  uint32 lastBlockLengthCount = 0;
  // Filter number of the most recent record.
  uint32 currentFilter = 0;

 private:
  uint32 filterCapacity = 0;
  uint32 pendingCapacity = 0;
  uint32 lastBlockLengthCapacity = 0;
  uint32 liveCommands = 0;  // commands held by all definitions together
  BitReader record;         // reads the record bytes
};
