// Collects the files and folders named on the command line, recursively, in
// a fixed order so that identical input gives an identical archive.
#pragma once

#include <string>
#include <vector>

#include "base/base.h"

struct SourceItem {
  std::string diskPath;    // as opened
  std::string storedName;  // relative, '\' between components
  bool isDirectory = false;
  uint64 size = 0;
  uint32 attributes = 0;
  int64 mtimeSeconds = 0;
  uint32 mtimeNanos = 0;
};

struct ScanResult {
  std::vector<SourceItem> items;
  std::vector<std::string> warnings;  // skipped items, one line each
};

// The stored form of a command-line path. A relative path is kept as given,
// with '\' between components and without "." components. An absolute path,
// or one that climbs with "..", is stored from its last component on (the
// folder "/tmp/x/app" or "../app" becomes "app"). Empty when nothing remains,
// as for "." or "/": the folder's contents are then stored at the top.
std::string StoredNameOf(const std::string& path);

// Walks every path. Folders come after their contents: an extractor sets a
// folder's time when it meets the folder's entry, and creating the contents
// afterwards would change it again. Within a folder, names sort bytewise.
// Symbolic links to files are stored as the files they point to; links to
// folders and special files are skipped with a warning. `skipDevice` and
// `skipInode` name a file to leave out (the archive being written). False
// with `error` set when a named path does not exist.
bool ScanSources(const std::vector<std::string>& paths, uint64 skipDevice, uint64 skipInode,
                 ScanResult* result, std::string* error);

// Names that Windows cannot create as they are: characters < > : " | ? *
// and control characters, a component ending in a blank or a dot, or a
// device name (CON, NUL, COM1, LPT1 ... also with an extension). Returns
// false and says why for such a stored name.
bool IsWindowsFileName(const std::string& storedName, std::string* why);
