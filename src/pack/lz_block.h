// LZ operations and their coding in a block: the parser produces LzOps, the
// block coder turns them into main/distance/low/length symbols with extra
// bits, following the decoder's distance state exactly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "pack/bit_writer.h"
#include "pack/lz_format.h"
#include "pack/lz_tables.h"

enum LzOpKind : uint8_t {
  kOpLiteral,     // value = byte
  kOpMatch,       // value = distance; length includes the distance bonus
  kOpRep,         // value = old-distance index 0..3
  kOpRepeatLast,  // the previous match again (same distance and length)
  kOpShort,       // length 2, value = distance 1..256
  kOpFilter,      // value = caller's filter record number; length 0
};

struct LzOp {
  uint32_t value;
  uint16_t length;  // bytes the op produces
  uint8_t kind;
  uint8_t pad = 0;
};
static_assert(sizeof(LzOp) == 8, "LzOp stays small: a block holds millions");

// What the decoder remembers between matches. repeatDist is always
// recentDist[0] (every match symbol that sets one sets both), so only the
// length of the last match is kept apart.
struct LzDistState {
  uint32_t recentDist[4] = {0, 0, 0, 0};
  uint32_t repeatLength = 0;
  // Low-distance repeat (symbol 16 of the low alphabet); reset by LZ tables.
  uint32_t lastLowBits = 0;
  uint32_t lowBitsRepeat = 0;

  // The distance state after `op`.
  void Apply(const LzOp& op) {
    switch (op.kind) {
      case kOpMatch:
      case kOpShort:
        recentDist[3] = recentDist[2];
        recentDist[2] = recentDist[1];
        recentDist[1] = recentDist[0];
        recentDist[0] = op.value;
        repeatLength = op.length;
        break;
      case kOpRep: {
        uint32_t d = recentDist[op.value];
        for (uint32_t i = op.value; i > 0; i--) recentDist[i] = recentDist[i - 1];
        recentDist[0] = d;
        repeatLength = op.length;
        break;
      }
      default:
        break;
    }
  }
};

// Writes the record of filter number `record` (the symbol 257 is already
// written); `writePos` is the decoder's window position at that point.
using FilterRecordWriter = std::function<void(BitWriter*, uint32_t record, uint32_t writePos)>;

// Adds the symbol frequencies of `ops` (laid out like the 404 table lengths)
// to freqs, starting from `state` (not changed). Returns the number of raw
// extra bits the ops need besides their symbols (filter records excluded).
uint64_t CountLzOps(const LzOp* ops, size_t count, const LzDistState& state, uint32_t* freqs);

// Codes `ops` with `tables`, updating `state` and the window position.
void WriteLzOps(BitWriter* writer, const LzOp* ops, size_t count, const LzTables& tables,
                LzDistState* state, uint32_t* writePos, const FilterRecordWriter& filterWriter);

// Main symbol 256 and what follows it:
enum class BlockEnd {
  NewTables,       // "1": new tables (LZ or PPM header) follow at the next byte
  EntryEnd,        // "00": the entry ends; a solid successor keeps the tables
  EntryEndTables,  // "01": the entry ends; a solid successor reads tables first
};
void WriteBlockEnd(BitWriter* writer, const LzTables& tables, BlockEnd end);
