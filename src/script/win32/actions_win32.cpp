// Windows half of the script's actions. The shell and COM functions are
// loaded from the system folder on first use (SystemProc), so the module
// imports neither library and a copy planted beside the installer is never
// loaded; the registry functions are ordinary imports.
#include <windows.h>
// windows.h first
#include <objidl.h>
#include <shellapi.h>
#include <shlobj.h>

#include "platform/fs.h"
#include "platform/paths.h"
#include "platform/system.h"
#include "platform/win32/system_library.h"
#include "run/sfx_state.h"
#include "script/actions.h"

// Shortcut extension without its leading dot.
const char kLinkExtension[] = "lnk";

namespace {

// Key under HKEY_CURRENT_USER where ReadSavedPath and WriteSavedPath keep one string value per
// name.
const char kSavedPathsKey[] = "Software\\Orvex SFX";
// Width in wide characters of the buffer RemoveFolderTree allocates. RemoveContents extends paths
// in place inside it, checking each append against this size.
constexpr int kWidePathSize = 32768;

// ShellExecuteEx flags: no error dialogs, wait for DDE, connect network
// drives, return the process handle.
constexpr ULONG kLaunchFlags = 0x400 | 0x100 | 0x80 | 0x40;

// Reads a REG_SZ or REG_EXPAND_SZ value without expanding it, and terminates out on success. The
// query gets size-1 bytes, so a stored value lacking its zero still has room for one. With size
// 260 and a 10-byte value, bytes returns 10 and out[10] is set to zero. A value too large for the
// buffer fails the query and gives false.
bool ReadRegistryString(HKEY root, const char* key, const char* value, char* out, size_t size) {
  HKEY handle;
  if (RegOpenKeyExA(root, key, 0, KEY_QUERY_VALUE, &handle) != ERROR_SUCCESS) return false;
  DWORD type = 0;
  DWORD bytes = DWORD(size > 1 ? size - 1 : 0);
  LONG r = RegQueryValueExA(handle, value, nullptr, &type, reinterpret_cast<BYTE*>(out), &bytes);
  RegCloseKey(handle);
  // Any other value type, such as a number, is refused even though the query succeeded.
  if (r != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) return false;
  out[bytes < size ? bytes : size - 1] = 0;
  return true;
}

// A wide path for the system calls below; false when it does not convert.
bool WidePath(const char* name, const char16_t* wideName, wchar_t* out, size_t units) {
  // A non-empty wide name is used as given. The narrow name is converted only when no wide name is
  // given.
  if (wideName && *wideName) {
    WStrCopyBounded(reinterpret_cast<char16_t*>(out), wideName, units);
    return true;
  }
  return AnsiToWide(name, reinterpret_cast<char16_t*>(out), units);
}

// Removes what the folder `path` (length `length`, inside a kWidePathSize
// buffer) holds. Reparse points (links, junctions) are removed themselves;
// their targets are never entered.
void RemoveContents(wchar_t* path, size_t length, int depth) {
  // Stops when the "\*" pattern would not fit, or past 256 nested levels. A folder left non-empty
  // then makes the parent's RemoveDirectoryW fail.
  if (length + 3 >= size_t(kWidePathSize) || depth > 256) return;
  wcscpy(path + length, L"\\*");
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW(path, &found);
  // The search pattern exists only for FindFirstFileW. Cutting it off here restores the folder's
  // path whether or not the search opened.
  path[length] = 0;
  if (search == INVALID_HANDLE_VALUE) return;
  do {
    const wchar_t* name = found.cFileName;
    // Skipping "." and ".." keeps the walk from re-entering the folder itself or its parent.
    if (name[0] == L'.' && (name[1] == 0 || (name[1] == L'.' && name[2] == 0))) continue;
    size_t n = wcslen(name);
    // An entry whose full path would not fit is left in place.
    if (length + 1 + n >= size_t(kWidePathSize)) continue;
    path[length] = L'\\';
    wcscpy(path + length + 1, name);
    DWORD attributes = found.dwFileAttributes;
    bool folder = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    // For a link to a folder, RemoveDirectoryW removes the link itself and leaves the target's
    // contents alone.
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
      if (folder) {
        RemoveDirectoryW(path);
      } else {
        DeleteFileW(path);
      }
    } else if (folder) {
      RemoveContents(path, length + 1 + n, depth + 1);
      // The read-only attribute is cleared first, because it makes RemoveDirectoryW and
      // DeleteFileW fail.
      SetFileAttributesW(path, FILE_ATTRIBUTE_NORMAL);
      RemoveDirectoryW(path);
    } else {
      SetFileAttributesW(path, FILE_ATTRIBUTE_NORMAL);
      DeleteFileW(path);
    }
    // Cut back to the folder's path before the next entry is appended.
    path[length] = 0;
  } while (FindNextFileW(search, &found));
  FindClose(search);
}

