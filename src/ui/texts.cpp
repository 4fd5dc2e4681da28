#include "ui/texts.h"

#include "crypt/crc32.h"
#include "platform/disk_file.h"
#include "platform/memory.h"
#include "platform/strings.h"

// ---- LoadText -------------------------------------------------------------

const char* LoadText(uint32 id) {
  static char buffers[8][kTextSize];
  static int index = 0;
  index = (index + 1) & 7;
  char* text = buffers[index];
  text[0] = 0;
  LoadStringResource(id, text, kTextSize);
  MessageCatalog::Translate(text, text, nullptr, 's');
  return text;
}

// ---- MessageCatalog -------------------------------------------------------

char* MessageCatalog::text = nullptr;
int32 MessageCatalog::length = 0;
bool MessageCatalog::rightToLeft = false;

namespace {

constexpr int kBlockSize = 8192;
constexpr int kMaxBlocks = 64;
constexpr int kOverlap = 16;
constexpr char kFormFeed = '\x0C';

// The two markers are kept scrambled so that the module's own bytes never
// contain them: the catalog search (and the archive reader's) would find the
// program's constants first. XOR with 0x5A undoes it;
// the volatile reads keep the compiler from folding the plain bytes back in.
//   catalog: "**" followed by "*messages**"   (13 bytes)
//   archive: the first 6 bytes of the archive marker, "Vyx!" 0x1A 0x07
constexpr uint8 kScramble = 0x5A;
volatile const uint8 kCatalogMarkerX[13] = {'*' ^ 0x5A, '*' ^ 0x5A, '*' ^ 0x5A, 'm' ^ 0x5A, 'e' ^ 0x5A,
                                   's' ^ 0x5A, 's' ^ 0x5A, 'a' ^ 0x5A, 'g' ^ 0x5A, 'e' ^ 0x5A,
                                   's' ^ 0x5A, '*' ^ 0x5A, '*' ^ 0x5A};
volatile const uint8 kArchiveMarkerX[6] = {'V' ^ 0x5A, 'y' ^ 0x5A, 'x' ^ 0x5A,
                                  '!' ^ 0x5A, 0x1A ^ 0x5A, 0x07 ^ 0x5A};

void Unscramble(volatile const uint8* in, uint8* out, size_t n) {
  for (size_t i = 0; i < n; i++) out[i] = in[i] ^ kScramble;
}

// Offset of the catalog marker in the file, or -1 when the archive marker,
// the end of the file or the search limit comes first.
int64 FindCatalog(DiskFile& file) {
  uint8 catalogMarker[13], archiveMarker[6];
  Unscramble(kCatalogMarkerX, catalogMarker, sizeof(catalogMarker));
  Unscramble(kArchiveMarkerX, archiveMarker, sizeof(archiveMarker));
  uint8* block = static_cast<uint8*>(MemAlloc(kBlockSize));
  if (!block) return -1;
  int64 found = -1;
  int64 start = 0;
  for (int b = 0; b < kMaxBlocks; b++) {
    file.Seek(start, kSeekSet);
    int32 n = file.Read(block, kBlockSize);
    if (n < kOverlap) break;
    bool stop = false;
    for (int32 i = 0; i <= n - kOverlap; i++) {
      if (memcmp(block + i, catalogMarker, sizeof(catalogMarker)) == 0) {
        found = start + i;
        stop = true;
        break;
      }
      if (memcmp(block + i, archiveMarker, sizeof(archiveMarker)) == 0) {
        stop = true;
        break;
      }
    }
    if (stop) break;
    start += n - kOverlap;
  }
  MemFree(block);
  return found;
}

// Escapes become their characters; every CR and LF of the stored text
// becomes a form feed, the line separator of the lookup (escaped ones stay
// line breaks inside a translation). Returns the new length.
int32 Unescape(char* s) {
  char* out = s;
  for (const char* p = s; *p; p++) {
    char c = *p;
    if (c == '\r' || c == '\n') {
      c = kFormFeed;
    } else if (c == '\\') {
      char e = p[1];
      char r = e == 'n' ? '\n' : e == 'r' ? '\r' : e == 't' ? '\t' : (e == '"' || e == '\\') ? e : 0;
      if (r) {
        c = r;
        p++;
      }
    }
    *out++ = c;
  }
  *out = 0;
  return static_cast<int32>(out - s);
}

}  // namespace

void MessageCatalog::Load(const char* fileName) {
  Free();
  char path[kNameSize];
  if (!StrFind(fileName, '\\')) {
    // A bare name lives beside the module.
    char module[kNameSize];
    path[0] = 0;
    if (ModuleFileName(module, sizeof(module))) {
      char* slash = StrFindLastAnsi(module, '\\');
      if (slash) {
        slash[1] = 0;
        StrCopyBounded(path, module, sizeof(path));
      }
    }
    StrAppendBounded(path, fileName, sizeof(path));
  } else {
    StrCopyBounded(path, fileName, sizeof(path));
  }
  DiskFile file;
  if (!file.Open(path)) return;
  int64 at = FindCatalog(file);
  if (at < 0) return;
  char* buffer = static_cast<char*>(MemAlloc(kMaxSize + 1024));
  if (!buffer) return;
  file.Seek(at, kSeekSet);
  int32 n = file.Read(buffer, kMaxSize);
  buffer[n > 0 ? n : 0] = 0;
  length = Unescape(buffer);
  text = buffer;
}

void MessageCatalog::Free() {
  MemFree(text);
  text = nullptr;
  length = 0;
}

void MessageCatalog::MakeKey(const char* source, const char* context, char kind, char key[9]) {
  uint32 crc = Crc32Update(0xFFFFFFFFu, &kind, 1);
  if (context) crc = Crc32Update(crc, context, StrLength(context));
  crc = Crc32Update(crc, source, StrLength(source));
  FormatText(key, 9, "%08x", ~crc);
}

void MessageCatalog::Translate(const char* source, char* out, const char* context, char kind) {
  const char* found = nullptr;
  if (text) {
    char key[9];
    MakeKey(source, context, kind, key);
    // Lines are separated by one or more form feeds.
    for (const char* line = text; *line;) {
      while (*line == kFormFeed) line++;
      if (memcmp(line, key, 8) == 0 && line[8] == '=' && line[9] == '"') {
        found = line + 10;
        break;
      }
      while (*line && *line != kFormFeed) line++;
    }
  }
  if (!found) {
    if (out != source) StrCopy(out, source);
    return;
  }
  // Up to and including the next form feed, never more than 255 characters,
  // then cut at the last double quote (a line without one keeps its feed).
  int n = 0;
  while (n < kMaxEntry && found[n]) {
    out[n] = found[n];
    if (found[n++] == kFormFeed) break;
  }
  out[n] = 0;
  if (char* quote = StrFindLast(out, '"')) *quote = 0;
}

bool MessageCatalog::GetDialogScale(const char* dialogName, int* xPercent, int* yPercent) {
  char scale[kTextSize];
  Translate("", scale, dialogName, '$');
  *xPercent = *yPercent = 100;
  if (const char* star = StrFind(scale, '*')) {
    *xPercent = StrToInt(scale);
    *yPercent = StrToInt(star + 1);
  }
  return *xPercent != 100 || *yPercent != 100;
}

void MessageCatalog::DetectDirection() {
  if (HasDialogResource("RTL")) {
    rightToLeft = true;
    return;
  }
  char direction[kTextSize];
  Translate("LTR", direction, "LTR", '$');
  rightToLeft = StringsEqual(direction, "RTL") == 0;
}
