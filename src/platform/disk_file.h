// The one object through which the module reads and writes files: its own
// file with the appended archive, further volumes and every output file.
//
// Every open DiskFile is registered in OpenFileTable so that a fatal exit can
// close everything and delete output files that were not finished. Failures
// go to the installed FileErrorHandler (platform/file_errors.h) unless
// reportErrors is cleared; either way the call then fails.
//
// Names travel as pairs: an ANSI name and an optional UTF-16 name. On the NT
// family the UTF-16 system call is used when the UTF-16 name is non-empty,
// otherwise the ANSI call (a choice made before the call, not a fallback).
#pragma once

#include "base/base.h"
#include "platform/strings.h"

struct FileStamp;  // platform/fs.h

// A system file handle (Windows HANDLE, Linux descriptor) as an integer, so
// this header needs no system header.
typedef intptr_t FileHandle;
constexpr FileHandle kInvalidFileHandle = -1;

enum SeekOrigin : int { kSeekSet = 0, kSeekCur = 1, kSeekEnd = 2 };

class DiskFile {
 public:
  DiskFile();
  // An output file (isCreated) still open here was never finished: it is
  // closed and deleted. Other open files are just closed.
  virtual ~DiskFile();

  DiskFile(const DiskFile&) = delete;
  DiskFile& operator=(const DiskFile&) = delete;

  // Read access (write too with forUpdate), read sharing (write sharing too
  // with shareWrite or the field), existing files only. Reports nothing.
  bool Open(const char* name, const char16_t* wideName = nullptr, bool forUpdate = false,
            bool shareWrite = false);
  // Open; a failure is reported (the run shows message 109, code unchanged).
  bool OpenOrReport(const char* name, const char16_t* wideName = nullptr);
  // Creates or truncates an output file (read/write, read sharing).
  bool Create(const char* name, const char16_t* wideName = nullptr);
  // Create; a failure is reported (the run: code 9 and message 110).
  bool CreateOrReport(const char* name, const char16_t* wideName = nullptr);

  bool Close();
  // Closes if open, then deletes the file by its stored names.
  bool CloseAndDelete();
  // Closes every registered file, deleting unfinished outputs; reporting is
  // switched off for each file first. Used by the fatal exit.
  static bool CloseAll();

  // Bytes read, 0 at the end, -1 after a failure (reported first with
  // reportErrors; the run's handler ends the run with code 2).
  int32 Read(void* buffer, size_t size);
  uint8 ReadByte();
  // With reportErrors a failure asks the handler whether to retry, and
  // reports it when not (the run's handler asks Retry/Cancel; Cancel ends
  // with code 5). False when the buffer was not written.
  bool Write(const void* buffer, size_t size);

  // origin: kSeekSet/kSeekCur/kSeekEnd. A failure is reported with
  // reportErrors (the run ends with code 2). A closed file seeks
  // successfully without doing anything.
  bool Seek(int64 offset, int origin);
  bool TrySeek(int64 offset, int origin);
  int64 Tell();
  int64 Length();
  void SetLengthAndRewind(int64 size);
  bool Truncate();

  // Each stamp may be null or unset (year 0) and is then left unchanged.
  // Attributes go through the open handle where the system allows it (set
  // them before Close), else by name.
  bool SetTimes(const FileStamp* modified, const FileStamp* created,
                const FileStamp* accessed);
  bool SetAttributes(uint32 attributes);
  bool IsStreamDevice();

  bool IsOpen() const { return handle != kInvalidFileHandle; }

  // Takes over an output file OutputTree created; `folder` (or
  // kInvalidFileHandle) is the handle of the folder it lies in, kept to
  // delete exactly this file if it is never finished.
  void AdoptCreated(FileHandle h, FileHandle folder, const char* ansi, const char16_t* wide);

  FileHandle handle = kInvalidFileHandle;
  bool isCreated = false;
  bool reportErrors = true;
  bool shareWrite = false;
  char name[kNameSize + 1];
  char16_t wideName[kNameSize];
  uint32 closeCount = 0;

 private:
  void ReleaseFolder();
  FileHandle folderHandle_ = kInvalidFileHandle;
  void StoreNames(const char* ansi, const char16_t* wide);
};

// Global table of open files (fixed size; a file opened while every slot is
// taken works but is not registered).
struct OpenFileTable {
  static constexpr int kSlots = 256;
  static DiskFile* slots[kSlots];
  static int closingAllDepth;  // nonzero while DiskFile::CloseAll runs

  static void Add(DiskFile* file);
  static void Remove(DiskFile* file);  // clears the first slot pointing at it
  static int Count();
};

// Remembers a file's position and puts it back on leaving the scope, unless
// the file was closed (and perhaps reopened) meanwhile.
class FilePositionGuard {
 public:
  explicit FilePositionGuard(DiskFile& file)
      : file_(file), position_(file.Tell()), closeCount_(file.closeCount) {}
  ~FilePositionGuard() {
    if (file_.closeCount == closeCount_) file_.Seek(position_, kSeekSet);
  }
  FilePositionGuard(const FilePositionGuard&) = delete;
  FilePositionGuard& operator=(const FilePositionGuard&) = delete;

 private:
  DiskFile& file_;
  int64 position_;
  uint32 closeCount_;
};
