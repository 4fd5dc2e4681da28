/*
 * Thin Win32 layer behind file_io: a FileHandle is a HANDLE cast back and forth, and char16_t
 * names go to the W calls as wchar_t. Opening picks CreateFileW when a UTF-16 name is given and
 * CreateFileA otherwise. The other functions map one system call each, report success as a bool
 * and hand back transferred counts and positions through out-parameters.
 */
#include <windows.h>

#include "platform/file_io.h"

namespace file_io {
namespace {

HANDLE H(FileHandle h) { return reinterpret_cast<HANDLE>(h); }
FileHandle F(HANDLE h) { return reinterpret_cast<FileHandle>(h); }
const wchar_t* W(const char16_t* s) { return reinterpret_cast<const wchar_t*>(s); }

// Any non-null wide pointer, even an empty string, selects CreateFileW. On failure the result is
// INVALID_HANDLE_VALUE cast to FileHandle, which callers must test for.
FileHandle OpenWith(const char* name, const char16_t* wide, DWORD access, DWORD share,
                    DWORD disposition, DWORD flags) {
  HANDLE h = wide ? CreateFileW(W(wide), access, share, nullptr, disposition, flags, nullptr)
                  : CreateFileA(name, access, share, nullptr, disposition, flags, nullptr);
  return F(h);
}

}  // namespace

FileHandle OpenExisting(const char* name, const char16_t* wide, bool forUpdate, bool shareWrite) {
  DWORD access = GENERIC_READ | (forUpdate ? GENERIC_WRITE : 0);
  DWORD share = FILE_SHARE_READ | (shareWrite ? FILE_SHARE_WRITE : 0);
  return OpenWith(name, wide, access, share, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN);
}

FileHandle CreateAlways(const char* name, const char16_t* wide) {
  return OpenWith(name, wide, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, CREATE_ALWAYS, 0);
}

bool Close(FileHandle h) { return CloseHandle(H(h)) != 0; }

bool Read(FileHandle h, void* buffer, size_t size, size_t* done) {
  DWORD n = 0;
  // done is written even when the read fails, with whatever the system reported.
  BOOL ok = ReadFile(H(h), buffer, static_cast<DWORD>(size), &n, nullptr);
  *done = n;
  return ok != 0;
}

bool Write(FileHandle h, const void* buffer, size_t size, size_t* done) {
  DWORD n = 0;
  BOOL ok = WriteFile(H(h), buffer, static_cast<DWORD>(size), &n, nullptr);
  *done = n;
  return ok != 0;
}

// The 64-bit offset is split into halves for SetFilePointer, which returns the new low word and
// updates high; 0x100000010 goes in as high 1, low 0x10. origin is passed as the move method, so
// it must use the FILE_BEGIN, FILE_CURRENT, FILE_END values.
bool Seek(FileHandle h, int64 offset, int origin, int64* position) {
  LONG high = static_cast<LONG>(offset >> 32);
  // The low word all ones is a valid result too; only the last error tells.
  SetLastError(NO_ERROR);
  DWORD low = SetFilePointer(H(h), static_cast<LONG>(offset & 0xFFFFFFFF), &high,
                             static_cast<DWORD>(origin));
  if (low == INVALID_SET_FILE_POINTER && GetLastError() != NO_ERROR) return false;
  *position = (static_cast<int64>(high) << 32) | low;
  return true;
}

bool TruncateHere(FileHandle h) { return SetEndOfFile(H(h)) != 0; }

bool IsStreamDevice(FileHandle h) {
  DWORD type = GetFileType(H(h));
  return type == FILE_TYPE_CHAR || type == FILE_TYPE_PIPE;
}

// Values are FILETIME ticks. A null pointer leaves that time unchanged, and its slot in t is never
// read.
bool SetTimes(FileHandle h, const uint64* created, const uint64* accessed,
              const uint64* modified) {
  FILETIME t[3];
  const uint64* in[3] = {created, accessed, modified};
  for (int i = 0; i < 3; i++) {
    if (in[i]) {
      t[i].dwLowDateTime = static_cast<DWORD>(*in[i]);
      t[i].dwHighDateTime = static_cast<DWORD>(*in[i] >> 32);
    }
  }
  return SetFileTime(H(h), created ? &t[0] : nullptr, accessed ? &t[1] : nullptr,
                     modified ? &t[2] : nullptr) != 0;
}

}  // namespace file_io
