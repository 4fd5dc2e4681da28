// Linux stand-ins for the script's actions:
//   program-files folder  $VYXSFX_PROGRAM_FILES, default /opt
//   temporary folders     $TMPDIR, default /tmp (created private, 0700)
//   saved paths           $XDG_CONFIG_HOME/vyxsfx/saved-paths (default
//                         ~/.config), one "name<TAB>path" line each
//   Setup, Presetup       posix_spawn with an argument list, no shell
//   Shortcut              a freedesktop .desktop file
// Module paths use "\"; it becomes "/" at every system call.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/fs.h"
#include "platform/paths.h"
#include "script/actions.h"

extern char** environ;

const char kLinkExtension[] = "desktop";

namespace {

constexpr int kMaxArguments = 256;

void ToNative(const char* path, char* out, size_t size) {
  StrCopyBounded(out, path, size);
  for (char* p = out; *p; p++) {
    if (*p == '\\') *p = '/';
  }
}

void ToModuleForm(char* path) {
  for (char* p = path; *p; p++) {
    if (*p == '/') *p = '\\';
  }
}

// An environment folder, or the fallback below the home folder ("" when
// there is no home either).
bool EnvFolder(const char* variable, const char* homeRelative, char* out, size_t size) {
  const char* value = getenv(variable);
  if (value && *value) {
    StrCopyBounded(out, value, size);
  } else {
    const char* home = getenv("HOME");
    if (!home || !*home || !homeRelative) return false;
    StrCopyBounded(out, home, size);
    StrAppendBounded(out, "/", size);
    StrAppendBounded(out, homeRelative, size);
  }
  return true;
}

bool SavedPathsFile(char* out, size_t size, bool create) {
  char folder[kNameSize];
  if (!EnvFolder("XDG_CONFIG_HOME", ".config", folder, sizeof folder)) return false;
  if (create) mkdir(folder, 0700);
  StrAppendBounded(folder, "/vyxsfx", sizeof folder);
  if (create) mkdir(folder, 0700);
  StrCopyBounded(out, folder, size);
  StrAppendBounded(out, "/saved-paths", size);
  return true;
}

// The whole store (small: one line per installer that saves a path).
size_t ReadStore(const char* file, char* buf, size_t size) {
  int fd = open(file, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return 0;
  size_t n = 0;
  while (n < size - 1) {
    ssize_t r = read(fd, buf + n, size - 1 - n);
    if (r <= 0) break;
    n += size_t(r);
  }
  close(fd);
  buf[n] = 0;
  return n;
}

bool WriteAll(int fd, const char* data, size_t n) {
  while (n > 0) {
    ssize_t w = write(fd, data, n);
    if (w <= 0) return false;
    data += w;
    n -= size_t(w);
  }
  return true;
}

// Removes what the open folder `fd` holds; links are unlinked, never
// followed (every step is relative to an open folder, so a folder swapped
// for a link meanwhile is refused by O_NOFOLLOW).
void RemoveContents(int fd, int depth) {
  struct stat self;
  if (fstat(fd, &self) == 0) fchmod(fd, (self.st_mode & 07777) | S_IRWXU);
  int scan = dup(fd);
  if (scan < 0) return;
  DIR* dir = fdopendir(scan);
  if (!dir) {
    close(scan);
    return;
  }
  while (dirent* e = readdir(dir)) {
    const char* name = e->d_name;
    if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
    struct stat st;
    if (fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISDIR(st.st_mode) && depth < 256) {
      int sub = openat(fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (sub >= 0) {
        RemoveContents(sub, depth + 1);
        close(sub);
      }
      unlinkat(fd, name, AT_REMOVEDIR);
    } else {
      unlinkat(fd, name, 0);
    }
  }
  closedir(dir);
}

// Desktop-entry string values escape "\" and line breaks.
void AppendEscaped(char* out, size_t size, const char* text) {
  for (const char* p = text; *p; p++) {
    char c = *p;
    const char* piece = c == '\\' ? "\\\\" : c == '\n' ? "\\n" : c == '\r' ? "\\r" : nullptr;
    if (piece) {
      StrAppendBounded(out, piece, size);
    } else {
      char one[2] = {c, 0};
      StrAppendBounded(out, one, size);
    }
  }
}

// The program of an Exec line: quoted, with the characters the quoting
// rules reserve escaped, then the string escaping on top (AppendEscaped).
void AppendExecProgram(char* out, size_t size, const char* program) {
  char quoted[kLineSize];
  size_t n = 0;
  quoted[n++] = '"';
  for (const char* p = program; *p && n < sizeof quoted - 4; p++) {
    if (*p == '"' || *p == '`' || *p == '$' || *p == '\\') quoted[n++] = '\\';
    if (*p == '%') quoted[n++] = '%';
    quoted[n++] = *p;
  }
  quoted[n++] = '"';
  quoted[n] = 0;
  AppendEscaped(out, size, quoted);
}

}  // namespace

bool ProgramFilesFolder(char* out, size_t size) {
  const char* value = getenv("VYXSFX_PROGRAM_FILES");
  StrCopyBounded(out, value && *value ? value : "/opt", size);
  ToModuleForm(out);
  return true;
}

bool TempFolderBase(char* out, size_t size) {
  const char* value = getenv("TMPDIR");
  StrCopyBounded(out, value && *value ? value : "/tmp", size);
  ToModuleForm(out);
  size_t n = StrLength(out);
  if (n == 0 || out[n - 1] != '\\') StrAppendBounded(out, "\\", size);
  return true;
}

FreshFolder CreateFreshFolder(const char* path) {
  char native[kNameSize];
  ToNative(path, native, sizeof native);
  // Private: other users of a shared /tmp cannot plant files in it.
  if (mkdir(native, 0700) == 0) return FreshFolder::Created;
  return errno == EEXIST ? FreshFolder::Exists : FreshFolder::Failed;
}

bool RemoveFolderTree(const char* name, const char16_t* wideName) {
  char native[kNameSize * 3];
  if (wideName && *wideName) {
    if (!WideToUtf8(wideName, native, sizeof native)) return false;
    ToNative(native, native, sizeof native);
  } else {
    ToNative(name, native, sizeof native);
  }
  struct stat st;
  if (lstat(native, &st) != 0) return false;
  if (!S_ISDIR(st.st_mode)) return unlink(native) == 0;
  int fd = open(native, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  RemoveContents(fd, 0);
  close(fd);
  return rmdir(native) == 0;
}

bool ChangeDirectory(const char* path) {
  char native[kNameSize];
  ToNative(path, native, sizeof native);
  return native[0] && chdir(native) == 0;
}

bool ReadSavedPath(const char* valueName, char* out, size_t size) {
  char file[kNameSize];
  if (!SavedPathsFile(file, sizeof file, false)) return false;
  static char store[65536];
  ReadStore(file, store, sizeof store);
  size_t nameLength = StrLength(valueName);
  for (char* line = store; *line;) {
    char* end = StrFind(line, '\n');
    if (end) *end = 0;
    if (StringsEqualN(line, valueName, nameLength) == 0 && line[nameLength] == '\t') {
      StrCopyBounded(out, line + nameLength + 1, size);
      return true;
    }
    if (!end) break;
    line = end + 1;
  }
  return false;
}

bool WriteSavedPath(const char* valueName, const char* path) {
  if (StrFindAny(valueName, "\t\n") || StrFind(path, '\n')) return false;
  char file[kNameSize];
  if (!SavedPathsFile(file, sizeof file, true)) return false;
  static char store[65536];
  ReadStore(file, store, sizeof store);
  // Written to a new file and renamed over the old one, so that a run that
  // stops half-way never leaves a cut store behind.
  char temp[kNameSize + 16];
  FormatText(temp, sizeof temp, "%s.XXXXXX", file);
  int fd = mkstemp(temp);
  if (fd < 0) return false;
  bool ok = true;
  size_t nameLength = StrLength(valueName);
  for (char* line = store; *line && ok;) {
    char* end = StrFind(line, '\n');
    if (end) *end = 0;
    bool same = StringsEqualN(line, valueName, nameLength) == 0 && line[nameLength] == '\t';
    if (!same && *line) ok = WriteAll(fd, line, StrLength(line)) && WriteAll(fd, "\n", 1);
    if (!end) break;
    line = end + 1;
  }
  ok = ok && WriteAll(fd, valueName, nameLength) && WriteAll(fd, "\t", 1) &&
       WriteAll(fd, path, StrLength(path)) && WriteAll(fd, "\n", 1);
  ok = close(fd) == 0 && ok;
  if (ok && rename(temp, file) == 0) return true;
  unlink(temp);
  return false;
}

ProgramStart StartProgram(const char* program, const char* parameters, const char* retryCommand,
                          bool installVerb, bool wait, uint32* exitCode) {
  (void)retryCommand;  // no shell to try again with
  (void)installVerb;   // ".inf" files mean nothing here
  char native[kNameSize];
  ToNative(program, native, sizeof native);
  static char words[kLineSize];
  StrCopyBounded(words, parameters ? parameters : "", sizeof words);
  char* argv[kMaxArguments + 2];
  argv[0] = native;
  int count = SplitArguments(words, argv + 1, kMaxArguments);
  argv[count + 1] = nullptr;
  pid_t pid;
  // A bare name is looked up in PATH, as the shell would; never through a
  // shell, so nothing in the command is interpreted.
  int r = StrFind(native, '/') ? posix_spawn(&pid, native, nullptr, nullptr, argv, environ)
                               : posix_spawnp(&pid, native, nullptr, nullptr, argv, environ);
  if (r != 0) return ProgramStart::NotStarted;
  if (!wait) return ProgramStart::Running;
  int status = 0;
  pid_t waited;
  while ((waited = waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
  }
  if (waited != pid) return ProgramStart::Running;
  // A program ended by a signal reports 128 + the signal, as shells do.
  *exitCode = WIFEXITED(status) ? uint32(WEXITSTATUS(status)) : 128 + uint32(WTERMSIG(status));
  return ProgramStart::Ended;
}

void PauseForViewer(uint32) {}

void DeferDelete(const char*) {}

bool ShortcutLocationFolder(char location, char* out, size_t size) {
  bool ok;
  if (location == 'P' || location == 'S') {
    ok = EnvFolder("XDG_DATA_HOME", ".local/share", out, size);
    StrAppendBounded(out, "/applications", size);
  } else if (location == 'T') {
    ok = EnvFolder("XDG_CONFIG_HOME", ".config", out, size);
    StrAppendBounded(out, "/autostart", size);
  } else {
    ok = EnvFolder("XDG_DESKTOP_DIR", "Desktop", out, size);
  }
  ToModuleForm(out);
  return ok;
}

bool CreateShellLink(const char* target, const char* linkFile, const char* description,
                     const char* arguments, const char* iconFile) {
  char native[kNameSize];
  ToNative(target, native, sizeof native);
  char name[kNameSize];
  StrCopyBounded(name, PathNamePart(linkFile), sizeof name);
  if (char* ext = PathExtension(name)) *ext = 0;
  char folder[kNameSize];
  StrCopyBounded(folder, native, sizeof folder);
  PathStripName(folder);

  static char entry[kLineSize * 3];
  StrCopyBounded(entry, "[Desktop Entry]\nType=Application\nName=", sizeof entry);
  AppendEscaped(entry, sizeof entry, name);
  StrAppendBounded(entry, "\nExec=", sizeof entry);
  AppendExecProgram(entry, sizeof entry, native);
  if (arguments) {
    // As written, apart from the field codes "%" would start.
    char args[kLineSize];
    size_t n = 0;
    for (const char* p = arguments; *p && n < sizeof args - 2; p++) {
      if (*p == '%') args[n++] = '%';
      args[n++] = *p;
    }
    args[n] = 0;
    if (args[0] != ' ') StrAppendBounded(entry, " ", sizeof entry);
    AppendEscaped(entry, sizeof entry, args);
  }
  if (folder[0]) {
    StrAppendBounded(entry, "\nPath=", sizeof entry);
    AppendEscaped(entry, sizeof entry, folder);
  }
  if (description) {
    StrAppendBounded(entry, "\nComment=", sizeof entry);
    AppendEscaped(entry, sizeof entry, description);
  }
  if (iconFile) {
    char icon[kNameSize];
    StrCopyBounded(icon, iconFile, sizeof icon);
    if (FileExists(icon, nullptr)) FullPathName(icon, icon, sizeof icon);
    ToNative(icon, icon, sizeof icon);
    StrAppendBounded(entry, "\nIcon=", sizeof entry);
    AppendEscaped(entry, sizeof entry, icon);
  }
  StrAppendBounded(entry, "\n", sizeof entry);

  char linkNative[kNameSize];
  ToNative(linkFile, linkNative, sizeof linkNative);
  int fd = open(linkNative, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  bool ok = WriteAll(fd, entry, StrLength(entry));
  return close(fd) == 0 && ok;
}

void NotifyFolderChanged(const char*) {}
