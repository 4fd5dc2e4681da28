/*
 * Codes a block's LZ ops as main, distance, low-distance and length symbols plus raw extra bits,
 * through one walk that drives either a counting sink or a writing sink. Counting runs on a copy
 * of the distance state and only tallies symbol frequencies and extra-bit totals, so tables can be
 * built first; writing then advances the caller's state and window position. Both walks must start
 * from the same state, because the low-bits repeat choice depends on it.
 */
#include "pack/lz_block.h"

#include <cassert>

namespace {

// Distances from slot 10 up code their lowest four bits through the low
// alphabet; symbol 16 there makes this and the next 15 such distances reuse
// the last low value. runs[i] = number of such distances from op i on (within
// the block) that have the same low value as op i; 0 for other ops.
std::vector<uint32_t> LowRuns(const LzOp* ops, size_t count) {
  std::vector<uint32_t> runs(count, 0);
  uint32_t run = 0, low = 0;
  // Walking backwards lets each op see the run that follows it: low values 3,3,3 at three such ops
  // give runs 3,2,1. Ops skipped by the continue do not break a run.
  for (size_t i = count; i-- > 0;) {
    const LzOp& op = ops[i];
    if (op.kind != kOpMatch || DistSlot(op.value - 1) < 10) continue;
    uint32_t l = (op.value - 1) & 15;
    run = (run > 0 && l == low) ? run + 1 : 1;
    low = l;
    runs[i] = run;
  }
  return runs;
}

// Walks the ops in decoder order, handing symbols (table index) and raw bits
// to the sink.
template <class Sink>
void VisitOps(const LzOp* ops, size_t count, LzDistState* state, Sink& sink) {
  std::vector<uint32_t> lowRuns = LowRuns(ops, count);
  for (size_t i = 0; i < count; i++) {
    const LzOp& op = ops[i];
    switch (op.kind) {
      case kOpLiteral:
        sink.Symbol(op.value);
        break;
      case kOpMatch: {
        uint32_t dist = op.value;
        // The coded length drops the minimum match and the distance bonus, so it must stay within
        // kMaxCodedLength.
        uint32_t coded = op.length - kMinMatch - LengthBonus(dist);
        assert(coded <= kMaxCodedLength);
        int lc = LengthCode(coded);
        sink.Symbol(kSymMatch0 + lc);
        sink.Bits(coded - kLengthBase[lc], kLengthBits[lc]);
        uint32_t v = dist - 1;
        int slot = DistSlot(v);
        int bits = DistSlotBits(slot);
        uint32_t extra = v - DistSlotBase(slot);
        sink.Symbol(kDistOffset + slot);
        if (slot < 10) {
          sink.Bits(extra, bits);
        } else {
          // From slot 10 up only the bits above the lowest four go raw; the low four go through
          // the low alphabet.
          sink.Bits(extra >> 4, bits - 4);
          uint32_t low = extra & 15;
          // While a repeat is active the decoder reuses the last low value and nothing is written;
          // lowRuns guarantees the values match.
          if (state->lowBitsRepeat > 0) {
            assert(low == state->lastLowBits);
            state->lowBitsRepeat--;
          } else if (lowRuns[i] >= 16 && low == state->lastLowBits) {
            sink.Symbol(kLowOffset + kLowRepeatSymbol);
            state->lowBitsRepeat = 15;
          } else {
            sink.Symbol(kLowOffset + low);
            state->lastLowBits = low;
          }
        }
        break;
      }
      case kOpRep: {
        assert(op.length >= 2 && op.length - 2 <= kMaxCodedLength);
        uint32_t coded = op.length - 2;
        int lc = LengthCode(coded);
        sink.Symbol(kSymRep0 + op.value);
        sink.Symbol(kRepLenOffset + lc);
        sink.Bits(coded - kLengthBase[lc], kLengthBits[lc]);
        break;
      }
      case kOpRepeatLast:
        assert(op.length == state->repeatLength);
        sink.Symbol(kSymRepeatLast);
        break;
      case kOpShort: {
        int c = ShortDistCode(op.value);
        sink.Symbol(kSymShort0 + c);
        sink.Bits(op.value - 1 - kShortDistBase[c], kShortDistBits[c]);
        break;
      }
      case kOpFilter:
        sink.Symbol(kSymFilter);
        sink.Filter(op.value);
        break;
    }
    // The state must follow each op in order, so later rep indices resolve as they do in the
    // decoder.
    state->Apply(op);
    sink.Advance(op.length);
  }
}

struct CountSink {
  uint32_t* freqs;
  uint64_t extraBits = 0;
  void Symbol(int s) { freqs[s]++; }
  void Bits(uint32_t, int n) { extraBits += n; }
  void Filter(uint32_t) {}
  void Advance(uint32_t) {}
};

struct WriteSink {
  BitWriter* w;
  const LzTables& t;
  uint32_t* writePos;
  const FilterRecordWriter& filterWriter;
  void Symbol(int s) {
    assert(t.lengths[s] != 0);
    w->Put(t.codes[s], t.lengths[s]);
  }
  void Bits(uint32_t v, int n) { w->Put(v, n); }
  void Filter(uint32_t record) { filterWriter(w, record, *writePos); }
  // The position wraps within the window, so filter records get the decoder's window position.
  void Advance(uint32_t n) { *writePos = (*writePos + n) & kLzWindowMask; }
};

}  // namespace

uint64_t CountLzOps(const LzOp* ops, size_t count, const LzDistState& state, uint32_t* freqs) {
  // A copy, so counting leaves the caller's state as it was.
  LzDistState s = state;
  CountSink sink{freqs};
  VisitOps(ops, count, &s, sink);
  return sink.extraBits;
}

void WriteLzOps(BitWriter* writer, const LzOp* ops, size_t count, const LzTables& tables,
                LzDistState* state, uint32_t* writePos, const FilterRecordWriter& filterWriter) {
  WriteSink sink{writer, tables, writePos, filterWriter};
  VisitOps(ops, count, state, sink);
}

void WriteBlockEnd(BitWriter* w, const LzTables& t, BlockEnd end) {
  assert(t.lengths[kSymEndOfBlock] != 0);
  w->Put(t.codes[kSymEndOfBlock], t.lengths[kSymEndOfBlock]);
  switch (end) {
    case BlockEnd::NewTables:
      w->Put(1, 1);
      break;
    case BlockEnd::EntryEnd:
      w->Put(0, 2);
      break;
    case BlockEnd::EntryEndTables:
      w->Put(1, 2);
      break;
  }
}
