// Output below one destination folder, reached from that folder without
// following a link on the way. A folder in the destination swapped for a
// link (or junction) while the run goes on can then not lead a write, a
// time, a mode or a deletion outside it:
//   - Linux: every step is openat() from the handle of the folder before,
//     with O_NOFOLLOW; files are created with O_EXCL|O_NOFOLLOW, and their
//     times and modes are set through the open descriptor.
//   - Windows: each folder on the way is opened without following a
//     reparse point, refused when it is one, and held open without delete
//     sharing (so it cannot be renamed or replaced) until the step is done.
//
// Names are relative to the destination, "\"-separated and already cleaned
// (no "." or ".." components); they travel as pairs like everywhere else
// (the UTF-16 name is the one used when non-empty).
#pragma once

#include "base/base.h"
#include "platform/disk_file.h"
#include "platform/strings.h"

struct FileStamp;

enum class OutputKind { Missing, File, Folder, Link, Blocked };

class OutputTree {
 public:
  OutputTree() = default;
  ~OutputTree();
  OutputTree(const OutputTree&) = delete;
  OutputTree& operator=(const OutputTree&) = delete;

  // The destination as the user gave it (links in it are fine); null or
  // empty is the current folder.
  bool Open(const char* root, const char16_t* wideRoot);
  void Close();
  bool IsOpen() const { return root_ != kInvalidFileHandle; }

  // What the name is now, without following a link at its end. Blocked:
  // a folder on the way is a link or not a folder at all.
  OutputKind Probe(const char* name, const char16_t* wideName);
  // A new output file; missing folders on the way are created. Fails when
  // anything is there already (remove it first) or the way is blocked. The
  // file keeps a handle of its folder, so that deleting it unfinished
  // (DiskFile::CloseAndDelete) removes exactly this file.
  bool CreateFile(const char* name, const char16_t* wideName, DiskFile* file);
  // Removes a file or link (never a folder, never through a link).
  bool Remove(const char* name, const char16_t* wideName);
  // Creates the folder and those on the way. *created tells whether this
  // call made the last one (false: it was there already).
  bool MakeFolder(const char* name, const char16_t* wideName, bool* created);
  // Modification time and attributes of a folder below, through its handle;
  // null stamp: time unchanged.
  bool SetFolderMeta(const char* name, const char16_t* wideName, const FileStamp* modified,
                     uint32 attributes);

 private:
  FileHandle root_ = kInvalidFileHandle;
  // Windows: the destination's path ("\"-terminated, or empty).
  char16_t rootPath_[kNameSize] = {};
};
