/*
 * Turns the script's Path value into a destination proposal, keeps a saved path per proposal, and
 * creates, enters and removes the TempMode folder. ProposeScriptPath fills g_sfx.scriptPath, which
 * LoadSavedPath and StoreSavedPath use as the key. MakeTempFolderName only picks a free name for
 * the proposal. EnterDestination creates that folder new at Install and records it in
 * g_sfx.tempFolder and tempFolderCreated. RemoveTempFolder reads both fields back.
 */
#include "script/destination.h"

#include "platform/fs.h"
#include "platform/paths.h"
#include "platform/system.h"
#include "run/sfx_state.h"
#include "script/actions.h"

namespace {

const char kTempPrefix[] = "VyxSFX";
// Names tried before giving up; each try is one look at the file system.
constexpr int32 kTempNameTries = 100000;

void TempCandidate(const char* base, int32 n, char* out) {
  // Example: base "\tmp\" and n 7 give "\tmp\VyxSFX7", cut to kNameSize.
  FormatText(out, kNameSize, "%s%s%d", base, kTempPrefix, n);
}

// Creates the first free temporary folder from number `n` on. A name that
// exists (even one made after MakeTempFolderName looked) is passed over.
bool CreateTempFolder(const char* base, int32 n, char* out) {
  for (int32 tries = 0; tries < kTempNameTries; tries++, n++) {
    TempCandidate(base, n, out);
    switch (CreateFreshFolder(out)) {
      case FreshFolder::Created:
        return true;
      case FreshFolder::Exists:
        continue;
      case FreshFolder::Failed:
        // Any failure other than an existing name ends the search instead of trying more numbers.
        return false;
    }
  }
  return false;
}

// Byte-equal, except that "\" and "/" count as the same separator (a front
// end may show and hand back either).
bool SamePath(const char* a, const char* b) {
  for (;; a++, b++) {
    // Characters may differ only when both are separators, so "C:\a" matches "C:/a".
    if (*a != *b && !(IsPathSeparator(uint8(*a)) && IsPathSeparator(uint8(*b)))) return false;
    // Reached only after a match, so both strings end here together.
    if (!*a) return true;
  }
}

}  // namespace

void ResolveScriptPath(const char* value, char* result) {
  char v[kNameSize];
  StrCopyBounded(v, value, sizeof v);
  if (!kSlashIsSwitch) {
    // Linux scripts may write "/"; inside the module paths use "\".
    for (char* p = v; *p; p++) {
      if (*p == '/') *p = '\\';
    }
  }
  if (v[0] == '.' && v[1] == '\\') {
    StrCopyBounded(result, v + 2, kNameSize);
  } else if (v[0] == '\\' || (v[0] && v[1] == ':')) {
    StrCopyBounded(result, v, kNameSize);
  } else {
    char folder[kNameSize];
    if (ProgramFilesFolder(folder, sizeof folder) && folder[0]) {
      size_t n = StrLength(folder);
      // Example: folder "\opt" and value "app" give "\opt\app". A folder already ending in "\"
      // gets no second separator.
      if (folder[n - 1] != '\\') StrAppendBounded(folder, "\\", sizeof folder);
      StrAppendBounded(folder, v, sizeof folder);
      StrCopyBounded(result, folder, kNameSize);
    } else {
      // Without a program-files folder the value is used as it stands.
      StrCopyBounded(result, v, kNameSize);
    }
  }
}

void SavedPathValueName(const char* scriptPath, char* name, size_t size) {
  StrCopyBounded(name, scriptPath, size);
  for (char* p = name; *p; p = CharNextAnsi(p)) {
    // Example: "C:\App" becomes "C%%App".
    if (*p == ':' || *p == '\\' || *p == '/') *p = '%';
  }
}

void LoadSavedPath(char* path) {
  if (!g_sfx.savePath) return;
  char name[kNameSize];
  SavedPathValueName(g_sfx.scriptPath, name, sizeof name);
  char saved[kNameSize];
  if (ReadSavedPath(name, saved, sizeof saved)) StrCopyBounded(path, saved, kNameSize);
}

