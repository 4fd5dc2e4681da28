/*
 * Implements DiskFile over the per-platform file_io calls and sends every failure to one
 * process-wide FileErrorHandler. A successful Open or Create registers the object in
 * OpenFileTable's fixed slots, as does AdoptCreated, and Close unregisters it. That lets CloseAll
 * later close every file still open and delete the created ones. A created file may also keep a
 * handle to its folder, used only to delete it inside that folder. closeCount lets
 * FilePositionGuard tell whether the file was closed while it held a position.
 */
#include "platform/disk_file.h"

#include "platform/file_errors.h"
#include "platform/file_io.h"
#include "platform/fs.h"
#include "platform/memory.h"
#include "platform/system.h"

namespace {
FileErrorHandler g_defaultFileErrors;
// Never null: SetFileErrorHandler maps null back to the default, whose methods do nothing, so
// callers need no check.
FileErrorHandler* g_fileErrors = &g_defaultFileErrors;
}  // namespace

void SetFileErrorHandler(FileErrorHandler* handler) {
  g_fileErrors = handler ? handler : &g_defaultFileErrors;
}

FileErrorHandler& CurrentFileErrorHandler() { return *g_fileErrors; }

DiskFile* OpenFileTable::slots[OpenFileTable::kSlots];
int OpenFileTable::closingAllDepth = 0;

// Takes the first empty slot. When all 256 are taken the file stays unregistered, and CloseAll
// will not reach it.
void OpenFileTable::Add(DiskFile* file) {
  for (DiskFile*& slot : slots) {
    if (!slot) {
      slot = file;
      return;
    }
  }
}

void OpenFileTable::Remove(DiskFile* file) {
  for (DiskFile*& slot : slots) {
    if (slot == file) {
      slot = nullptr;
      return;
    }
  }
}

int OpenFileTable::Count() {
  int n = 0;
  for (DiskFile* slot : slots) n += slot != nullptr;
  return n;
}

DiskFile::DiskFile() {
  name[0] = 0;
  wideName[0] = 0;
}

// A closed object may still hold a folder handle, which is released here.
DiskFile::~DiskFile() {
  if (!IsOpen()) {
    ReleaseFolder();
    return;
  }
  if (isCreated) {
    CloseAndDelete();
  } else {
    Close();
  }
}

// A null or empty UTF-16 name clears wideName. Without an ANSI name, the ANSI form is converted
// from the UTF-16 one, or left empty when that fails.
void DiskFile::StoreNames(const char* ansi, const char16_t* wide) {
  if (wide && *wide) {
    WStrCopyBounded(wideName, wide, VYX_ARRAY_SIZE(wideName));
  } else {
    wideName[0] = 0;
  }
  if (ansi && *ansi) {
    StrCopyBounded(name, ansi, sizeof(name));
  } else if (!wide || !WideToAnsi(wide, name, sizeof(name))) {
    name[0] = 0;
  }
}

// isCreated is cleared even when the open fails; names are stored and the file is registered only
// on success.
bool DiskFile::Open(const char* ansi, const char16_t* wide, bool forUpdate, bool shareWriteArg) {
  bool useWide = UseWideName(wide);
  FileHandle h = file_io::OpenExisting(useWide ? nullptr : ansi, useWide ? wide : nullptr,
                                       forUpdate, shareWriteArg || shareWrite);
  isCreated = false;
  if (h == kInvalidFileHandle) return false;
  handle = h;
  StoreNames(ansi, wide);
  OpenFileTable::Add(this);
  return true;
}

bool DiskFile::OpenOrReport(const char* ansi, const char16_t* wide) {
  if (Open(ansi, wide, false, false)) return true;
  g_fileErrors->OpenFailed(ansi);
  return false;
}

// Unlike Open, the names and isCreated are set before the result is known, so a failed Create
// still carries the name that CreateOrReport reports.
bool DiskFile::Create(const char* ansi, const char16_t* wide) {
  bool useWide = UseWideName(wide);
  handle = file_io::CreateAlways(useWide ? nullptr : ansi, useWide ? wide : nullptr);
  isCreated = true;
  StoreNames(ansi, wide);
  if (handle == kInvalidFileHandle) return false;
  OpenFileTable::Add(this);
  return true;
}

// Closes whatever this object held before, folder included, then takes both handles without
// checking them.
void DiskFile::AdoptCreated(FileHandle h, FileHandle folder, const char* ansi,
                            const char16_t* wide) {
  if (IsOpen()) Close();
  ReleaseFolder();
  handle = h;
  folderHandle_ = folder;
  isCreated = true;
  StoreNames(ansi, wide);
  OpenFileTable::Add(this);
}

void DiskFile::ReleaseFolder() {
  if (folderHandle_ != kInvalidFileHandle) file_io::CloseFolder(folderHandle_);
  folderHandle_ = kInvalidFileHandle;
}

bool DiskFile::CreateOrReport(const char* ansi, const char16_t* wide) {
  if (Create(ansi, wide)) return true;
  g_fileErrors->CreateFailed(ansi);
  return false;
}

