// The system calls under DiskFile, one implementation per platform. Private
// to platform/. Names: `wide` is non-null exactly when the UTF-16 form is to
// be used (see UseWideName); otherwise `name` is.
#pragma once

#include "platform/disk_file.h"

namespace file_io {

// Open existing, sequential-scan hint; read sharing, plus write sharing.
FileHandle OpenExisting(const char* name, const char16_t* wide, bool forUpdate, bool shareWrite);
// Create always (truncate), read/write access, read sharing.
FileHandle CreateAlways(const char* name, const char16_t* wide);
bool Close(FileHandle h);
// One read / write; `done` receives the bytes moved, also on failure.
bool Read(FileHandle h, void* buffer, size_t size, size_t* done);
bool Write(FileHandle h, const void* buffer, size_t size, size_t* done);
// 64-bit seek; false only when the system reports a failure.
bool Seek(FileHandle h, int64 offset, int origin, int64* position);
bool TruncateHere(FileHandle h);
bool IsStreamDevice(FileHandle h);
// File times as UTC 100-ns counts since 1601; null leaves a time unchanged.
bool SetTimes(FileHandle h, const uint64* created, const uint64* accessed,
              const uint64* modified);

// Attributes through the open handle where the system can (Linux: the
// read-only bit as the mode); false when it cannot.
bool ApplyMode(FileHandle h, uint32 attributes);
// Deletes the last component of the name from the folder behind the handle
// (OutputTree's files; Linux only, elsewhere false).
bool DeleteIn(FileHandle folder, const char* name, const char16_t* wide);
void CloseFolder(FileHandle folder);

}  // namespace file_io
