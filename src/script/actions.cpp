#include "script/actions.h"

#include "platform/fs.h"
#include "platform/paths.h"
#include "platform/system.h"
#include "run/sfx_state.h"
#include "ui/run_log.h"

namespace {

inline bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// A folder's text with a separator at its end (within size bytes).
void AppendSeparator(char* path, size_t size) {
  size_t n = StrLength(path);
  if (n == 0 || !IsPathSeparator(uint8(path[n - 1]))) StrAppendBounded(path, "\\", size);
}

// True when the component [begin, end) is empty or made only of dots and
// blanks (".", "..", and what Windows trims to them, such as ". .").
bool IsDotComponent(const char* begin, const char* end) {
  for (const char* p = begin; p < end; p++) {
    if (*p != '.' && *p != ' ') return false;
  }
  return true;
}

}  // namespace

// ---- Starting programs ----------------------------------------------------

char* SplitProgramCommand(char* command, bool slashStartsParameters, char** parameters) {
  *parameters = nullptr;
  char* program = command[0] == '"' ? command + 1 : command;
  for (char* p = command; *p; p = CharNextAnsi(p)) {
    if (*p == '"') {
      char* close = StrFindAnsi(p + 1, '"');
      if (!close) return program;  // unclosed: all program, no parameters
      *close = ' ';
      p = close;
    }
    if (*p == ' ') {
      *p = 0;
      *parameters = p + 1;
      return program;
    }
    if (slashStartsParameters && p[1] == '/') {
      *parameters = p + 1;
      return program;
    }
  }
  return program;
}

uint32 PauseAfterLaunch(const char* program, bool tempMode, bool wait) {
  if (PathHasExtension(program, "exe")) return 0;
  if (tempMode && !wait) return 7000;
  return wait ? 200 : 1000;
}

void LaunchProgram(char* command, bool wait) {
  // The command tail (with the silent switch, when given) goes to every
  // program started.
  if (g_sfx.commandTail[0]) {
    if (g_sfx.commandTail[0] != ' ') StrAppendBounded(command, " ", kLineSize);
    StrAppendBounded(command, g_sfx.commandTail, kLineSize);
  }
  char* parameters;
  char* program = SplitProgramCommand(command, kSlashIsSwitch, &parameters);
  char path[kNameSize];
  StrCopyBounded(path, program, sizeof path);
  if (FileExists(path, nullptr)) {
    FullPathName(path, path, sizeof path);
  } else if (wait) {
    // Presetup runs only what is there, also when ".exe" was left out.
    StrAppendBounded(path, ".exe", sizeof path);
    if (!FileExists(path, nullptr)) {
      RunLog::Line("program: %s -> not found", program);
      return;
    }
    FullPathName(path, path, sizeof path);
  }
  // The retry (with the shell's own error message) gets the command as
  // written, from its first character.
  uint32 exitCode = 0;
  ProgramStart started = StartProgram(path, parameters, command, PathHasExtension(path, "inf"),
                                      wait || g_sfx.tempMode, &exitCode);
  const char* gap = parameters ? " " : "";
  const char* arguments = parameters ? parameters : "";
  if (started == ProgramStart::Ended) {
    RunLog::Line("program: %s%s%s -> exit code %u", path, gap, arguments, unsigned(exitCode));
  } else {
    RunLog::Line("program: %s%s%s -> %s", path, gap, arguments,
                 started == ProgramStart::Running ? "started" : "not started");
  }
  uint32 pause = PauseAfterLaunch(path, g_sfx.tempMode, wait);
  if (pause) PauseForViewer(pause);
}

int SplitArguments(char* text, char** argv, int maxCount) {
  int count = 0;
  char* in = text;
  while (count < maxCount) {
    while (IsBlank(*in)) in++;
    if (!*in) break;
    char* out = in;
    argv[count++] = out;
    bool quoted = false;
    for (; *in && (quoted || !IsBlank(*in)); in++) {
      if (*in == '"') {
        quoted = !quoted;
      } else {
        *out++ = *in;
      }
    }
    bool more = *in != 0;
    *out = 0;  // out <= in, so this never overwrites unread text
    if (!more) break;
    in++;
  }
  return count;
}

// ---- Delete -----------------------------------------------------------------

bool IsSafeDeleteMask(const char* mask) {
  if (!mask[0] || IsPathSeparator(uint8(mask[0]))) return false;
  const char* component = mask;
  bool wildcards = false;
  for (const char* p = mask;; p = CharNextAnsi(p)) {
    char c = *p;
    if (c == ':') return false;  // drives and alternate streams
    if (c == '*' || c == '?') wildcards = true;
    if (c == 0 || IsPathSeparator(uint8(c))) {
      if (IsDotComponent(component, p)) return false;
      if (c == 0) return true;
      if (wildcards) return false;  // only the name part may hold wildcards
      component = p + 1;
    }
  }
}