// The working folder of a link: the target without its name.
void TargetFolder(const char* target, char* out, size_t size) {
  StrCopyBounded(out, target, size);
  PathStripName(out);
}

}  // namespace

bool ProgramFilesFolder(char* out, size_t size) {
  // The requested size is capped at kNameSize.
  return ReadRegistryString(HKEY_LOCAL_MACHINE, "Software\\Microsoft\\Windows\\CurrentVersion",
                            "ProgramFilesDir", out, size > kNameSize ? kNameSize : size);
}

bool TempFolderBase(char* out, size_t size) {
  // GetTempPathA returns the length without its terminator, or the size it needs when the buffer
  // is too small, so n >= size means the path did not fit.
  DWORD n = GetTempPathA(DWORD(size), out);
  if (n == 0 || n >= size) return false;
  // The trailing backslash lets callers append a folder name directly.
  if (out[n - 1] != '\\') StrAppendBounded(out, "\\", size);
  return true;
}

FreshFolder CreateFreshFolder(const char* path) {
  if (CreateDirectoryA(path, nullptr)) return FreshFolder::Created;
  DWORD error = GetLastError();
  // An existing folder, or a file of that name, gives Exists rather than Failed.
  return (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS) ? FreshFolder::Exists
                                                                       : FreshFolder::Failed;
}

// Deletes a file or a whole folder tree. The buffer is kWidePathSize wide so RemoveContents can
// extend it in place, although the starting path is limited to kNameSize units. A file is made
// writable and deleted. A folder that is a reparse point is removed as a link without being
// entered; any other folder is emptied first. The result is only whether the final delete
// succeeded.
bool RemoveFolderTree(const char* name, const char16_t* wideName) {
  wchar_t* path = static_cast<wchar_t*>(AllocOrDie(kWidePathSize * sizeof(wchar_t)));
  bool ok = false;
  if (WidePath(name, wideName, path, kNameSize)) {
    DWORD attributes = GetFileAttributesW(path);
    // A missing path gives false, the same as a failed delete.
    if (attributes == INVALID_FILE_ATTRIBUTES) {
      ok = false;
    } else if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
      SetFileAttributesW(path, FILE_ATTRIBUTE_NORMAL);
      ok = DeleteFileW(path) != 0;
    } else {
      if (!(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        RemoveContents(path, wcslen(path), 0);
        SetFileAttributesW(path, FILE_ATTRIBUTE_NORMAL);
      }
      ok = RemoveDirectoryW(path) != 0;
    }
  }
  // Freed on every path, including a failed conversion.
  FreeBlock(path);
  return ok;
}

// An empty path returns false and leaves the current folder unchanged.
bool ChangeDirectory(const char* path) { return path[0] && SetCurrentDirectoryA(path) != 0; }

bool ReadSavedPath(const char* valueName, char* out, size_t size) {
  return ReadRegistryString(HKEY_CURRENT_USER, kSavedPathsKey, valueName, out,
                            size > kNameSize ? kNameSize : size);
}

