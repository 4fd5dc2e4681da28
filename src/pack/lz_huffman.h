// Length-limited canonical prefix codes for the LZ alphabets.
#pragma once

#include <cstdint>

constexpr int kMaxCodeLength = 15;

// Optimal code lengths (package-merge) for `count` symbols with the given
// frequencies, no code longer than maxLength. Unused symbols get length 0. A
// single used symbol gets length 1: the decoder needs at least one bit per
// symbol.
void BuildCodeLengths(const uint32_t* freqs, int count, int maxLength, uint8_t* lengths);

// Canonical codes (shorter codes first, equal lengths by symbol value), the
// assignment the decoder's table builder expects.
void BuildCanonicalCodes(const uint8_t* lengths, int count, uint16_t* codes);
