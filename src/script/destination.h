// The destination folder: the proposal of the Path command (with the saved
// path of SavePath), the temporary folder of TempMode, and entering the
// chosen folder at Install. Paths are in module form ("\" separators; on
// Linux the script's "/" works as well).
#pragma once

#include "base/base.h"
#include "platform/strings.h"

// The proposal for a Path value (kNameSize result): ".\x" is the relative
// "x"; a value starting with a separator or with a drive ("C:") is used as
// it is; anything else (also an empty value) goes below the program-files
// folder.
void ResolveScriptPath(const char* value, char* result);

// The saved path's name for a proposal: ":", "\" and "/" become "%".
void SavedPathValueName(const char* scriptPath, char* name, size_t size);
// With SavePath: replaces `path` (kNameSize) by the destination saved for
// scriptPath, when there is one.
void LoadSavedPath(char* path);
// With SavePath and a Path proposal: saves `path` for scriptPath.
void StoreSavedPath(const char* path);

// The Path command: scriptPath, the destination and its proposals.
void ProposeScriptPath(const char* value);

// The first free name "<temporary folder>VyxSFX<n>" (kNameSize); false when
// there is no temporary folder or no free name.
bool MakeTempFolderName(char* path);

// Install: creates and enters the destination `text`, then saves it
// (SavePath). The temporary folder TempMode proposed is created new here:
// when its name has been taken meanwhile the next number is used, so a
// folder planted in advance is never entered; g_sfx.tempFolder then records
// the folder created. False when the folder cannot be entered.
bool EnterDestination(const char* text);

// Removes the temporary folder this run created (never any other), unless
// the TempMode question was declined.
void RemoveTempFolder();
