// Security descriptors ("ACL") and alternate data streams ("STM") of the
// entry extracted just before the sub-block, on the NT family.
#include <windows.h>

#include "archive/messages.h"
#include "extract/extract_run.h"
#include "platform/fs.h"
#include "platform/system.h"
#include "run/error_reporter.h"
#include "ui/texts.h"

namespace {

// Privileges are requested at most once per process, on the first security block that has data;
// later blocks reuse the recorded result.
bool g_privilegesTried = false;
bool g_securityPrivilegeEnabled = false;

// AdjustTokenPrivileges can succeed without granting the privilege and then reports
// ERROR_NOT_ALL_ASSIGNED, so success needs both checks.
bool EnableOne(HANDLE token, const char* privilege) {
  TOKEN_PRIVILEGES tp;
  if (!LookupPrivilegeValueA(nullptr, privilege, &tp.Privileges[0].Luid)) return false;
  tp.PrivilegeCount = 1;
  tp.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
  return AdjustTokenPrivileges(token, FALSE, &tp, 0, nullptr, nullptr) &&
         GetLastError() == ERROR_SUCCESS;
}

void EnablePrivileges() {
  if (g_privilegesTried) return;
  g_privilegesTried = true;
  HANDLE token;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES, &token)) return;
  g_securityPrivilegeEnabled = EnableOne(token, "SeSecurityPrivilege");
  // Restore privilege lets an owner other than the caller be set; its result is not kept because
  // nothing below branches on it.
  EnableOne(token, "SeRestorePrivilege");
  CloseHandle(token);
}

void RestoreSecurity(ArchiveReader& archive, const char* name, const char16_t* wideName) {
  if (NtMajorVersion() == 0) return;
  GrowArray<uint8> data;
  // An unreadable or empty descriptor leaves the entry's security as extraction left it.
  if (!archive.ReadSubBlockData(&data, nullptr) || data.size == 0) return;
  EnablePrivileges();
  SECURITY_INFORMATION si = OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION |
                            DACL_SECURITY_INFORMATION;
  // The audit list is written only when SeSecurityPrivilege was really granted; without it the
  // whole SetFileSecurity call would fail.
  if (g_securityPrivilegeEnabled) si |= SACL_SECURITY_INFORMATION;
  BOOL ok = wideName ? SetFileSecurityW(reinterpret_cast<const wchar_t*>(wideName), si, data.data)
                     : SetFileSecurityA(name, si, data.data);
  // A failed descriptor is reported but only raises the non-fatal code, so the run goes on with
  // the next block.
  if (!ok) {
    ShowError(archive.name, LoadText(kMsgSecurityFailed));
    ErrorReporter::SetCode(ExitCode::NonFatal);
  }
}

void RestoreStream(ArchiveReader& archive, const char* name, const char16_t* wideName) {
  if (NtMajorVersion() == 0) return;
  char16_t path[kNameSize + 2];
  if (wideName && *wideName) {
    WStrCopyBounded(path, wideName, kNameSize);
  } else if (!AnsiToWide(name, path, kNameSize)) {
    return;
  }
  // For example "a" becomes ".\a", so appending ":s" gives ".\a:s" and not a path on drive a.
  // path[2] is copied before path[0] is overwritten.
  if (path[0] && !path[1]) {  // one letter would be taken for a drive
    path[3] = 0;
    path[2] = path[0];
    path[0] = '.';
    path[1] = '\\';
  }
  const GrowArray<uint8>& extra = archive.subHeader.extra;
  // The extra data holds the stream name as little-endian UTF-16, two bytes per unit; an odd
  // trailing byte is dropped.
  size_t units = extra.size / 2;
  size_t used = WStrLength(path);
  // A stream name too long by itself or together with the path counts as damaged data, and nothing
  // is written.
  if (used + units >= 1026 || units >= kNameSize) {
    ErrorReporter::SetCode(ExitCode::BadChecksum);
    return;
  }
  char16_t stream[kNameSize];
  BytesLEToWide(extra.data, stream, units);
  stream[units] = 0;
  // The stream name must stay a stream of this entry: it starts with ':'
  // and holds no separator that could make it a path of its own.
  if (stream[0] != ':' || WStrFindAny(stream, u"\\/") || WStrLength(stream) < 2) {
    ErrorReporter::SetCode(ExitCode::BadChecksum);
    return;
  }
  WStrCopyBounded(path + used, stream, kNameSize + 2 - used);
  char16_t target[kNameSize];
  // The bound used + 1 keeps only the entry's own name plus its terminator: ".\a:s" with used 3
  // gives ".\a".
  WStrCopyBounded(target, path, used + 1);
  FoundFile found;
  bool haveTarget = DirScanner::FindSingle(nullptr, &found, target);
  // A read-only entry would refuse the new stream, so its flag is cleared for the write and put
  // back at the end.
  bool cleared = haveTarget && (found.attributes & FILE_ATTRIBUTE_READONLY);
  if (cleared) WriteFileAttr(nullptr, target, found.attributes & ~FILE_ATTRIBUTE_READONLY);
  char ansiPath[kNameSize];
  if (!WideToAnsi(path, ansiPath, sizeof ansiPath)) ansiPath[0] = 0;
  DiskFile out;
  if (out.CreateOrReport(ansiPath, path)) {
    // The sub-block data is written straight into the stream file.
    if (archive.ReadSubBlockData(nullptr, &out)) out.Close();
  }
  // Writing a stream changes the entry's times, so the ones found before are set again; backup
  // semantics let a folder be opened too.
  if (haveTarget) {
    HANDLE h = CreateFileW(reinterpret_cast<const wchar_t*>(target), GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
      FILETIME c, a, m;
      uint64 v[3] = {found.created.ToFileTime(), found.accessed.ToFileTime(),
                     found.modified.ToFileTime()};
      c.dwLowDateTime = DWORD(v[0]);
      c.dwHighDateTime = DWORD(v[0] >> 32);
      a.dwLowDateTime = DWORD(v[1]);
      a.dwHighDateTime = DWORD(v[1] >> 32);
      m.dwLowDateTime = DWORD(v[2]);
      m.dwHighDateTime = DWORD(v[2] >> 32);
      SetFileTime(h, &c, &a, &m);
      CloseHandle(h);
    }
  }
  if (cleared) WriteFileAttr(nullptr, target, found.attributes);
}

}  // namespace

// A security block is applied only when the options ask for it, a stream block always; zero from
// StringsEqual marks the matching name.
void RestoreSubBlock(ExtractOptions& options, ArchiveReader& archive, const char* name,
                     const char16_t* wideName) {
  if (options.restoreSecurity && StringsEqual(archive.subHeader.name, kSubSecurity) == 0)
    RestoreSecurity(archive, name, wideName);
  if (StringsEqual(archive.subHeader.name, kSubStream) == 0) RestoreStream(archive, name, wideName);
}
