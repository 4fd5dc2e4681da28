// Windows half of OutputTree: every folder on the way is opened without
// following a reparse point, refused when it is one, and held open without
// delete sharing until the step is done, so nobody can rename it or put a
// junction in its place meanwhile. The older family has no reparse points
// and takes the plain calls.
#include <windows.h>
// OutputTree::CreateFile is our own name; the system calls below are the
// explicit W forms.
#undef CreateFile

#include "platform/file_io.h"
#include "platform/fs.h"
#include "platform/grow_array.h"
#include "platform/output_tree.h"
#include "platform/system.h"

namespace {

const wchar_t* W(const char16_t* s) { return reinterpret_cast<const wchar_t*>(s); }

constexpr DWORD kNoFollow = FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT;

// The folders of one step, held open; the full name of the entry.
class HeldWay {
 public:
  ~HeldWay() {
    for (size_t i = 0; i < held_.size; i++) CloseHandle(held_[i]);
  }
  char16_t full[kNameSize];

  // Builds full = root + name and opens every folder before the last
  // component. false: a folder is a reparse point or no folder, or is
  // missing (and create is off, or it could not be made).
  bool Walk(const char16_t* root, const char* name, const char16_t* wide, bool create,
            bool* missing) {
    *missing = false;
    char16_t rel[kNameSize];
    if (wide && *wide) {
      WStrCopyBounded(rel, wide, kNameSize);
    } else if (!name || !AnsiToWide(name, rel, kNameSize)) {
      return false;
    }
    WStrCopyBounded(full, root, kNameSize);
    size_t start = WStrLength(full);
    size_t used = start;
    WStrCopyBounded(full + used, rel, kNameSize - used);
    if (WStrLength(rel) + used >= size_t(kNameSize) - 1) return false;
    for (char16_t* p = full + start; *p; p++) {
      if (*p == u'/') *p = u'\\';
    }
    for (char16_t* p = full + start + 1; *p; p++) {
      if (*p != u'\\') continue;
      *p = 0;
      bool ok = Hold(create, missing);
      *p = u'\\';
      if (!ok) return false;
    }
    return true;
  }

 private:
  bool Hold(bool create, bool* missing) {
    HANDLE h = Open();
    if (h == INVALID_HANDLE_VALUE) {
      DWORD e = GetLastError();
      if (e != ERROR_FILE_NOT_FOUND && e != ERROR_PATH_NOT_FOUND) return false;
      if (!create) {
        *missing = true;
        return false;
      }
      CreateDirectoryW(W(full), nullptr);
      h = Open();
      if (h == INVALID_HANDLE_VALUE) return false;
    }
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(h, &info) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ||
        !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
      CloseHandle(h);
      return false;
    }
    held_.Add(1);
    held_[held_.size - 1] = h;
    return true;
  }
  HANDLE Open() {
    // No delete sharing: while held, the folder cannot be renamed or removed.
    return CreateFileW(W(full), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                       OPEN_EXISTING, kNoFollow, nullptr);
  }
  GrowArray<HANDLE> held_;
};

bool IsNt() { return NtMajorVersion() != 0; }

}  // namespace

OutputTree::~OutputTree() { Close(); }