// Creates the key if missing. The byte count includes the terminator, as REG_SZ data expects.
bool WriteSavedPath(const char* valueName, const char* path) {
  HKEY handle;
  if (RegCreateKeyExA(HKEY_CURRENT_USER, kSavedPathsKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr,
                      &handle, nullptr) != ERROR_SUCCESS)
    return false;
  LONG r = RegSetValueExA(handle, valueName, 0, REG_SZ, reinterpret_cast<const BYTE*>(path),
                          DWORD(StrLength(path) + 1));
  RegCloseKey(handle);
  return r == ERROR_SUCCESS;
}

// Starts program through the shell, optionally with the Install verb, and with wait blocks until
// it exits. Returns NotStarted when ShellExecuteExA cannot be loaded or both attempts fail.
// Returns Ended, with exitCode set, when the wait ran and an exit code was read. Otherwise returns
// Running, including a program that started without a process handle.
ProgramStart StartProgram(const char* program, const char* parameters, const char* retryCommand,
                          bool installVerb, bool wait, uint32* exitCode) {
  auto shellExecute =
      SystemProc<decltype(&ShellExecuteExA)>("shell32.dll", "ShellExecuteExA");
  if (!shellExecute) return ProgramStart::NotStarted;
  SHELLEXECUTEINFOA info;
  memset(&info, 0, sizeof info);
  info.cbSize = sizeof info;
  info.fMask = kLaunchFlags;
  info.lpVerb = installVerb ? "Install" : nullptr;
  info.lpFile = program;
  info.lpParameters = parameters;
  info.nShow = SW_SHOWNORMAL;
  if (!shellExecute(&info)) {
    // Once more as written, letting the shell explain a failure.
    info.fMask = kLaunchFlags & ~ULONG(0x400);
    // retryCommand replaces the file while the verb and parameters stay the same. Resetting
    // hProcess ensures a failed retry leaves no handle behind. A null retryCommand ends with
    // NotStarted.
    info.lpFile = retryCommand;
    info.hProcess = nullptr;
    if (!retryCommand || !shellExecute(&info)) return ProgramStart::NotStarted;
  }
  ProgramStart result = ProgramStart::Running;
  if (wait) {
    // The page is hidden while the program runs: it cannot be used, and a
    // TempMode run deletes the folder right after.
    HWND page = static_cast<HWND>(g_sfx.mainWindow);
    // The window is hidden only if it was visible and shown again only in that case, so a window
    // the caller had hidden stays hidden.
    bool hidden = page && IsWindowVisible(page);
    if (hidden) ShowWindow(page, SW_HIDE);
    if (info.hProcess) {
      // Waits up to two seconds for the program to accept input, then waits without limit for it
      // to end; the first wait's result is not used.
      WaitForInputIdle(info.hProcess, 2000);
      WaitForSingleObject(info.hProcess, INFINITE);
      DWORD code = 0;
      // If the exit code cannot be read, the result stays Running and exitCode is left untouched.
      if (GetExitCodeProcess(info.hProcess, &code)) {
        *exitCode = code;
        result = ProgramStart::Ended;
      }
    }
    if (hidden) ShowWindow(page, SW_SHOWNORMAL);
  }
  // The handle is closed whether or not the wait ran.
  if (info.hProcess) CloseHandle(info.hProcess);
  return result;
}

void PauseForViewer(uint32 ms) { Sleep(ms); }

