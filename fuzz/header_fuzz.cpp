// One block header as bytes, through the parsers the archive reader runs on
// every header it reads (ParseBaseHeader, then ParseBlockFields: the main,
// file, sub-block or end record as the type says, and the header CRC), and
// the compact Unicode name decoder on its own. No file and no key
// derivation, so it runs thousands of times faster than the archive target.
// The parsers must never read outside the bytes, and the records they fill
// must stay terminated.
//
// Input: byte 0 selects the mode (bit 0: the whole rest is a header; set:
// the rest is an encoded Unicode name, u16 8-bit name length first).
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <initializer_list>

#include "archive/headers.h"

namespace {

void ParseOneHeader(const uint8_t* bytes, uint32_t size) {
  static FileHeader file, sub;  // 4 KiB of names each: one for all runs
  MainHeader main;
  EndHeader end;
  HeaderCursor c(bytes, size);
  BaseHeader base = ParseBaseHeader(c);
  BlockFields fields = ParseBlockFields(c, base, &main, &file, &sub, &end);
  for (const FileHeader* h : {&file, &sub}) {
    if (strnlen(h->name, sizeof h->name) == sizeof h->name) abort();
    size_t n = 0;
    while (n < size_t(kNameSize) && h->wideName[n]) n++;
    if (n == size_t(kNameSize)) abort();
  }
  if (fields.broken && !c.Overrun()) abort();  // broken means a field past the end
  HeaderCrc16(bytes, size);
}

void DecodeName(const uint8_t* data, size_t size) {
  if (size < 2) return;
  uint32_t nameSize = data[0] | data[1] << 8;
  data += 2;
  size -= 2;
  if (nameSize > size) nameSize = uint32_t(size);
  char16_t out[kNameSize];
  // A limit from the input too, so that short outputs are tried as well.
  uint32_t max = 1 + (nameSize % kNameSize);
  DecodeUnicodeName(data + nameSize, uint32_t(size - nameSize), data, nameSize, out, max);
  size_t n = 0;
  while (n < max && out[n]) n++;
  if (n == max) abort();  // never left unterminated
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 0x10000) return 0;
  // A copy of exactly the given length, so that the sanitizer sees any read
  // past the header's last byte.
  uint8_t* bytes = static_cast<uint8_t*>(malloc(size - 1 ? size - 1 : 1));
  memcpy(bytes, data + 1, size - 1);
  if (data[0] & 1) {
    DecodeName(bytes, size - 1);
  } else {
    ParseOneHeader(bytes, uint32_t(size - 1));
  }
  free(bytes);
  return 0;
}
