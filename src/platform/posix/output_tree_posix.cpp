// Linux half of OutputTree: a descriptor walk with openat and O_NOFOLLOW.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/file_io.h"
#include "platform/fs.h"
#include "platform/output_tree.h"

namespace {

// Three bytes per UTF-16 unit bound the UTF-8 form of a kNameSize name.
constexpr int kNativeSize = kNameSize * 3;

// The relative name as the system sees it: UTF-8 of the UTF-16 name when
// present, else the 8-bit name; "\" becomes "/".
bool NativeRelative(const char* name, const char16_t* wide, char* out) {
  out[0] = 0;
  if (wide && *wide) {
    if (!WideToUtf8(wide, out, kNativeSize)) return false;
  } else if (name) {
    StrCopyBounded(out, name, kNativeSize);
  }
  for (char* p = out; *p; p++) {
    if (*p == '\\') *p = '/';
  }
  // An empty result is failure, so no call is ever made with an empty relative name.
  return out[0] != 0;
}

int OpenFolderAt(int at, const char* component) {
  // O_NOFOLLOW makes a symbolic link fail to open instead of being entered, and O_DIRECTORY
  // refuses anything that is not a folder.
  return openat(at, component, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// Walks to the folder that holds the last component of `path` (modified in
// place: *leaf points at that component). Returns a descriptor the caller
// closes, or -1 (errno ELOOP/ENOTDIR when the way is blocked, ENOENT when
// a folder is missing and create is off).
int WalkToParent(int root, char* path, bool create, char** leaf) {
  // The walk works on a copy, so closing `at` along the way never closes the tree's root
  // descriptor.
  int at = dup(root);
  if (at < 0) return -1;
  char* p = path;
  for (;;) {
    while (*p == '/') p++;
    char* end = p;
    while (*end && *end != '/') end++;
    char* next = end;
    while (*next == '/') next++;
    // Runs of "/" collapse and trailing ones are ignored. For example, "x//y/" opens x and returns
    // y as the leaf.
    if (!*next) {
      *end = 0;
      *leaf = p;
      // An empty leaf, "." or ".." is refused with EINVAL, so callers never act on the parent
      // folder itself.
      if (!*p || (p[0] == '.' && (!p[1] || (p[1] == '.' && !p[2])))) {
        close(at);
        errno = EINVAL;
        return -1;
      }
      return at;
    }
    *end = 0;
    if (p[0] == '.' && (!p[1] || (p[1] == '.' && !p[2]))) {  // never up, never in place
      close(at);
      errno = EINVAL;
      return -1;
    }
    int fd = OpenFolderAt(at, p);
    // After mkdirat, or EEXIST from an entry created meanwhile, the folder is reopened with
    // O_NOFOLLOW. If a link sits at that name, it still fails.
    if (fd < 0 && errno == ENOENT && create) {
      if (mkdirat(at, p, 0777) == 0 || errno == EEXIST) fd = OpenFolderAt(at, p);
    }
    // The parent is closed at each step, so the walk holds at most two descriptors at once.
    close(at);
    if (fd < 0) return -1;
    at = fd;
    p = next;
  }
}

}  // namespace

namespace file_io {

// Same mode rule as WriteFileAttr, but through the open descriptor, so no name is looked up again.
bool ApplyMode(FileHandle h, uint32 attributes) {
  int fd = int(h);
  struct stat st;
  if (fstat(fd, &st) != 0) return false;
  mode_t mode = st.st_mode & 07777;
  if (attributes & kFileAttrReadOnly) {
    mode &= mode_t(~(S_IWUSR | S_IWGRP | S_IWOTH));
  } else {
    mode |= S_IWUSR;
  }
  return mode == (st.st_mode & 07777) || fchmod(fd, mode) == 0;
}

// Only the last component is unlinked, relative to the already opened folder.
bool DeleteIn(FileHandle folder, const char* name, const char16_t* wide) {
  char path[kNativeSize];
  if (!NativeRelative(name, wide, path)) return false;
  const char* leaf = path;
  for (const char* p = path; *p; p++) {
    if (*p == '/') leaf = p + 1;
  }
  return *leaf && unlinkat(int(folder), leaf, 0) == 0;
}

void CloseFolder(FileHandle folder) { close(int(folder)); }

}  // namespace file_io

OutputTree::~OutputTree() { Close(); }

bool OutputTree::Open(const char* root, const char16_t* wideRoot) {
  Close();
  char path[kNativeSize];
  // An empty or unconvertible root falls back to the current directory.
  if (!NativeRelative(root, wideRoot, path)) StrCopy(path, ".");
  // The root itself is opened without O_NOFOLLOW. Only components below it are refused when they
  // are links.
  int fd = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  root_ = fd;
  return true;
}

void OutputTree::Close() {
  if (root_ != kInvalidFileHandle) close(int(root_));
  root_ = kInvalidFileHandle;
}

OutputKind OutputTree::Probe(const char* name, const char16_t* wideName) {
  char path[kNativeSize];
  char* leaf;
  if (!IsOpen() || !NativeRelative(name, wideName, path)) return OutputKind::Blocked;
  int at = WalkToParent(int(root_), path, false, &leaf);
  // A missing folder on the way reports Missing. ELOOP, ENOTDIR and other errors report Blocked.
  if (at < 0) return errno == ENOENT ? OutputKind::Missing : OutputKind::Blocked;
  struct stat st;
  int r = fstatat(at, leaf, &st, AT_SYMLINK_NOFOLLOW);
  close(at);
  if (r != 0) return errno == ENOENT ? OutputKind::Missing : OutputKind::Blocked;
  if (S_ISLNK(st.st_mode)) return OutputKind::Link;
  return S_ISDIR(st.st_mode) ? OutputKind::Folder : OutputKind::File;
}

bool OutputTree::CreateFile(const char* name, const char16_t* wideName, DiskFile* file) {
  char path[kNativeSize];
  char* leaf;
  if (!IsOpen() || !NativeRelative(name, wideName, path)) return false;
  int at = WalkToParent(int(root_), path, true, &leaf);
  if (at < 0) return false;
  // O_EXCL with O_NOFOLLOW fails if anything, including a link, already has this name. Missing
  // folders were created by the walk.
  int fd = openat(at, leaf, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) {
    close(at);
    return false;
  }
  // The parent descriptor is not closed here; it passes to file together with fd.
  file->AdoptCreated(fd, at, name, wideName);
  return true;
}

bool OutputTree::Remove(const char* name, const char16_t* wideName) {
  char path[kNativeSize];
  char* leaf;
  if (!IsOpen() || !NativeRelative(name, wideName, path)) return false;
  int at = WalkToParent(int(root_), path, false, &leaf);
  if (at < 0) return false;
  bool ok = unlinkat(at, leaf, 0) == 0;
  close(at);
  return ok;
}

bool OutputTree::MakeFolder(const char* name, const char16_t* wideName, bool* created) {
  char path[kNativeSize];
  char* leaf;
  *created = false;
  if (!IsOpen() || !NativeRelative(name, wideName, path)) return false;
  int at = WalkToParent(int(root_), path, true, &leaf);
  if (at < 0) return false;
  bool ok = true;
  // An existing folder succeeds with *created left false. An existing file or link at the name
  // fails the fstatat check.
  if (mkdirat(at, leaf, 0777) == 0) {
    *created = true;
  } else {
    struct stat st;
    ok = fstatat(at, leaf, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
  }
  close(at);
  return ok;
}

bool OutputTree::SetFolderMeta(const char* name, const char16_t* wideName,
                               const FileStamp* modified, uint32 attributes) {
  char path[kNativeSize];
  char* leaf;
  if (!IsOpen() || !NativeRelative(name, wideName, path)) return false;
  int at = WalkToParent(int(root_), path, false, &leaf);
  if (at < 0) return false;
  // Opening through OpenFolderAt refuses a link at the leaf, so a link's target never gets the
  // time or mode.
  int fd = OpenFolderAt(at, leaf);
  close(at);
  if (fd < 0) return false;
  bool ok = true;
  if (modified && modified->IsSet()) {
    uint64 t = modified->ToFileTime();
    ok = file_io::SetTimes(fd, nullptr, nullptr, &t);
  }
  // ApplyMode runs even when setting the time failed. ok is true only if both steps succeed.
  ok = file_io::ApplyMode(fd, attributes) && ok;
  close(fd);
  return ok;
}
