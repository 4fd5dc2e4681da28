// Context-model (PPM) block decoder: the model statistics live in PpmArena,
// the arithmetic code is read byte by byte from the decoder's input.
#pragma once

#include "base/base.h"
#include "unpack/bit_reader.h"

class PpmModel {
 public:
  explicit PpmModel(PackedInput& in);
  ~PpmModel();  // frees the arena
  PpmModel(const PpmModel&) = delete;
  PpmModel& operator=(const PpmModel&) = delete;

  // Reads a block header at the (byte-aligned) input position. Sets ppmEscape
  // when the header carries one. False when the header asks for no model or
  // continues a model that does not exist.
  bool StartBlock(int32& ppmEscape);
  // The next byte 0..255, or -1 when the data is inconsistent.
  int32 DecodeSymbol();

 private:
  PackedInput& in;
};
