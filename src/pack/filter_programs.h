// The builder's filter programs: genuine filter machine programs that undo
// the builder's forward transforms when interpreted, each made exactly as
// long as the standard program of its kind and brought to that program's
// CRC-32, so decoders that know the standard programs run their built-in
// version instead of interpreting.
//
// The programs read their parameters from the registers the record sets
// (see FilterRecordEncoder in filter_encode.h); beyond the standard
// parameters some take precomputed values:
//
//   X86Call, X86CallJump  R4 size, R6 output position (both set by the decoder)
//   DeltaChannels         R0 channels, R2 = 2 * size, R5 = size
//   RgbImage              R0 row bytes + 3, R1 position of the first red byte
//   AudioPredict          R0 channels
#pragma once

#include <cstdint>
#include <vector>

#include "unpack/filter_vm.h"

// The program code for a kind (with checksum byte), or an empty vector for a
// kind the builder does not write. Built once.
const std::vector<uint8_t>& FilterProgramCode(FilterKind kind);

// The same program before CRC forcing (its own natural length), for tests
// that check the interpreter runs the transform on its own.
std::vector<uint8_t> FilterProgramSource(FilterKind kind, size_t* bitCount = nullptr);
