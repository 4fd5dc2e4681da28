// Context-model (PPM) block decoder: the model statistics live in PpmArena,
// the arithmetic code is read byte by byte from the decoder's input.
#pragma once

#include "base/base.h"
#include "unpack/bit_reader.h"
#include "unpack/ppm_context_model.h"
#include "unpack/ppm_range_decoder.h"

class PpmModel {
 public:
  explicit PpmModel(PackedInput& in) : coder(in), in(in) {}
  ~PpmModel() = default;  // the arena frees its block
  PpmModel(const PpmModel&) = delete;
  PpmModel& operator=(const PpmModel&) = delete;

  // Reads a block header at the (byte-aligned) input position. Sets ppmEscape
  // when the header carries one. False when the header asks for order 1
  // (which frees the arena) or continues a model that does not exist.
  bool StartBlock(int32& ppmEscape);
  // The next byte 0..255, or -1 when the data is inconsistent.
  VYX_NOINLINE int32 DecodeSymbol();

  // Decodes symbols into window from wp on until the escape symbol, which is
  // returned without being stored; -1 on damaged data; kLimitReached after
  // room literals or once the input position passes its refill mark (the
  // caller refills and flushes, then calls again). At least one symbol is
  // decoded. wp advances (masked with mask) over the literals stored.
  static constexpr int32 kLimitReached = 256;
  int32 DecodeLiterals(uint8* window, uint32& wp, uint32 mask, uint32 room, int32 escape);

  // For tests and memory accounting.
  const PpmContextModel& Model() const { return model; }

 private:
  PpmRangeDecoder coder;
  PpmContextModel model;
  PackedInput& in;
};

// Block header:
//   byte 0: 1 e n o o o o o   (bit 7: context-model block)
//           e = an escape byte follows, n = new model, o = order code
//   [n]  byte: arena size in MiB minus 1
//   [e]  byte: the escape symbol
//   then 4 bytes start the range decoder.
// Order codes 1..15 give orders 2..16, 16..31 give 19, 22, ..., 64; code 0
// frees the model.
int32 PpmOrderFromCode(uint32 code);
