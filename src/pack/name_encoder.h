// Entry names as the builder stores them: an 8-bit name, and for names that
// are not plain ASCII a compact encoding of the UTF-16 form after it.
#pragma once

#include <string>
#include <vector>

#include "base/base.h"

// The stored name field of one entry.
struct StoredName {
  std::string field;       // the bytes of the name field
  bool hasUnicode = false;  // field carries the UTF-16 form (FileFlags::UnicodeName)
};

// UTF-8 to UTF-16. False for malformed UTF-8 (overlong forms, surrogates,
// truncated sequences, values above U+10FFFF). The module's Utf8ToWide
// replaces such bytes instead; a name stored with a replacement character
// would extract under another name, so the builder refuses it.
bool Utf8ToUtf16(const std::string& utf8, std::u16string* out);

// The 8-bit stand-in written in front of the UTF-16 form: one byte per UTF-16
// unit, ASCII kept and everything else '_'. Keeping it aligned with the units
// lets the encoder copy ASCII runs from it at one byte per run, and it is a
// usable file name for readers that ignore the UTF-16 form.
std::string FallbackName(const std::u16string& wide);

// Compact encoding of `wide` against `name8` (same length, one byte per unit):
//
//   byte 0      high byte H shared by ops 1 and 3-with-correction
//   then groups [flags][data of up to 4 ops], flags read 2 bits per op from
//   the top:
//     0  [lo]              unit lo
//     1  [lo]              unit H*256 + lo
//     2  [lo][hi]          unit hi*256 + lo
//     3  [L]               L < 0x80: L+2 units copied from name8
//        [L][corr]         L >= 0x80: (L&0x7F)+2 units H*256 + (name8+corr)&0xFF
//
// The decoder stops when the bytes run out, so no terminator is written.
// The ops are chosen by a shortest-path search over the unit positions (each
// op costs its bytes plus a quarter flag byte), tried for every candidate H.
std::vector<uint8> EncodeUnicodeName(const std::u16string& wide, const std::string& name8);

// Builds the name field for a UTF-8 path that already uses the stored
// separator. Plain ASCII names are stored as they are. False when the name is
// not valid UTF-8 or does not fit the limits the reader keeps (1023 bytes of
// 8-bit name, 1023 UTF-16 units, 4095 bytes of field).
bool MakeStoredName(const std::string& utf8, StoredName* out);