bool DiskFile::Close() {
  bool ok = true;
  if (IsOpen()) {
    ok = file_io::Close(handle);
    // A close that fails while CloseAll runs leaves the slot to CloseAll.
    if (ok || OpenFileTable::closingAllDepth == 0) OpenFileTable::Remove(this);
    handle = kInvalidFileHandle;
    if (!ok && reportErrors) g_fileErrors->CloseFailed(name);
  }
  ReleaseFolder();
  // Counted even when nothing was open, so any Close call stops a FilePositionGuard from
  // restoring.
  closeCount++;
  return ok;
}

// The folder handle is taken out first so that Close, which releases it, cannot close it before
// the delete. With a folder, only the name's last component is deleted inside it.
bool DiskFile::CloseAndDelete() {
  FileHandle folder = folderHandle_;
  folderHandle_ = kInvalidFileHandle;
  if (IsOpen()) Close();
  if (folder == kInvalidFileHandle) return DeleteFileByName(name, wideName);
  bool ok = file_io::DeleteIn(folder, name, wideName[0] ? wideName : nullptr);
  file_io::CloseFolder(folder);
  return ok;
}

// Close leaves the slot of a file that fails to close while the depth is nonzero. A slot is
// cleared here only when the close (and delete) succeeds, and any failure makes the result false.
bool DiskFile::CloseAll() {
  OpenFileTable::closingAllDepth++;
  bool result = true;
  for (DiskFile*& slot : OpenFileTable::slots) {
    DiskFile* file = slot;
    if (!file) continue;
    file->reportErrors = false;
    bool ok = file->isCreated ? file->CloseAndDelete() : file->Close();
    if (ok) {
      slot = nullptr;
    } else {
      result = false;
    }
  }
  OpenFileTable::closingAllDepth--;
  return result;
}

int32 DiskFile::Read(void* buffer, size_t size) {
  // A system read may stop short before the end (pipes, network shares):
  // callers take a short count for the end of the file, so keep reading
  // until the request is met, the file ends or a call fails.
  uint8* p = static_cast<uint8*>(buffer);
  size_t total = 0;
  while (total < size) {
    size_t want = size - total;
    // When the short-read fault hits, only half is requested. When the read fault hits, the call
    // counts as failed.
    if (want > 1 && FaultHit(&g_faults.shortReadCountdown)) want /= 2;
    size_t done = 0;
    if (FaultHit(&g_faults.readCountdown) || !file_io::Read(handle, p + total, want, &done)) {
      // Devices and pipes may refuse large requests.
      if (!(want > 20000 && IsStreamDevice() && file_io::Read(handle, p + total, 20000, &done))) {
        if (reportErrors) g_fileErrors->ReadFailed(name);  // reads are never retried
        return -1;
      }
    }
    // A zero-byte read ends the loop with a short total, which callers take as the end of the
    // file.
    if (done == 0) break;
    total += done;
  }
  return static_cast<int32>(total);
}

uint8 DiskFile::ReadByte() {
  uint8 b = 0;
  // The result is dropped, so end of file and failure also give 0.
  Read(&b, 1);
  return b;
}

// Each attempt writes the whole buffer in one call. Without reportErrors the first failure returns
// false; with it, the handler decides whether to retry.
bool DiskFile::Write(const void* buffer, size_t size) {
  if (size == 0) return true;
  for (;;) {
    size_t done = 0;
    bool ok = !FaultHit(&g_faults.writeCountdown) && file_io::Write(handle, buffer, size, &done);
    if (ok) return true;
    if (!reportErrors) return false;
    if (!g_fileErrors->RetryWrite(name)) {
      g_fileErrors->WriteFailed(name);
      return false;
    }
    // Retry the whole buffer from where it started.
    if (done > 0 && done < size) Seek(Tell() - static_cast<int64>(done), kSeekSet);
  }
}

// A negative offset from the current position or from the end becomes an absolute one: -10 from
// the end of a 100-byte file becomes 90 from the start.
bool DiskFile::TrySeek(int64 offset, int origin) {
  if (!IsOpen()) return true;
  if (offset < 0 && origin != kSeekSet) {
    offset += origin == kSeekCur ? Tell() : Length();
    origin = kSeekSet;
  }
  int64 position;
  return file_io::Seek(handle, offset, origin, &position);
}

bool DiskFile::Seek(int64 offset, int origin) {
  bool ok = TrySeek(offset, origin);
  if (!ok && reportErrors) g_fileErrors->SeekFailed(name);
  return ok;
}

int64 DiskFile::Tell() {
  int64 position;
  if (file_io::Seek(handle, 0, kSeekCur, &position)) return position;
  if (reportErrors) g_fileErrors->SeekFailed(name);
  return -1;
}

// The guard puts the previous position back after the seek to the end. The result is -1 when Tell
// fails.
int64 DiskFile::Length() {
  int64 length;
  {
    FilePositionGuard guard(*this);
    Seek(0, kSeekEnd);
    length = Tell();
  }
  return length;
}

// If seeking to size fails, nothing is truncated and nothing is reported.
void DiskFile::SetLengthAndRewind(int64 size) {
  if (!TrySeek(size, kSeekSet)) return;
  Truncate();
  Seek(0, kSeekSet);
}

bool DiskFile::Truncate() { return file_io::TruncateHere(handle); }

bool DiskFile::IsStreamDevice() { return IsOpen() && file_io::IsStreamDevice(handle); }
