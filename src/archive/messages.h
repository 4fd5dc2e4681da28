// String-table ids used by the archive and extraction code. Ids the table
// does not hold give an empty text: the code is raised, no line is shown.
#pragma once

#include "base/base.h"

enum : uint32 {
  kMsgExtracting = 101,
  kMsgUnexpectedEnd = 103,
  kMsgBrokenHeader = 104,  // with the entry name, or "???"
  kMsgUnknownMethod = 108,
  kMsgCannotCreateFolder = 111,
  kMsgEncryptedCrc = 112,  // CRC failed in encrypted file (wrong password?)
  kMsgCrcFailed = 113,
  kMsgPackedCrc = 114,
  kMsgUnknownFormat = 120,
  kMsgExtractingFrom = 121,
  kMsgBrokenMainHeader = 124,
  // Not in the table: raise the code, show nothing.
  kMsgNothingExtracted = 835,
  kMsgSecurityFailed = 996,
  kMsgOutputIsDevice = 1030,
  kMsgInvalidName = 1110,
  kMsgSubBlockHeader = 1135,
  kMsgSubBlockMethod = 1136,
  kMsgSubBlockCrc = 1137,
};