void StoreSavedPath(const char* path) {
  // Nothing is stored without a Path proposal, since the empty scriptPath would be the key.
  if (!g_sfx.savePath || !g_sfx.scriptPath[0]) return;
  char name[kNameSize];
  SavedPathValueName(g_sfx.scriptPath, name, sizeof name);
  WriteSavedPath(name, path);
}

void ProposeScriptPath(const char* value) {
  char result[kNameSize];
  ResolveScriptPath(value, result);
  StrCopyBounded(g_sfx.scriptPath, result, sizeof g_sfx.scriptPath);
  // Only `result` takes the saved path; scriptPath keeps the script's value as the key.
  LoadSavedPath(result);
  SetDestination(result);
  AddDestinationProposal(g_sfx.scriptPath);
  // A nonzero result means the strings differ, so the saved path becomes a second proposal only
  // when it is not the script's own.
  if (StringsEqual(result, g_sfx.scriptPath) != 0) AddDestinationProposal(result);
}

bool MakeTempFolderName(char* path) {
  char base[kNameSize];
  if (!TempFolderBase(base, sizeof base)) return false;
  for (int32 n = 0; n < kTempNameTries; n++) {
    TempCandidate(base, n, path);
    // Only a check: the name may be taken before EnterDestination creates it, and CreateTempFolder
    // then moves on to the next number.
    if (!FileExists(path, nullptr)) return true;
  }
  return false;
}

bool EnterDestination(const char* text) {
  char folder[kNameSize];
  StrCopyBounded(folder, text, sizeof folder);
  bool temporary = false;
  // Only the proposed temporary folder, not yet created, is made fresh. Any other text, including
  // an edited one, is created as an ordinary folder chain.
  if (g_sfx.tempMode && !g_sfx.tempFolderCreated && g_sfx.tempFolder[0] &&
      SamePath(folder, g_sfx.tempFolder)) {
    char base[kNameSize];
    if (!TempFolderBase(base, sizeof base)) return false;
    size_t baseLength = StrLength(base);
    int32 n = 0;
    const char* number = g_sfx.tempFolder + baseLength;
    // Example: base "\tmp\" and tempFolder "\tmp\VyxSFX12" give n 12. A name of another form
    // starts from 0.
    if (StringsEqualN(g_sfx.tempFolder, base, baseLength) == 0 &&
        StringsEqualN(number, kTempPrefix, sizeof kTempPrefix - 1) == 0) {
      n = StrToInt(number + sizeof kTempPrefix - 1);
    }
    if (!CreateTempFolder(base, n, folder)) return false;
    temporary = true;
  } else {
    // The result is not checked here; a folder that could not be made fails at ChangeDirectory.
    CreateFolderChain(folder, nullptr, false);
  }
  if (!ChangeDirectory(folder)) return false;
  if (temporary) {
    // Recorded as the system names it, which is what removal compares.
    if (!CurrentDirectory(g_sfx.tempFolder, sizeof g_sfx.tempFolder)) {
      StrCopyBounded(g_sfx.tempFolder, folder, sizeof g_sfx.tempFolder);
    }
    g_sfx.tempFolderCreated = true;
    SetDestination(folder);
  }
  // The text as entered is saved, not the number of a temporary folder created in its place.
  StoreSavedPath(text);
  return true;
}

void RemoveTempFolder() {
  if (g_sfx.tempModeDeclined || !g_sfx.tempFolderCreated) return;
  char folder[kNameSize];
  StrCopyBounded(folder, g_sfx.tempFolder, sizeof folder);
  // The last name part must start with the prefix (any case), or nothing is removed.
  if (CompareNoCaseN(PathNamePart(folder), kTempPrefix, sizeof kTempPrefix - 1) != 0) return;
  // A folder that is the current directory cannot be removed on Windows.
  char parent[kNameSize];
  StrCopyBounded(parent, folder, sizeof parent);
  PathStripName(parent);
  if (parent[0]) ChangeDirectory(parent);
  RemoveFolderTree(folder, nullptr);
  // Cleared even when removal fails, so a later call does nothing.
  g_sfx.tempFolderCreated = false;
}
