// Pure string operations on file names and paths: name component,
// extension, safe relative paths for names read from an archive, invalid
// characters, volume numbers, version suffixes, roots. Nothing here touches
// the file system except FullPathName. Results point into the given string
// or are written into a caller's buffer; nothing allocates.
//
// ANSI strings are walked with CharNextAnsi (a trail byte is never a
// separator) except where an operation says "byte-wise".
#pragma once

#include "base/base.h"
#include "platform/strings.h"

inline bool IsPathSeparator(uint32 c) { return c == '\\' || c == '/'; }
inline bool IsDriveColon(uint32 c) { return c == ':'; }

// First character after the last separator; 'C:name' gives 'name'.
const char* PathNamePart(const char* path);
inline char* PathNamePart(char* path) {
  return const_cast<char*>(PathNamePart(static_cast<const char*>(path)));
}
const char16_t* PathNamePartW(const char16_t* path);
inline char16_t* PathNamePartW(char16_t* path) {
  return const_cast<char16_t*>(PathNamePartW(static_cast<const char16_t*>(path)));
}
// The last "." of the name component, or null.
const char* PathExtension(const char* path);
inline char* PathExtension(char* path) {
  return const_cast<char*>(PathExtension(static_cast<const char*>(path)));
}
// ext without the dot, compared without regard to case.
bool PathHasExtension(const char* path, const char* ext);
bool PathHasWildcards(const char* name, const char16_t* wideName);
// Bytes before the name component (separator included), terminated.
void PathDirectoryPart(const char* path, char* buffer, size_t size);
// Cuts the name component: 'C:\dir\file' -> 'C:\dir', 'C:\file' -> 'C:\'.
void PathStripName(char* path);
bool IsDriveLetterPath(const char* path);
// 'd:\x' -> 'd:\', '\\server\share\dir' -> '\\server\share\', else empty.
void PathRoot(const char* path, char* buffer, size_t size);

// False when empty, with ':' from the third byte on, or with ? * < > | ".
bool IsValidFileName(const char* name);
// ? and * (all six and control bytes when strict) and a ':' from byte index
// 2 on become '_'.
void ReplaceInvalidChars(char* name, bool strict);
// Copies source into dest (unless dest is null or the same) and turns "/"
// into "\". A source that does not fit empties dest.
char* NormalizeSlashes(const char* source, char* dest, size_t destSize);

// Removes from a stored name what could reach outside the destination:
// drive prefixes, '\\server\share\', leading separators and dot runs, and
// everything up to the last '\..\'. Returns a pointer into name; with dest
// the result is also copied there (at most 1023 characters, terminated).
const char* SafeRelativePath(const char* name, char* dest);
const char16_t* SafeRelativePathW(const char16_t* name, char16_t* dest);

// Second pass over a name that SafeRelativePath has already cleaned, done in
// place, so that no component can address anything but a plain entry below
// the destination:
//   - empty, "." and ".." components are dropped (SafeRelativePath leaves a
//     trailing "\.." and inner "\.\");
//   - windowsRules: trailing dots and blanks are cut from each component
//     (the system would cut them anyway, so 'x. .' could turn into '..' or
//     into another entry's name) and components left empty are dropped;
//     ':' (alternate streams), control bytes and ? * < > | " become '_';
//     reserved device names (CON, PRN, AUX, NUL, COM1-9, LPT1-9, CONIN$,
//     CONOUT$, also with an extension) get a '_' in front.
// Separators in the result are "\". Returns false when nothing is left.
bool MakeEntryNameSafe(char* name, bool windowsRules);
bool MakeEntryNameSafeW(char16_t* name, bool windowsRules);
// The rules of the system the module runs on.
#if defined(_WIN32)
constexpr bool kWindowsNameRules = true;
#else
constexpr bool kWindowsNameRules = false;
#endif

// The last digit of the volume number in a volume name (byte-wise).
char* FindVolumeNumber(char* name);
// Version after the last ';' (0 when none); with cut the ';' is cut off.
int32 SplitVersionSuffix(char* name, char16_t* wideName, bool cut);

// Absolute path through the system (output may be the input); on failure
// the input is copied unchanged.
void FullPathName(const char* path, char* output, size_t size);

// The separator the system's calls expect; module paths use "\".
#if defined(_WIN32)
constexpr char kSystemSeparator = '\\';
#else
constexpr char kSystemSeparator = '/';
#endif
