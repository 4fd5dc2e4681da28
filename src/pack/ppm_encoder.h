// Context-model (PPM) block encoder for method-29 streams.
//
// The model is the decoder's own (PpmContextModel, shared update rules); this
// class adds the range encoder, the block header and the escape commands.
//
// Stream framing, as the decoder sees it:
//   - A PPM block starts byte-aligned where a table header would be read
//     (first stream position of an entry without tables, or after an LZ
//     end-of-block with new tables). StartBlock writes its header; the
//     range code follows.
//   - Inside the block every byte goes through the model. The escape byte
//     (2 unless a header sets another; the decoder resets it to 2 at every
//     non-solid entry) introduces a command:
//        escape 0           new block header follows (LZ tables or PPM)
//        escape 1           the escape byte itself as a literal
//        escape 2           end of the entry
//        escape 3 + bytes   filter record, every byte coded by the model
//        escape 4 + d2 d1 d0 l   copy l + 32 bytes from distance d + 2
//        escape 5 + l       copy l + 4 bytes from distance 1
//   - After escape 0 or 2 call Finish: it flushes the coder (4 bytes), and
//     the next header (LZ bits or StartBlock) begins at the next byte.
//
// Typical block:
//   enc.StartBlock(out, 8, 64, /*newModel=*/true, PpmEncoder::ChooseEscape(p, n));
//   enc.EncodeBytes(p, n);
//   enc.EncodeCommand(PpmEncoder::kEndOfEntry);
//   enc.Finish();
//   if (enc.Failed()) { /* code the block with LZ instead */ }
//
// Matches (EncodeLongMatch/EncodeRun) only pay on long repeats; the decoder
// copies them from its window, so they must refer to bytes it has produced.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "unpack/ppm_context_model.h"

// Carry-less range encoder: the mirror of PpmRangeDecoder.
class PpmRangeEncoder {
 public:
  static constexpr bool kDecoding = false;
  static constexpr uint32_t kTop = 1u << 24;
  static constexpr uint32_t kBottom = 1u << 15;

  void Init(std::vector<uint8_t>* sink) {
    out = sink;
    low = 0;
    range = 0xFFFFFFFF;
  }
  void DivideRange(uint32_t total) {
    range /= total;
    if (range == 0) {  // the decoder would reject this symbol
      failed = true;
      range = 1;
    }
  }
  void ShiftRange(uint32_t bits) { range >>= bits; }
  void Consume(uint32_t lowCount, uint32_t highCount) {
    low += range * lowCount;
    range *= highCount - lowCount;
  }
  void Normalize() {
    for (;;) {
      if ((low ^ (low + range)) >= kTop) {
        if (range >= kBottom) break;
        range = (0 - low) & (kBottom - 1);
      }
      if (out) out->push_back(uint8_t(low >> 24));
      bytes++;
      range <<= 8;
      low <<= 8;
    }
  }
  // The decoder has read 4 bytes ahead; these complete its code value.
  void Flush() {
    for (int i = 0; i < 4; i++) {
      if (out) out->push_back(uint8_t(low >> 24));
      bytes++;
      low <<= 8;
    }
  }

  std::vector<uint8_t>* out = nullptr;  // not owned; null = count only
  uint64_t bytes = 0;                   // bytes produced since construction
  bool failed = false;
  uint32_t low = 0;
  uint32_t range = 0xFFFFFFFF;
};

class PpmEncoder {
 public:
  enum Command : int {
    kNewTables = 0,   // a new block header follows; call Finish next
    kLiteralEscape = 1,
    kEndOfEntry = 2,  // call Finish next
    kFilterRecord = 3,
    kLongMatch = 4,
    kRun = 5,
  };
  static constexpr int kDefaultEscape = 2;

  PpmEncoder();
  ~PpmEncoder();
  PpmEncoder(const PpmEncoder&) = delete;
  PpmEncoder& operator=(const PpmEncoder&) = delete;

  // The order a header can carry for a wanted order: 2..16 as is, above 16
  // rounded up to 16 + 3k (19, 22, ..., 64); clamped to 2..64.
  static int RepresentableOrder(int order);
  // The least frequent byte of data (the cheapest escape byte).
  static int ChooseEscape(const uint8_t* data, size_t size);

  // Appends a block header to out and starts the range coder, which appends
  // its bytes to out from now on. newModel: build a fresh model of order
  // (see RepresentableOrder) in memMiB (1..256) MiB; otherwise the current
  // model continues (order and memMiB are ignored; there must be a model).
  // escape >= 0 puts that escape byte into the header; -1 keeps the current.
  // Returns false (writing nothing) when continuing without a model.
  bool StartBlock(std::vector<uint8_t>& out, int order, int memMiB, bool newModel, int escape = -1);
  // The decoder resets its escape byte to 2 at every non-solid entry; call
  // this there so that literals equal to it are coded as escape, 1.
  void ResetEscape() { escape = kDefaultEscape; }
  int Escape() const { return escape; }
  bool HasModel() const { return model->HasModel(); }
  const PpmContextModel& Model() const { return *model; }

  // Literal bytes (an escape byte becomes escape, 1).
  void EncodeBytes(const uint8_t* data, size_t size);
  // One raw model symbol with no escape handling (filter record bytes).
  void EncodeSymbol(uint8_t symbol) { Code(symbol); }
  // The escape byte followed by command.
  void EncodeCommand(int command) {
    Code(escape);
    Code(command);
  }
  // escape 4: length 32..287, distance 2..2^24 + 1.
  void EncodeLongMatch(uint32_t distance, uint32_t length);
  // escape 5: length 4..259 at distance 1 (a run of the previous byte).
  void EncodeRun(uint32_t length);
  // Flushes the range coder; the block's bytes are complete in out.
  void Finish();

  // True when a symbol of the current block could not be coded (a total
  // above the coder's range, or a model inconsistency); the block's bytes
  // must not be used, and the model has moved on: continue with a snapshot
  // taken before the block, or with a new model.
  bool Failed() const { return coder.failed || modelFailed; }
  // Bytes written by the range coder since construction (headers excluded).
  uint64_t CodedBytes() const { return coder.bytes; }

  // Rolling back: a snapshot holds the model and the used parts of its
  // arena (up to the arena size in copying), so an entry or block can be
  // tried and undone, e.g. when it ends up stored or coded with LZ.
  struct Snapshot {
    PpmModelFields fields;
    PpmArenaFields arena;
    std::vector<uint8_t> text;       // [0, textPos] (textPos itself may be read)
    std::vector<uint8_t> lowUnits;   // [unitAreaStart, freeLow)
    std::vector<uint8_t> highUnits;  // [freeHigh, arenaSize)
    int escape = kDefaultEscape;
    bool modelFailed = false;
    bool coderFailed = false;
  };
  std::unique_ptr<Snapshot> Save() const;
  void Restore(const Snapshot& snapshot);

  // The coded size of data as the next block of the current model: a fresh
  // range coder, the bytes and the end-of-entry command, without header.
  // The model is left unchanged. Costs one encode plus two copies of the
  // used arena.
  size_t TrialSize(const uint8_t* data, size_t size);
  // The coded size of data in a fresh model (block header and end marker
  // included); cheap enough to compare with LZ on a sample of a block.
  static size_t EstimateSize(const uint8_t* data, size_t size, int order, int memMiB);

 private:
  void Code(int symbol) {
    if (model->CodeSymbol(coder, symbol) < 0) modelFailed = true;
  }

  std::unique_ptr<PpmContextModel> model;  // large: kept off the stack
  PpmRangeEncoder coder;
  int escape = kDefaultEscape;
  bool modelFailed = false;
};
