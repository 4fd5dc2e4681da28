// Times and attributes of a DiskFile.
#include "platform/disk_file.h"
#include "platform/file_io.h"
#include "platform/fs.h"

// Builds the times in file_io's order (created, accessed, modified). A null or year-0 stamp passes
// null, leaving that time unchanged.
bool DiskFile::SetTimes(const FileStamp* modified, const FileStamp* created,
                        const FileStamp* accessed) {
  uint64 t[3];
  const FileStamp* in[3] = {created, accessed, modified};
  const uint64* present[3] = {};
  for (int i = 0; i < 3; i++) {
    if (in[i] && in[i]->year != 0) {
      t[i] = in[i]->ToFileTime();
      present[i] = &t[i];
    }
  }
  return file_io::SetTimes(handle, present[0], present[1], present[2]);
}

// Tries the open handle first, falling back to setting attributes by name, also when the file is
// closed.
bool DiskFile::SetAttributes(uint32 attributes) {
  if (IsOpen() && file_io::ApplyMode(handle, attributes)) return true;
  return WriteFileAttr(name, wideName, attributes);
}
