// What the setup script does to the system: starting programs (Setup,
// Presetup), deleting in the destination (Delete), shortcuts (Shortcut), and
// the services the destination needs (program-files folder, temporary
// folder, the saved-path store). actions.cpp holds the decisions, the same on
// every system; win32/ and posix/ hold the system calls.
//
// Every action works relative to the current directory, which is the
// destination once it has been entered. Failures are never reported: a
// program that does not start, a file that stays, a link that is not made
// leave the run and its exit code as they were.
#pragma once

#include "base/base.h"
#include "platform/strings.h"

// ---- Starting programs ----------------------------------------------------

// Starts `command` (a kLineSize buffer, changed in place): the command tail
// is appended, the text is split into program and parameters
// (SplitProgramCommand) and the program started, with the destination as
// its working folder. With `wait`, or in a TempMode run, it waits until the
// program has ended. With `wait` a program that does not exist (also with
// ".exe" added) is not started at all.
void LaunchProgram(char* command, bool wait);

// Splits a command into program and parameters, in place. The program text
// starts after a leading double quote; a quoted part may hold blanks (its
// closing quote becomes a blank); the first blank outside quotes ends the
// program (it becomes the terminator) and the parameters follow it. With
// `slashStartsParameters` (Windows switches) a "/" directly after any
// character also starts the parameters, at the "/", while the program text
// runs on. An unclosed quote runs to the end with no parameters. Returns the
// program text; *parameters is null when there are none.
char* SplitProgramCommand(char* command, bool slashStartsParameters, char** parameters);

// The pause after a started program or document: none for an ".exe";
// otherwise 7000 ms for a Setup of a TempMode run (a viewer may still be
// opening the document that is about to be deleted), 200 ms for Presetup,
// 1000 ms for Setup.
uint32 PauseAfterLaunch(const char* program, bool tempMode, bool wait);

// Parameters into words, in place, for systems that start a program with an
// argument list (Linux): blanks and tabs separate, double quotes group and
// are dropped, backslashes are ordinary. Returns the number of words.
int SplitArguments(char* text, char** argv, int maxCount);

// ---- Delete -----------------------------------------------------------------

// Deletes the files and folders that `mask` (wildcards allowed in its name
// part) matches in the current directory. The mask may name a subfolder
// ("logs\*.txt") but never leaves the destination: a drive, a root, "." or
// ".." components, wildcards in the folder part and folders reached
// through links are refused (IsSafeDeleteMask). A matched link is removed
// itself; folder trees are removed without descending through links. When
// the destination is a root folder, a wildcard mask stops at its first
// matching folder.
void DeleteMatching(const char* mask);
bool IsSafeDeleteMask(const char* mask);

// ---- Shortcut ---------------------------------------------------------------

// The six fields of a Shortcut value: location letter (P programs, S start
// menu, T startup, anything else the desktop), target with arguments,
// subfolder, description, link name, icon file.
void MakeShortcut(char (*fields)[kLineSize]);

// Field 1 of a Shortcut into target and arguments (kLineSize buffers): a
// quoted target ends at its closing quote and the rest is the arguments as
// written; an existing file is the target as a whole; otherwise the last
// blank (or, with `slashStartsArguments`, "/") whose prefix exists splits it.
void SplitShortcutTarget(const char* field, bool slashStartsArguments, char* target,
                         char* arguments);

// The link file's name: the name part of `name` (field 4, or field 1 when it
// is empty) with the link extension appended unless it already has it.
void ShortcutFileName(const char* name, char* out, size_t size);

// ---- System halves (win32/, posix/) -----------------------------------------

// Windows switches start with "/"; on Linux "/" only separates folders.
#if defined(_WIN32)
constexpr bool kSlashIsSwitch = true;
#else
constexpr bool kSlashIsSwitch = false;
#endif

// "lnk" on Windows, "desktop" on Linux.
extern const char kLinkExtension[];

// The program-files folder (module form, no trailing separator needed);
// false when unknown.
bool ProgramFilesFolder(char* out, size_t size);
// The folder for temporary folders, ending with a separator.
bool TempFolderBase(char* out, size_t size);

// Creates `path` as a new folder; Exists when the name is taken (also by
// something made after the caller looked), Failed for any other error.
enum class FreshFolder { Created, Exists, Failed };
FreshFolder CreateFreshFolder(const char* path);
// Removes a folder and everything in it; links inside are removed
// themselves, never followed. A link given as the name is only unlinked.
bool RemoveFolderTree(const char* name, const char16_t* wideName);
bool ChangeDirectory(const char* path);

// The saved-path store (Windows: the current user's registry; Linux: a file
// under the configuration folder). `size` bytes at most are read back.
bool ReadSavedPath(const char* valueName, char* out, size_t size);
bool WriteSavedPath(const char* valueName, const char* path);

// Starts `program` with `parameters` (may be null) and waits for it when
// `wait`. `retryCommand`, when not null, is the text a second attempt may
// start (Windows: the shell with its error dialogs allowed). `installVerb`:
// an ".inf" file is installed rather than opened. Ended: it was waited for
// and `*exitCode` holds its code; Running: started, not waited for (or
// handed to a program that gives no process to wait for).
enum class ProgramStart { NotStarted, Running, Ended };
ProgramStart StartProgram(const char* program, const char* parameters, const char* retryCommand,
                          bool installVerb, bool wait, uint32* exitCode);
// The pause of PauseAfterLaunch. Linux starts only programs, never hands a
// document to a viewer, and so has nothing to wait for.
void PauseForViewer(uint32 ms);

// A file or folder that could not be deleted: moved aside ("name.N.tmp")
// and removed at the next system start (Windows). Linux deletes files in
// use at once, so there is nothing to defer.
void DeferDelete(const char* name);

// The folder of a shortcut location letter (already upper-cased); false
// when the system has none.
bool ShortcutLocationFolder(char location, char* out, size_t size);
// Writes the link file; the working folder is the target's folder.
bool CreateShellLink(const char* target, const char* linkFile, const char* description,
                     const char* arguments, const char* iconFile);
// Tells the desktop that `folder` changed (Windows shell notification).
void NotifyFolderChanged(const char* folder);
