// The Windows installer module as the builder changes it: an author's own
// icon, version resource and manifest in the copy that carries the archive,
// and the PE checksum of the finished installer.
//
// Only the module's own shape is accepted: a PE32 i386 program whose
// resource section holds the icon group 100 and is followed by nothing but
// the base relocations (which can move, their contents do not refer to
// their own place). Bytes after the last section (a message catalog) are
// kept behind the new sections.
#pragma once

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "base/base.h"

struct ModuleCustomization {
  std::vector<uint8> icon;      // an .ico file; empty keeps the module's icon
  std::vector<uint8> manifest;  // empty keeps the module's manifest
  // Version resource strings in the order given; empty keeps the module's
  // version resource (it has none by default). Keys are checked by
  // NormalizeVersionKey.
  std::vector<std::pair<std::string, std::string>> versionStrings;

  bool Empty() const { return icon.empty() && manifest.empty() && versionStrings.empty(); }
};

// The version resource keys we write (case-insensitive in, canonical out);
// false for any other key.
bool NormalizeVersionKey(const std::string& key, std::string* canonical);

// Is this a PE file at all (checks "MZ" and the "PE" signature only)?
bool LooksLikePe(const std::vector<uint8>& file);

// Writes `module` with `custom` applied into `out`. On failure `error` says
// why (beginning with what is wrong, the caller adds the file name).
bool CustomizeWindowsModule(const std::vector<uint8>& module, const ModuleCustomization& custom,
                            std::vector<uint8>* out, std::string* error);

// Offset of the optional header's CheckSum field in a PE32 file, or 0.
size_t PeChecksumOffset(const std::vector<uint8>& module);

// The PE checksum: 16-bit one's-complement-style sum of the whole file with
// the CheckSum field counted as zero, plus the file length.
class PeChecksum {
 public:
  explicit PeChecksum(size_t checksumOffset) : fieldOffset(checksumOffset) {}
  void Add(const uint8* data, size_t size);
  uint32 Finish() const;

 private:
  size_t fieldOffset;
  uint64 length = 0;
  uint32 sum = 0;
  int pendingByte = -1;  // low byte of a word split between two Add calls
};

// Finishes an installer made from a PE module, open in `file` (read and
// write): pads it with zeros to a multiple of 8 bytes, where a signing tool
// appends its certificate table (the archive ends before), and writes the
// CheckSum field over the whole file.
bool FinishPeInstaller(FILE* file, size_t checksumOffset, std::string* error);
