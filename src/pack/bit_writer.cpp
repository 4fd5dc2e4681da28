#include "pack/bit_writer.h"

// The four forms of a number, by the first two bits:
//   00 xxxx                 0..15
//   01 xxxxxxxx             16..255 (top four bits not all zero)
//   01 0000 xxxxxxxx        0xFFFFFF00..0xFFFFFFFF (the eight bits minus 256)
//   10 16 bits | 11 32 bits
void BitWriter::PutNumber(uint32_t value) {
  if (value < 16) {
    Put(0, 2);
    Put(value, 4);
  } else if (value < 256) {
    Put(1, 2);
    Put(value, 8);
  } else if (value >= 0xFFFFFF00u) {
    Put(1, 2);
    Put(0, 4);
    Put(value & 0xFF, 8);
  } else if (value < 0x10000) {
    Put(2, 2);
    Put(value, 16);
  } else {
    Put(3, 2);
    Put(value, 32);
  }
}
