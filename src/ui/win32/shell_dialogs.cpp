// The shell's folder browser and the open-file dialog. Both libraries are
// loaded from the system folder on first use; the module imports neither.
#include <windows.h>
#include <commdlg.h>
#include <shlobj.h>

#include "platform/paths.h"
#include "platform/strings.h"
#include "platform/win32/system_library.h"
#include "ui/texts.h"
#include "ui/win32/dialogs.h"

bool BrowseForFolder(HWND owner, const char* title, char* path) {
  auto getMalloc = SystemProc<decltype(&SHGetMalloc)>("shell32.dll", "SHGetMalloc");
  auto browse = SystemProc<decltype(&SHBrowseForFolderA)>("shell32.dll", "SHBrowseForFolderA");
  auto toPath = SystemProc<decltype(&SHGetPathFromIDListA)>("shell32.dll", "SHGetPathFromIDListA");
  auto oleInit = SystemProc<decltype(&OleInitialize)>("ole32.dll", "OleInitialize");
  auto oleEnd = SystemProc<decltype(&OleUninitialize)>("ole32.dll", "OleUninitialize");
  IMalloc* allocator = nullptr;
  if (!getMalloc || !browse || !toPath || getMalloc(&allocator) != S_OK) return false;
  // The new dialog style hosts COM objects: the thread needs OLE meanwhile.
  bool ole = oleInit && SUCCEEDED(oleInit(nullptr));
  BROWSEINFOA info = {};
  info.hwndOwner = owner;
  info.lpszTitle = title;
  info.ulFlags = BIF_RETURNONLYFSDIRS | BIF_NEWDIALOGSTYLE;
  bool chosen = false;
  if (LPITEMIDLIST list = browse(&info)) {
    char folder[MAX_PATH];
    chosen = toPath(list, folder) != FALSE;
    if (chosen) StrCopyBounded(path, folder, MAX_PATH);
    allocator->Free(list);
  }
  allocator->Release();
  if (ole && oleEnd) oleEnd();
  return chosen;
}

bool BrowseForFile(HWND owner, const char* title, char* name, const char* mask) {
  auto open = SystemProc<decltype(&GetOpenFileNameA)>("comdlg32.dll", "GetOpenFileNameA");
  auto lastError =
      SystemProc<decltype(&CommDlgExtendedError)>("comdlg32.dll", "CommDlgExtendedError");
  if (!open) return false;
  // Pairs of description and pattern, ended by an empty string.
  char filter[2 * kNameSize + kTextSize + 8];
  size_t at = 0;
  auto add = [&](const char* s) {
    size_t n = StrLength(s) + 1;
    if (at + n + 1 > sizeof(filter)) return;
    memcpy(filter + at, s, n);
    at += n;
  };
  if (mask) {
    add(mask);
    add(mask);
  }
  add(LoadText(133));
  add("*");
  filter[at] = 0;
  char folder[kNameSize];
  OPENFILENAMEA dialog = {};
  dialog.lStructSize = sizeof(dialog);
  dialog.hwndOwner = owner;
  dialog.hInstance = GetModuleHandleA(nullptr);
  dialog.lpstrFilter = filter;
  dialog.lpstrFile = name;
  dialog.nMaxFile = kNameSize;
  dialog.lpstrTitle = title;
  if (PathNamePart(name) == name && GetCurrentDirectoryA(sizeof(folder), folder)) {
    dialog.lpstrInitialDir = folder;
  }
  dialog.Flags = OFN_HIDEREADONLY | OFN_NOCHANGEDIR | OFN_PATHMUSTEXIST | OFN_NOTESTFILECREATE;
  if (open(&dialog)) return true;
  // A start name the dialog refuses: once more without it.
  if (lastError && lastError() == FNERR_INVALIDFILENAME) {
    name[0] = 0;
    return open(&dialog) != FALSE;
  }
  return false;
}
