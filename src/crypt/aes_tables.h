// Tables shared by the AES decryptor and encryptor (internal to crypt/).
#pragma once

#include "base/base.h"

struct AesTables {
  uint8 sbox[256];
  uint8 invSbox[256];
  uint8 rcon[30];
  // invRound[r][x]: the column that InvMixColumns makes of invSbox[x] standing
  // in row r, as a little-endian word (byte i = row i):
  //   invRound[0][x] = {0e, 09, 0d, 0b} * invSbox[x], and invRound[r] is
  //   invRound[0] rotated left by 8r bits.
  uint32 invRound[4][256];
};

extern AesTables g_aesTables;

// Computes the tables unless done already (sbox[0] is 0x63 once built).
void AesBuildTables();

// Multiplication in GF(2^8) modulo x^8 + x^4 + x^3 + x + 1.
uint8 AesMul(uint8 a, uint8 b);