bool OutputTree::Open(const char* root, const char16_t* wideRoot) {
  Close();
  char16_t path[kNameSize];
  if (wideRoot && *wideRoot) {
    WStrCopyBounded(path, wideRoot, kNameSize);
  } else if (root && *root) {
    if (!AnsiToWide(root, path, kNameSize)) return false;
  } else {
    path[0] = 0;
  }
  if (IsNt()) {
    wchar_t full[kNameSize];
    DWORD n = GetFullPathNameW(path[0] ? W(path) : L".", kNameSize, full, nullptr);
    if (n == 0 || n >= kNameSize - 2) return false;
    if (full[n - 1] != L'\\') full[n++] = L'\\';
    full[n] = 0;
    memcpy(rootPath_, full, (n + 1) * sizeof(char16_t));
    // The destination itself is trusted as given; held so that it stays.
    HANDLE h = CreateFileW(full, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    root_ = reinterpret_cast<FileHandle>(h);
  } else {
    WStrCopyBounded(rootPath_, path, kNameSize);
    root_ = 0;  // any valid value: the older family keeps no handle
  }
  return true;
}

void OutputTree::Close() {
  if (root_ != kInvalidFileHandle && IsNt()) CloseHandle(reinterpret_cast<HANDLE>(root_));
  root_ = kInvalidFileHandle;
}

namespace {

// Older family: plain names below the root (no links exist there).
bool PlainName(const char16_t* root, const char* name, char* out) {
  char prefix[kNameSize];
  if (!WideToAnsi(root, prefix, sizeof prefix)) return false;
  StrCopyBounded(out, prefix, kNameSize);
  StrAppendBounded(out, name, kNameSize);
  return true;
}

}  // namespace

OutputKind OutputTree::Probe(const char* name, const char16_t* wideName) {
  if (!IsOpen()) return OutputKind::Blocked;
  DWORD a;
  if (IsNt()) {
    HeldWay way;
    bool missing;
    if (!way.Walk(rootPath_, name, wideName, false, &missing))
      return missing ? OutputKind::Missing : OutputKind::Blocked;
    a = GetFileAttributesW(W(way.full));
  } else {
    char plain[kNameSize];
    if (!PlainName(rootPath_, name, plain)) return OutputKind::Blocked;
    a = GetFileAttributesA(plain);
  }
  if (a == INVALID_FILE_ATTRIBUTES) return OutputKind::Missing;
  if (a & FILE_ATTRIBUTE_REPARSE_POINT) return OutputKind::Link;
  return (a & FILE_ATTRIBUTE_DIRECTORY) ? OutputKind::Folder : OutputKind::File;
}

bool OutputTree::CreateFile(const char* name, const char16_t* wideName, DiskFile* file) {
  if (!IsOpen()) return false;
  if (!IsNt()) {
    char plain[kNameSize];
    if (!PlainName(rootPath_, name, plain)) return false;
    CreateFolderChain(plain, nullptr, true);
    return file->Create(plain, nullptr);
  }
  HeldWay way;
  bool missing;
  if (!way.Walk(rootPath_, name, wideName, true, &missing)) return false;
  HANDLE h = CreateFileW(W(way.full), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                         CREATE_NEW, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  file->AdoptCreated(reinterpret_cast<FileHandle>(h), kInvalidFileHandle, name, way.full);
  return true;
}

bool OutputTree::Remove(const char* name, const char16_t* wideName) {
  if (!IsOpen()) return false;
  if (!IsNt()) {
    char plain[kNameSize];
    return PlainName(rootPath_, name, plain) && DeleteFileA(plain);
  }
  HeldWay way;
  bool missing;
  if (!way.Walk(rootPath_, name, wideName, false, &missing)) return false;
  DWORD a = GetFileAttributesW(W(way.full));
  if (a == INVALID_FILE_ATTRIBUTES) return false;
  SetFileAttributesW(W(way.full), a & ~DWORD(FILE_ATTRIBUTE_READONLY));
  // A junction or folder link goes as a folder would, without its target.
  if (a & FILE_ATTRIBUTE_DIRECTORY) {
    return (a & FILE_ATTRIBUTE_REPARSE_POINT) && RemoveDirectoryW(W(way.full));
  }
  return DeleteFileW(W(way.full)) != 0;
}

bool OutputTree::MakeFolder(const char* name, const char16_t* wideName, bool* created) {
  *created = false;
  if (!IsOpen()) return false;
  if (!IsNt()) {
    char plain[kNameSize];
    if (!PlainName(rootPath_, name, plain)) return false;
    CreateFolderChain(plain, nullptr, true);
    *created = CreateDirectoryA(plain, nullptr) != 0;
    return *created || IsDirectoryAttr(int32(GetFileAttributesA(plain)));
  }
  HeldWay way;
  bool missing;
  if (!way.Walk(rootPath_, name, wideName, true, &missing)) return false;
  *created = CreateDirectoryW(W(way.full), nullptr) != 0;
  if (*created) return true;
  DWORD a = GetFileAttributesW(W(way.full));
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) &&
         !(a & FILE_ATTRIBUTE_REPARSE_POINT);
}

bool OutputTree::SetFolderMeta(const char* name, const char16_t* wideName,
                               const FileStamp* modified, uint32 attributes) {
  if (!IsOpen()) return false;
  if (!IsNt()) {
    char plain[kNameSize];
    if (!PlainName(rootPath_, name, plain)) return false;
    return SetFileAttributesA(plain, attributes | FILE_ATTRIBUTE_DIRECTORY) != 0;
  }
  HeldWay way;
  bool missing;
  if (!way.Walk(rootPath_, name, wideName, false, &missing)) return false;
  HANDLE h = CreateFileW(W(way.full), FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                         FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, kNoFollow,
                         nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION info;
  bool ok = GetFileInformationByHandle(h, &info) &&
            !(info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
            (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
  if (ok && modified && modified->IsSet()) {
    uint64 t = modified->ToFileTime();
    ok = file_io::SetTimes(reinterpret_cast<FileHandle>(h), nullptr, nullptr, &t);
  }
  // By name while this handle (no delete sharing) keeps the folder in place.
  if (ok) ok = SetFileAttributesW(W(way.full), attributes | FILE_ATTRIBUTE_DIRECTORY) != 0;
  CloseHandle(h);
  return ok;
}

namespace file_io {

bool ApplyMode(FileHandle, uint32) { return false; }
bool DeleteIn(FileHandle, const char*, const char16_t*) { return false; }
void CloseFolder(FileHandle folder) { CloseHandle(reinterpret_cast<HANDLE>(folder)); }

}  // namespace file_io
