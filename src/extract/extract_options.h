// Settings of one extraction run. The module's run control sets the command
// letter, the mask "*", its own file as the only archive and security
// restoring; the builder's x/t commands set the destination, test mode,
// overwrite answers and a password given up front.
#pragma once

#include "base/base.h"
#include "platform/grow_array.h"
#include "platform/strings.h"

class ArchiveReader;

enum class OverwriteMode : int32 {
  Ask = 0,   // the prompt decides (and remembers its own all/none answers)
  All = 1,   // replace without asking
  None = 2,  // keep existing files without asking
};

struct ExtractOptions {
  char command = 'X';  // 'X' extract with stored paths, 'T' test only
  NameList masks;      // "*" when empty
  NameList archives;   // processed in order
  bool restoreSecurity = false;
  // Prepended to every output name; "" keeps names relative to the current
  // directory. Should end with a separator.
  char destPrefix[kNameSize] = {};
  char16_t destPrefixWide[kNameSize] = {};
  char password[128] = {};  // filled by the prompt for encrypted headers
  OverwriteMode overwrite = OverwriteMode::Ask;
  bool restoreModifiedTime = true;
  bool restoreCreatedTime = false;
  bool restoreAccessedTime = false;
  bool keepBroken = false;  // keep files whose CRC failed
  bool shareWrite = false;  // open archives with shared write access

  // Called for every file header the run reaches (before selection), with
  // the entry's name after the safety passes; may be null.
  void (*onEntry)(void* context, const ArchiveReader& archive, const char* safeName) = nullptr;
  void* onEntryContext = nullptr;

  bool TestOnly() const { return command == 'T'; }
  ~ExtractOptions() { WipeMemory(password, sizeof password); }
};