// Moves the file aside under the first free name "name.N.tmp", then schedules that name for
// deletion at reboot when NtMajorVersion is non-zero. For "setup.exe" with "setup.exe.0.tmp"
// taken, the rename targets "setup.exe.1.tmp". If all 100000 names exist, the last one tried is
// used. Nothing is scheduled when the rename fails.
void DeferDelete(const char* name) {
  char aside[kNameSize];
  for (int32 n = 0; n < 100000; n++) {
    FormatText(aside, sizeof aside, "%s.%d.tmp", name, n);
    if (!FileExists(aside, nullptr)) break;
  }
  if (RenameFileAnsi(name, aside) && NtMajorVersion() != 0) {
    MoveFileExA(aside, nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
  }
}

bool ShortcutLocationFolder(char location, char* out, size_t size) {
  // P, S and T pick the Programs, Start menu and Startup folders; any other letter gives the
  // desktop.
  int id = location == 'P' ? CSIDL_PROGRAMS
           : location == 'S' ? CSIDL_STARTMENU
           : location == 'T' ? CSIDL_STARTUP
                             : CSIDL_DESKTOPDIRECTORY;
  auto getLocation = SystemProc<decltype(&SHGetSpecialFolderLocation)>(
      "shell32.dll", "SHGetSpecialFolderLocation");
  auto getPath =
      SystemProc<decltype(&SHGetPathFromIDListA)>("shell32.dll", "SHGetPathFromIDListA");
  auto freeMemory = SystemProc<decltype(&CoTaskMemFree)>("ole32.dll", "CoTaskMemFree");
  // SHGetPathFromIDListA takes no size and writes up to MAX_PATH characters, so a smaller buffer
  // is refused.
  if (!getLocation || !getPath || size < MAX_PATH) return false;
  LPITEMIDLIST list = nullptr;
  if (getLocation(nullptr, id, &list) != S_OK || !list) return false;
  bool ok = getPath(list, out) != 0;
  if (freeMemory) freeMemory(list);
  // An empty path counts as failure.
  return ok && out[0];
}

// Writes a shortcut file at linkFile that points at target and uses the target's folder as its
// working directory. COM is initialised before the work and uninitialised after it, and the
// initialisation result is not checked. Returns true only when the file was saved. A linkFile that
// does not fit MAX_PATH wide characters fails the conversion and gives false.
bool CreateShellLink(const char* target, const char* linkFile, const char* description,
                     const char* arguments, const char* iconFile) {
  auto initialize = SystemProc<decltype(&CoInitialize)>("ole32.dll", "CoInitialize");
  auto uninitialize = SystemProc<decltype(&CoUninitialize)>("ole32.dll", "CoUninitialize");
  auto createInstance =
      SystemProc<decltype(&CoCreateInstance)>("ole32.dll", "CoCreateInstance");
  if (!initialize || !uninitialize || !createInstance) return false;
  initialize(nullptr);
  bool ok = false;
  IShellLinkA* link = nullptr;
  if (SUCCEEDED(createInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkA,
                               reinterpret_cast<void**>(&link)))) {
    link->SetPath(target);
    // A null description becomes empty; a null icon or null arguments leave the link's defaults.
    link->SetDescription(description ? description : "");
    if (iconFile) link->SetIconLocation(iconFile, 0);
    if (arguments) link->SetArguments(arguments);
    char folder[kNameSize];
    TargetFolder(target, folder, sizeof folder);
    if (folder[0]) link->SetWorkingDirectory(folder);
    IPersistFile* file = nullptr;
    if (SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file)))) {
      wchar_t wide[MAX_PATH];
      if (MultiByteToWideChar(CP_ACP, 0, linkFile, -1, wide, MAX_PATH) > 0) {
        ok = SUCCEEDED(file->Save(wide, TRUE));
      }
      file->Release();
    }
    link->Release();
  }
  uninitialize();
  return ok;
}

void NotifyFolderChanged(const char* folder) {
  // An empty folder name sends no notice.
  if (!folder[0]) return;
  auto notify = SystemProc<decltype(&SHChangeNotify)>("shell32.dll", "SHChangeNotify");
  // Asks the shell to refresh its views of the folder; if SHChangeNotify cannot be loaded, nothing
  // is sent.
  if (notify) notify(SHCNE_UPDATEDIR, SHCNF_PATHA, folder, nullptr);
}
