// Moving from one volume of a split archive to the next.
#include "archive/archive_reader.h"
#include "archive/messages.h"
#include "platform/paths.h"
#include "run/error_reporter.h"
#include "ui/prompts.h"
#include "ui/texts.h"

// Advances the volume name in `name` in place within kNameSize bytes; each step that would not fit
// returns early and leaves the rest of the name as it is.
void NextVolumeFileName(char* name, bool extensionStyle) {
  char* ext = PathExtension(name);
  if (!ext) {
    StrAppendBounded(name, ".vyx", kNameSize);
    ext = PathExtension(name);
    if (!ext) return;  // no room
  }
  // An empty extension, ".exe" or ".sfx" is first rewritten to ".vyx", so with extensionStyle
  // "arc.exe" becomes "arc.vyx" and then "arc.v00" below.
  if (!ext[1] || CompareNoCase(ext + 1, "exe") == 0 || CompareNoCase(ext + 1, "sfx") == 0) {
    if (size_t(ext - name) + 4 >= size_t(kNameSize)) return;
    StrCopy(ext + 1, "vyx");
  }
  if (extensionStyle) {
    // ".v00" counts up: v00, v01, ... v99, w00; a digit right after the
    // dot that passes 9 becomes 'A'.
    if (ext[1] && IsDigit(ext[2]) && IsDigit(ext[3])) {
      // The carry runs from the last character leftwards: "a.v09" gives "a.v10", and "a.v99" turns
      // both nines to '0' and bumps 'v' to 'w', giving "a.w00".
      char* p = ext + StrLength(ext) - 1;
      for (;;) {
        (*p)++;
        if (*p != '9' + 1) break;
        if (p[-1] == '.') {
          *p = 'A';
          break;
        }
        *p = '0';
        p--;
      }
    } else {
      // An extension not already of the letter-digit-digit form keeps its first letter (or gets
      // 'v') and takes "00", e.g. ".vyx" becomes ".v00".
      if (size_t(ext - name) + 4 >= size_t(kNameSize)) return;
      if (!ext[1]) ext[1] = 'v';
      StrCopy(ext + 2, "00");
    }
    return;
  }
  // Numbered style: part1 -> part2, part9 -> part10.
  char* p = FindVolumeNumber(name);
  for (;;) {
    if (*p != '9') {
      (*p)++;
      return;
    }
    *p = '0';
    if (p == name || !IsDigit(p[-1])) {
      size_t len = StrLength(name);
      if (len + 1 >= size_t(kNameSize)) return;
      // The tail, terminator included, shifts right by one to make room for the new leading '1';
      // the length check above keeps that shift inside the buffer.
      memmove(p + 1, p, len - size_t(p - name) + 1);
      *p = '1';
      return;
    }
    p--;
  }
}

bool ArchiveReader::OpenNextVolume(DataPipe* pipe, char command) {
  (void)command;
  uint8 lastType = lastBlockType;
  // The entry being continued belongs to the last block read, so a sub block uses subHeader and
  // anything else fileHeader.
  const FileHeader& header = lastType == uint8(BlockType::Sub) ? subHeader : fileHeader;
  bool splitAfter =
      (lastType == uint8(BlockType::File) || lastType == uint8(BlockType::Sub)) &&
      (header.flags & FileFlags::SplitAfter);
  // The pipe keeps its packed CRC inverted, starting at 0xFFFFFFFF, so its complement is compared;
  // a stored 0xFFFFFFFF or an older version skips the check, and a mismatch is only reported.
  if (pipe && splitAfter && header.version >= kVersionSplitCrc && header.fileCrc != 0xFFFFFFFF &&
      ~pipe->packedCrc != header.fileCrc) {
    ShowError(name, LoadText(kMsgPackedCrc), header.name);
  }
  // Position and both name forms are saved before Close so that a refused prompt can reopen the
  // old volume where reading stopped.
  int64 position = Tell();
  char oldName[kNameSize];
  char16_t oldWide[kNameSize];
  StrCopyBounded(oldName, name, sizeof oldName);
  WStrCopyBounded(oldWide, wideName, kNameSize);
  Close();

  bool extensionStyle = (mainHeader.flags & MainFlags::NumberedVolumes) == 0;
  char next[kNameSize];
  StrCopyBounded(next, oldName, sizeof next);
  NextVolumeFileName(next, extensionStyle);
  bool first = true;
  for (;;) {
    if (Open(next, nullptr, false, false)) break;
    // Only on the first failure, the extension-style name of the old volume is tried as well, so a
    // numbered archive whose next part is named ".v00" still opens.
    if (first) {
      first = false;
      char alternative[kNameSize];
      StrCopyBounded(alternative, oldName, sizeof alternative);
      NextVolumeFileName(alternative, true);
      if (Open(alternative, nullptr, false, false)) {
        StrCopy(next, alternative);
        break;
      }
    }
    if (!AskNextVolume(next)) {
      Open(oldName, oldWide, false, false);
      Seek(position, kSeekSet);
      return false;
    }
  }
  CheckArchiveOrExit(true);
  char line[kNameSize];
  FormatText(line, sizeof line, LoadText(kMsgExtractingFrom), PathNamePart(next));
  ShowMessage("%s", line);  // a '%' in the name must not act as a format
  // A split entry searches the new volume for a block of the same type; otherwise the next block
  // is read, and zero means none.
  int32 got = splitAfter ? FindBlock(lastType) : ReadBlock();
  if (got && lastBlockType == uint8(BlockType::File)) {
    NormalizeAttributes();
    // Moves back from the following block to the start of this entry's packed data.
    Seek(nextBlock - int64(fileHeader.packedSize), kSeekSet);
  }
  if (pipe) {
    if (lastType == uint8(BlockType::End)) {
      pipe->continueInNextVolume = false;
    } else if (!got) {
      // No continuation header: nothing more to read for this entry.
      pipe->continueInNextVolume = false;
      pipe->packedLeft = 0;
    } else {
      const FileHeader& now = lastType == uint8(BlockType::Sub) ? subHeader : fileHeader;
      pipe->continueInNextVolume = (now.flags & FileFlags::SplitAfter) != 0;
      pipe->packedLeft = int64(now.packedSize);
    }
    pipe->totalArchiveSize = Length();
    pipe->packedRead = 0;
    // Restarting at 0xFFFFFFFF matches the inverted comparison made when the next volume switch
    // comes.
    pipe->packedCrc = 0xFFFFFFFF;
  }
  return true;
}
