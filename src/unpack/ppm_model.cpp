#include "unpack/ppm_model.h"

PpmModel::PpmModel(PackedInput& in) : in(in) {}
PpmModel::~PpmModel() {}

bool PpmModel::StartBlock(int32& ppmEscape) {
  (void)ppmEscape;
  return false;
}

int32 PpmModel::DecodeSymbol() { return -1; }