void DeleteMatching(const char* mask) {
  if (!IsSafeDeleteMask(mask)) return;
  char folder[kNameSize];
  if (!CurrentDirectory(folder, sizeof folder)) return;
  char pattern[kNameSize];
  StrCopyBounded(pattern, folder, sizeof pattern);
  AppendSeparator(pattern, sizeof pattern);
  size_t folderLength = StrLength(pattern);
  if (folderLength + StrLength(mask) >= sizeof pattern) return;
  StrAppend(pattern, mask);
  // A subfolder the mask names must be a real folder of the destination,
  // not a link leading out of it.
  if (!ParentsAreRealFolders(pattern, nullptr, folderLength)) return;

  char root[kNameSize];
  PathRoot(folder, root, sizeof root);
  bool rootDestination = !(StrLength(folder) >= 4 && StrLength(root) < StrLength(folder));
  bool wildcards = PathHasWildcards(mask, nullptr);

  DirScanner scanner;
  scanner.SetMask(pattern);
  FoundFile found;
  while (scanner.Next(&found)) {
    const char16_t* wide = found.wideName[0] ? found.wideName : nullptr;
    bool link = IsLinkEntry(found.name, wide);
    if (!link) ClearFileAttr(found.name, wide);
    if (found.isDirectory) {
      // In a root folder a wildcard could take every folder of the drive.
      if (rootDestination && wildcards) break;
      RemoveFolderTree(found.name, wide);
    }
    if (FileExists(found.name, wide) && !DeleteFileByName(found.name, wide)) {
      DeferDelete(found.name);
    }
  }
}

// ---- Shortcut ---------------------------------------------------------------

void SplitShortcutTarget(const char* field, bool slashStartsArguments, char* target,
                         char* arguments) {
  arguments[0] = 0;
  if (field[0] == '"') {
    const char* close = StrFindAnsi(field + 1, '"');
    if (!close) {
      StrCopyBounded(target, field + 1, kLineSize);
      return;
    }
    size_t n = size_t(close - field - 1);
    memcpy(target, field + 1, n);
    target[n] = 0;
    StrCopyBounded(arguments, close + 1, kLineSize);
    return;
  }
  StrCopyBounded(target, field, kLineSize);
  if (FileExists(field, nullptr)) return;
  // The last blank (or switch) whose prefix exists splits target from
  // arguments, so a target with blanks in its name still works.
  const char* split = nullptr;
  for (const char* p = field; *p; p = CharNextAnsi(p)) {
    if (*p != ' ' && !(slashStartsArguments && *p == '/')) continue;
    size_t n = size_t(p - field);
    if (n == 0) continue;
    memcpy(target, field, n);
    target[n] = 0;
    if (FileExists(target, nullptr)) split = p;
  }
  if (!split) {
    StrCopyBounded(target, field, kLineSize);
    return;
  }
  size_t n = size_t(split - field);
  memcpy(target, field, n);
  target[n] = 0;
  const char* rest = split;
  if (*rest == ' ') {
    while (*rest == ' ') rest++;
  }
  StrCopyBounded(arguments, rest, kLineSize);
}

void ShortcutFileName(const char* name, char* out, size_t size) {
  StrCopyBounded(out, PathNamePart(name), size);
  if (!PathHasExtension(out, kLinkExtension)) {
    StrAppendBounded(out, ".", size);
    StrAppendBounded(out, kLinkExtension, size);
  }
}

void MakeShortcut(char (*fields)[kLineSize]) {
  char folder[kNameSize];
  if (!ShortcutLocationFolder(OemCharUpper(fields[0][0]), folder, sizeof folder)) return;
  char target[kLineSize];
  char arguments[kLineSize];
  SplitShortcutTarget(fields[1], kSlashIsSwitch, target, arguments);
  if (!target[0]) return;
  FullPathName(target, target, kNameSize);

  AppendSeparator(folder, sizeof folder);
  if (fields[2][0]) {
    StrAppendBounded(folder, fields[2], sizeof folder);
    AppendSeparator(folder, sizeof folder);
  }
  char link[kNameSize];
  StrCopyBounded(link, folder, sizeof link);
  char name[kNameSize];
  ShortcutFileName(fields[4][0] ? fields[4] : fields[1], name, sizeof name);
  StrAppendBounded(link, name, sizeof link);
  CreateFolderChain(link, nullptr, true);
  CreateShellLink(target, link, fields[3][0] ? fields[3] : nullptr,
                  arguments[0] ? arguments : nullptr, fields[5][0] ? fields[5] : nullptr);
  NotifyFolderChanged(folder);
}
