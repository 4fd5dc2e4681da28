// PE32 layout, as far as the builder touches it:
//
//   0x3C            u32 offset of "PE\0\0"
//   pe + 4          COFF header (20 bytes): machine, section count, ...,
//                   optional header size, characteristics
//   pe + 24         optional header: ... +56 SizeOfImage, +60 SizeOfHeaders,
//                   +64 CheckSum, +92 NumberOfRvaAndSizes, +96 directories
//   opt + optSize   section table, 40 bytes a section
//
// The resource section is a tree of three levels (type, name, language) of
// directories (16 bytes, then 8-byte entries; bit 31 of an entry's name
// marks a counted UTF-16 name, bit 31 of its target a subdirectory) ending
// in 16-byte data entries that hold the data's RVA and size.
#include "pack/pe_module.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <tuple>

namespace {

constexpr uint16 kMachineI386 = 0x014C;
constexpr uint16 kMagicPe32 = 0x010B;
constexpr uint16 kMagicPe32Plus = 0x020B;
constexpr uint16 kCharExecutable = 0x0002;
constexpr uint16 kCharDll = 0x2000;
constexpr uint32 kSectionInitializedData = 0x00000040;

// Byte offsets of PE32 optional-header fields, counted from the start of the optional header.
constexpr size_t kOptSizeOfInitData = 8;
constexpr size_t kOptSectionAlignment = 32;
constexpr size_t kOptFileAlignment = 36;
constexpr size_t kOptSizeOfImage = 56;
constexpr size_t kOptSizeOfHeaders = 60;
constexpr size_t kOptCheckSum = 64;
constexpr size_t kOptDirCount = 92;
constexpr size_t kOptDirs = 96;
constexpr size_t kSectionHeaderSize = 40;

// Indices into the optional header's data directory array.
enum DataDir : uint32 { kDirResource = 2, kDirSecurity = 4, kDirBaseReloc = 5 };

constexpr uint32 kTypeIcon = 3;
constexpr uint32 kTypeGroupIcon = 14;
constexpr uint32 kTypeVersion = 16;
constexpr uint32 kTypeManifest = 24;
// The icon group id that marks a module as the installer module.
constexpr uint32 kModuleIconGroup = 100;

// More resources than a module of ours could hold: a corrupt or hostile tree.
constexpr size_t kMaxResources = 4096;

// Little-endian reads; callers check bounds before reading.
uint16 Get16(const uint8* p) { return uint16(p[0] | p[1] << 8); }
uint32 Get32(const uint8* p) { return uint32(p[0]) | uint32(p[1]) << 8 | uint32(p[2]) << 16 | uint32(p[3]) << 24; }
void Put16(uint8* p, uint32 v) {
  p[0] = uint8(v);
  p[1] = uint8(v >> 8);
}
void Put32(uint8* p, uint32 v) {
  for (int i = 0; i < 4; i++) p[i] = uint8(v >> (8 * i));
}
// `a` must be a power of two; the result wraps at 32 bits.
uint32 AlignUp(uint32 v, uint32 a) { return (v + a - 1) & ~(a - 1); }
bool PowerOfTwo(uint32 v) { return v != 0 && (v & (v - 1)) == 0; }

struct Section {
  // The file offset of this section's 40-byte table entry, so the output's copy of the entry can
  // be rewritten in place.
  size_t headerOffset;
  char name[9];
  uint32 virtualSize, virtualAddress, rawSize, rawOffset, characteristics;
  // The section's span in memory, taken as the larger of its virtual and raw sizes; the overlap
  // checks and the next-section addresses are based on it.
  uint32 Extent() const { return std::max(virtualSize, rawSize); }
};

struct PeLayout {
  size_t pe = 0, opt = 0;
  uint32 sectionAlignment = 0, fileAlignment = 0, dirCount = 0;
  std::vector<Section> sections;
};

// A resource type or name: a number or a UTF-16 string.
struct ResKey {
  bool isName = false;
  uint32 id = 0;
  std::u16string name;
};

// Named entries come first, in case-insensitive order, then numbers in
// ascending order: the order the system's lookup expects.
struct ResKeyLess {
  // Only ASCII letters are folded.
  static char16_t Upper(char16_t c) { return c >= u'a' && c <= u'z' ? char16_t(c - 32) : c; }
  bool operator()(const ResKey& a, const ResKey& b) const {
    // Named keys sort before numeric ones.
    if (a.isName != b.isName) return a.isName;
    if (!a.isName) return a.id < b.id;
    return std::lexicographical_compare(a.name.begin(), a.name.end(), b.name.begin(), b.name.end(),
                                        [](char16_t x, char16_t y) { return Upper(x) < Upper(y); });
  }
};

struct ResData {
  uint32 codePage = 0;
  std::vector<uint8> bytes;
};

// type -> name -> language -> data
using ResTree = std::map<ResKey, std::map<ResKey, std::map<uint16, ResData>, ResKeyLess>, ResKeyLess>;

// Validates and reads a module held by reference, so the vector must outlive the Parser. Headers
// fills the PeLayout that MapRva and Resources use. Resources sets base_ and limit_ for Directory.
// Bounds checks compare against the remaining size rather than adding to offsets, which keeps
// 32-bit values from overflowing.
class Parser {
 public:
  Parser(const std::vector<uint8>& f, std::string* e) : file(f), error(e) {}

  // Records the reason and returns false, so callers can write `return Fail(...)`.
  bool Fail(const std::string& why) {
    *error = why;
    return false;
  }

  bool Headers(PeLayout* L) {
    // At least 0x40 bytes are needed so the u32 at 0x3C can be read.
    if (file.size() < 0x40 || file[0] != 'M' || file[1] != 'Z') return Fail("no DOS header (\"MZ\")");
    const uint32 pe = Get32(&file[0x3C]);
    // Four bytes of signature plus the 20-byte COFF header must fit.
    if (pe < 0x40 || pe > file.size() || file.size() - pe < 24 || memcmp(&file[pe], "PE\0\0", 4) != 0) {
      return Fail("no PE signature");
    }
    const uint8* coff = &file[pe + 4];
    if (Get16(coff) != kMachineI386) return Fail("not an i386 program");
    const uint16 count = Get16(coff + 2);
    const uint16 optSize = Get16(coff + 16);
    const uint16 chars = Get16(coff + 18);
    if (!(chars & kCharExecutable) || (chars & kCharDll)) return Fail("not a program (a library or an object file)");
    const size_t opt = pe + 24;
    // An optional header shorter than 96 bytes has no directory array. The second test requires
    // the whole optional header to lie in the file.
    if (optSize < kOptDirs || file.size() - opt < optSize) return Fail("optional header cut short");
    const uint16 magic = Get16(&file[opt]);
    if (magic == kMagicPe32Plus) return Fail("a 64-bit (PE32+) program; the module is 32-bit");
    if (magic != kMagicPe32) return Fail("unknown optional header");
    L->pe = pe;
    L->opt = opt;
    L->sectionAlignment = Get32(&file[opt + kOptSectionAlignment]);
    L->fileAlignment = Get32(&file[opt + kOptFileAlignment]);
    // The file alignment must be a power of two from 512 to 65536. The section alignment must be a
    // power of two no smaller than it.
    if (!PowerOfTwo(L->fileAlignment) || L->fileAlignment < 512 || L->fileAlignment > 65536 ||
        !PowerOfTwo(L->sectionAlignment) || L->sectionAlignment < L->fileAlignment) {
      return Fail("bad section or file alignment");
    }
    L->dirCount = Get32(&file[opt + kOptDirCount]);
    // The directory array must reach the base-relocation entry (index 5), have at most 16 entries,
    // and fit in the optional header.
    if (L->dirCount <= kDirBaseReloc || L->dirCount > 16 || kOptDirs + 8 * L->dirCount > optSize) {
      return Fail("bad data directory count");
    }
    if (count == 0 || count > 96) return Fail("bad section count");
    const size_t table = opt + optSize;
    const uint32 headersSize = Get32(&file[opt + kOptSizeOfHeaders]);
    // The section table must lie inside both SizeOfHeaders and the file.
    if (table + count * kSectionHeaderSize > std::min<size_t>(headersSize, file.size())) {
      return Fail("section table outside the headers");
    }
    for (uint16 i = 0; i < count; i++) {
      const uint8* h = &file[table + i * kSectionHeaderSize];
      Section s;
      s.headerOffset = table + i * kSectionHeaderSize;
      memcpy(s.name, h, 8);
      s.name[8] = 0;
      s.virtualSize = Get32(h + 8);
      s.virtualAddress = Get32(h + 12);
      s.rawSize = Get32(h + 16);
      s.rawOffset = Get32(h + 20);
      s.characteristics = Get32(h + 36);
      if (s.rawSize != 0 && (s.rawOffset > file.size() || file.size() - s.rawOffset < s.rawSize)) {
        return Fail(std::string("section ") + s.name + " lies beyond the end of the file");
      }
      // Virtual addresses must strictly ascend, with each section starting at or after the
      // previous section's Extent.
      if (!L->sections.empty() && s.virtualAddress < L->sections.back().virtualAddress + L->sections.back().Extent()) {
        return Fail("sections overlap or are out of order");
      }
      L->sections.push_back(s);
    }
    return true;
  }

  // The file offset of `size` bytes at `rva`, inside one section's raw data.
  bool MapRva(const PeLayout& L, uint32 rva, uint32 size, size_t* offset) const {
    for (const Section& s : L.sections) {
      // Only raw bytes count: a range reaching into a section's virtual-only tail is not mapped.
      // With VA 0x3000, raw size 0x200 at file offset 0x600, rva 0x3010 and size 0x20 map to
      // offset 0x610.
      if (rva >= s.virtualAddress && rva - s.virtualAddress < s.rawSize && s.rawSize - (rva - s.virtualAddress) >= size) {
        *offset = s.rawOffset + (rva - s.virtualAddress);
        return true;
      }
    }
    return false;
  }

  // The resource tree; `base`/`limit` bound the section's raw bytes.
  bool Resources(const PeLayout& L, size_t base, size_t limit, ResTree* tree) {
    // All offsets inside the resource tree are relative to `base`, and limit_ - base_ is the
    // section's raw size.
    base_ = base;
    limit_ = limit;
    std::vector<std::pair<ResKey, uint32>> types;
    if (!Directory(0, &types)) return false;
    size_t total = 0;
    for (auto& [type, typeDir] : types) {
      // Bit 31 of a target marks a subdirectory; type and name entries must have it.
      if (!(typeDir & 0x80000000u)) return Fail("resource type without a directory");
      std::vector<std::pair<ResKey, uint32>> names;
      if (!Directory(typeDir & 0x7FFFFFFF, &names)) return false;
      for (auto& [name, nameDir] : names) {
        if (!(nameDir & 0x80000000u)) return Fail("resource name without a directory");
        std::vector<std::pair<ResKey, uint32>> langs;
        if (!Directory(nameDir & 0x7FFFFFFF, &langs)) return false;
        for (auto& [lang, entry] : langs) {
          // Languages are keyed by uint16 in ResTree, so they must be numeric ids of 16 bits at
          // most.
          if ((entry & 0x80000000u) || lang.isName || lang.id > 0xFFFF) return Fail("resource tree deeper than three levels");
          // This caps the number of data entries in the whole tree.
          if (++total > kMaxResources) return Fail("too many resources");
          // The data entry's 16 bytes must lie inside the section.
          if (entry > limit_ - base_ || limit_ - base_ - entry < 16) return Fail("resource data entry outside the section");
          const uint8* d = &file[base_ + entry];
          size_t at = 0;
          if (!MapRva(L, Get32(d), Get32(d + 4), &at)) return Fail("resource data outside the file");
          // A repeated type/name/language replaces the data read earlier.
          ResData& data = (*tree)[type][name][uint16(lang.id)];
          data.codePage = Get32(d + 8);
          data.bytes.assign(file.begin() + at, file.begin() + at + Get32(d + 4));
        }
      }
    }
    return true;
  }

 private:
  // A directory is a 16-byte header whose last two u16 fields count the named and the numeric
  // entries, followed by that many 8-byte entries.
  bool Directory(uint32 offset, std::vector<std::pair<ResKey, uint32>>* out) {
    if (offset > limit_ - base_ || limit_ - base_ - offset < 16) return Fail("resource directory outside the section");
    const uint8* d = &file[base_ + offset];
    const size_t n = size_t(Get16(d + 12)) + Get16(d + 14);
    // Dividing instead of multiplying keeps a large count from overflowing the check.
    if ((limit_ - base_ - offset - 16) / 8 < n) return Fail("resource directory entries outside the section");
    for (size_t i = 0; i < n; i++) {
      const uint8* e = d + 16 + 8 * i;
      ResKey key;
      const uint32 name = Get32(e);
      if (name & 0x80000000u) {
        const uint32 at = name & 0x7FFFFFFF;
        if (at > limit_ - base_ || limit_ - base_ - at < 2) return Fail("resource name outside the section");
        // A name is a u16 count followed by that many UTF-16LE units.
        const uint16 len = Get16(&file[base_ + at]);
        if ((limit_ - base_ - at - 2) / 2 < len) return Fail("resource name outside the section");
        key.isName = true;
        for (uint16 k = 0; k < len; k++) key.name.push_back(char16_t(Get16(&file[base_ + at + 2 + 2 * k])));
      } else {
        key.id = name;
      }
      // The target is kept raw; callers test bit 31.
      out->emplace_back(key, Get32(e + 4));
    }
    return true;
  }

  const std::vector<uint8>& file;
  std::string* error;
  size_t base_ = 0, limit_ = 0;
};

// The section's bytes for a resource tree whose section starts at `rva`:
// directories level by level, then names, then data entries, then data.
std::vector<uint8> BuildResourceSection(const ResTree& tree, uint32 rva) {
  // Sizes first: directory offsets, then string and data offsets.
  size_t dirBytes = 16 + 8 * tree.size();
  // The directory bytes are summed first so later regions can be placed after them. One type with
  // one name and one language gives 24 + 24 + 24 = 72 bytes.
  for (const auto& [type, names] : tree) {
    dirBytes += 16 + 8 * names.size();
    for (const auto& [name, langs] : names) dirBytes += 16 + 8 * langs.size();
  }
  // The buffer starts zeroed, so header fields never written (characteristics, time, version) stay
  // zero.
  std::vector<uint8> out(dirBytes);
  std::vector<uint8> strings;
  std::vector<uint8> entries;
  std::vector<uint8> blobs;
  // Strings, data entries and data are placed only after all directories, so their final offsets
  // are known last. These lists record the places to patch at the end.
  std::vector<std::pair<size_t, size_t>> entryFixups;  // data entry offset in `entries`, blob offset
  std::vector<std::pair<size_t, size_t>> nameFixups;   // directory entry offset in `out`, string offset
  std::vector<std::pair<size_t, size_t>> entryLinks;   // directory entry offset, data entry offset

  size_t next = 0;
  // Only the named and numeric entry counts are set in a directory header.
  auto header = [&](size_t at, size_t named, size_t ids) {
    Put16(&out[at + 12], uint32(named));
    Put16(&out[at + 14], uint32(ids));
  };
  // A numeric key is written directly. A named key gets its string appended, and its entry is
  // patched later with bit 31 and the string's offset.
  auto keyEntry = [&](size_t at, const ResKey& key) {
    if (!key.isName) {
      Put32(&out[at], key.id);
      return;
    }
    nameFixups.emplace_back(at, strings.size());
    strings.push_back(uint8(key.name.size()));
    strings.push_back(uint8(key.name.size() >> 8));
    for (char16_t c : key.name) {
      strings.push_back(uint8(c));
      strings.push_back(uint8(c >> 8));
    }
  };
  // This counts named keys; ResKeyLess puts them first, so counts and entry order agree.
  auto counts = [](const auto& m) {
    size_t named = 0;
    for (const auto& kv : m) named += kv.first.isName;
    return std::make_pair(named, m.size() - named);
  };
  // Breadth first: the root, every type's directory, every name's directory.
  const size_t root = next;
  next += 16 + 8 * tree.size();
  {
    auto [named, ids] = counts(tree);
    header(root, named, ids);
  }
  std::vector<size_t> typeDirs;
  size_t i = 0;
  for (const auto& [type, names] : tree) {
    keyEntry(root + 16 + 8 * i, type);
    // Bit 31 marks a subdirectory; its offset is relative to the section start.
    Put32(&out[root + 16 + 8 * i + 4], uint32(next) | 0x80000000u);
    // The first pass records each type directory's offset so the second pass can fill its entries.
    typeDirs.push_back(next);
    auto [named, ids] = counts(names);
    header(next, named, ids);
    next += 16 + 8 * names.size();
    i++;
  }
  i = 0;
  for (const auto& [type, names] : tree) {
    size_t j = 0;
    for (const auto& [name, langs] : names) {
      const size_t at = typeDirs[i] + 16 + 8 * j;
      keyEntry(at, name);
      Put32(&out[at + 4], uint32(next) | 0x80000000u);
      // Language directories hold only numeric entries.
      header(next, 0, langs.size());
      size_t k = 0;
      for (const auto& [lang, data] : langs) {
        const size_t e = next + 16 + 8 * k;
        Put32(&out[e], lang);
        entryLinks.emplace_back(e, entries.size());
        entries.resize(entries.size() + 16);
        // Data entry layout: RVA (patched later), size, code page, then four reserved zero bytes.
        Put32(&entries[entries.size() - 12], uint32(data.bytes.size()));
        Put32(&entries[entries.size() - 8], data.codePage);
        entryFixups.emplace_back(entries.size() - 16, blobs.size());
        blobs.insert(blobs.end(), data.bytes.begin(), data.bytes.end());
        // Each data block is padded so the next one starts on an 8-byte boundary.
        blobs.resize(AlignUp(uint32(blobs.size()), 8));
        k++;
      }
      next += 16 + 8 * langs.size();
      j++;
    }
    i++;
  }
  const size_t stringsAt = out.size();
  for (auto [at, s] : nameFixups) Put32(&out[at], uint32(stringsAt + s) | 0x80000000u);
  out.insert(out.end(), strings.begin(), strings.end());
  // The strings are padded to 8 bytes before the data entries start.
  out.resize(AlignUp(uint32(out.size()), 8));
  const size_t entriesAt = out.size();
  // A data entry link has no bit 31, which marks it as a leaf.
  for (auto [at, e] : entryLinks) Put32(&out[at + 4], uint32(entriesAt + e));
  out.insert(out.end(), entries.begin(), entries.end());
  const size_t blobsAt = out.size();
  // Data entries hold RVAs, not section offsets, so the section's rva is added.
  for (auto [e, b] : entryFixups) Put32(&out[entriesAt + e], rva + uint32(blobsAt + b));
  out.insert(out.end(), blobs.begin(), blobs.end());
  return out;
}

// .ico: ICONDIR (reserved 0, type 1, count), then 16-byte entries (width,
// height, colours, reserved, planes, bit count, size, offset). The group
// resource keeps the first 12 bytes of each entry and replaces the offset
// by a 16-bit resource id.
bool IconResources(const std::vector<uint8>& ico, ResTree* tree, uint16 lang, const ResKey& group,
                   std::string* error) {
  auto fail = [&](const std::string& why) {
    *error = "not an icon file (.ico): " + why;
    return false;
  };
  // The reserved word must be 0 and the type must be 1; type 2 is reported as a cursor.
  if (ico.size() < 6 || Get16(&ico[0]) != 0) return fail("no icon header");
  if (Get16(&ico[2]) != 1) return fail(Get16(&ico[2]) == 2 ? "a cursor" : "no icon header");
  const uint16 count = Get16(&ico[4]);
  if (count == 0) return fail("no images");
  // Dividing keeps a large count from overflowing the check.
  if ((ico.size() - 6) / 16 < count) return fail("the image list is cut short");
  // A group holds a 6-byte header and 14-byte entries; its reserved first word stays 0.
  std::vector<uint8> groupData(6 + 14 * size_t(count));
  Put16(&groupData[2], 1);
  Put16(&groupData[4], count);
  for (uint16 i = 0; i < count; i++) {
    const uint8* e = &ico[6 + 16 * i];
    const uint32 size = Get32(e + 8), at = Get32(e + 12);
    // At least 40 bytes per image keeps the signature and bitmap-header reads below inside the
    // image.
    if (size < 40 || at > ico.size() || ico.size() - at < size) return fail("image " + std::to_string(i + 1) + " lies outside the file");
    const uint8* image = &ico[at];
    const bool png = memcmp(image, "\x89PNG", 4) == 0;
    // A bitmap image begins with a 40-byte header whose first field is its own size.
    if (!png && Get32(image) != 40) return fail("image " + std::to_string(i + 1) + " is neither a bitmap nor PNG");
    uint8* g = &groupData[6 + 14 * i];
    // This copies width through size (12 bytes); bytes 12..13 then get the resource id in place of
    // the 32-bit file offset.
    memcpy(g, e, 12);
    // Some tools leave planes and bit count at 0; the system picks images
    // by them, so take them from the bitmap header.
    if (!png && Get16(e + 6) == 0) Put16(g + 6, Get16(image + 14));
    // A planes value of 0 becomes 1.
    if (!png && Get16(e + 4) == 0) Put16(g + 4, 1);
    // Icons get ids 1..count in file order, and the group entries refer to them by these ids.
    const uint16 id = uint16(i + 1);
    Put16(g + 12, id);
    ResKey key;
    key.id = id;
    ResKey iconType;
    iconType.id = kTypeIcon;
    (*tree)[iconType][key][lang].bytes.assign(image, image + size);
  }
  ResKey groupType;
  groupType.id = kTypeGroupIcon;
  (*tree)[groupType][group][lang].bytes = std::move(groupData);
  return true;
}

// Version numbers "a.b.c.d" (missing parts 0, text after the numbers
// ignored) as the two 32-bit halves of the fixed part.
void ParseVersionNumbers(const std::string& text, uint32* ms, uint32* ls) {
  // Each part must start with a digit. "1.2.3-beta" gives parts 1, 2, 3, 0, so ms = 0x00010002 and
  // ls = 0x00030000.
  uint32 parts[4] = {};
  size_t p = 0;
  for (int i = 0; i < 4 && p < text.size() && text[p] >= '0' && text[p] <= '9'; i++) {
    uint32 v = 0;
    while (p < text.size() && text[p] >= '0' && text[p] <= '9') v = std::min<uint32>(v * 10 + uint32(text[p++] - '0'), 65535);
    // The digit loop above saturates each part at 65535.
    parts[i] = v;
    if (p < text.size() && text[p] == '.') p++;
    else break;
  }
  *ms = parts[0] << 16 | parts[1];
  *ls = parts[2] << 16 | parts[3];
}

// A lenient decoder: the lead byte alone decides how many continuation bytes follow, and a
// sequence cut short by the end keeps the bits read so far.
std::u16string Utf16(const std::string& utf8) {
  std::u16string out;
  for (size_t i = 0; i < utf8.size();) {
    uint32 c = uint8(utf8[i]);
    int n = c < 0x80 ? 0 : c < 0xE0 ? 1 : c < 0xF0 ? 2 : 3;
    // The mask keeps the lead byte's payload. For C3 A9, n = 1, the mask 0x1F leaves 0x03, and
    // (0x03 << 6) | 0x29 = 0xE9.
    c &= n == 0 ? 0x7F : 0x3F >> n;
    i++;
    for (int k = 0; k < n && i < utf8.size(); k++) c = c << 6 | (uint8(utf8[i++]) & 0x3F);
    if (c >= 0x10000) {
      c -= 0x10000;
      out.push_back(char16_t(0xD800 + (c >> 10)));
      out.push_back(char16_t(0xDC00 + (c & 0x3FF)));
    } else {
      out.push_back(char16_t(c));
    }
  }
  return out;
}

// One node of the version resource: length, value length, type (1 text,
// 0 binary), key, padding to 4, value, padding, children.
class VersionNode {
 public:
  static std::vector<uint8> Make(const std::u16string& key, const std::vector<uint8>& value, uint16 valueLength,
                                 bool text, const std::vector<uint8>& children) {
    // The first 6 bytes are the header: total length, value length, type.
    std::vector<uint8> n(6);
    // For text values the value length counts UTF-16 units including the terminator; for binary
    // values it counts bytes.
    Put16(&n[2], valueLength);
    Put16(&n[4], text ? 1 : 0);
    for (char16_t c : key) {
      n.push_back(uint8(c));
      n.push_back(uint8(c >> 8));
    }
    n.push_back(0);
    n.push_back(0);
    n.resize(AlignUp(uint32(n.size()), 4));
    n.insert(n.end(), value.begin(), value.end());
    if (!children.empty()) {
      n.resize(AlignUp(uint32(n.size()), 4));
      n.insert(n.end(), children.begin(), children.end());
    }
    // The length covers the header through the last child, not the trailing padding. Key "A" with
    // no value or children gives length 10, returned padded to 12.
    Put16(&n[0], uint32(n.size()));
    n.resize(AlignUp(uint32(n.size()), 4));  // padding between siblings, not counted
    return n;
  }
};

std::vector<uint8> VersionResource(const std::vector<std::pair<std::string, std::string>>& strings, uint16 lang) {
  uint32 fileMs = 0, fileLs = 0, productMs = 0, productLs = 0;
  std::vector<uint8> table;
  for (const auto& [key, value] : strings) {
    // An exact, case-sensitive key match also fills the fixed part's version numbers.
    if (key == "FileVersion") ParseVersionNumbers(value, &fileMs, &fileLs);
    if (key == "ProductVersion") ParseVersionNumbers(value, &productMs, &productLs);
    const std::u16string v = Utf16(value);
    std::vector<uint8> bytes;
    for (char16_t c : v) {
      bytes.push_back(uint8(c));
      bytes.push_back(uint8(c >> 8));
    }
    bytes.push_back(0);
    bytes.push_back(0);
    const std::vector<uint8> node = VersionNode::Make(Utf16(key), bytes, uint16(v.size() + 1), true, {});
    table.insert(table.end(), node.begin(), node.end());
  }
  char langKey[9];
  // The string table key is the language in hex followed by code page 04b0 (1200): language 0x0409
  // gives "040904b0".
  std::snprintf(langKey, sizeof langKey, "%04x04b0", lang);  // UTF-16 strings
  const std::vector<uint8> stringTable = VersionNode::Make(Utf16(langKey), {}, 0, true, table);
  const std::vector<uint8> stringInfo = VersionNode::Make(u"StringFileInfo", {}, 0, true, stringTable);
  std::vector<uint8> translation(4);
  Put16(&translation[0], lang);
  // 1200 matches the 04b0 in the string table key.
  Put16(&translation[2], 1200);
  const std::vector<uint8> var = VersionNode::Make(u"Translation", translation, 4, false, {});
  const std::vector<uint8> varInfo = VersionNode::Make(u"VarFileInfo", {}, 0, true, var);

  // The fixed part: signature, structure version, file and product versions, flags mask, flags
  // (0), OS, type, and zero subtype and date.
  std::vector<uint8> fixed(52);
  Put32(&fixed[0], 0xFEEF04BD);
  Put32(&fixed[4], 0x00010000);
  Put32(&fixed[8], fileMs);
  Put32(&fixed[12], fileLs);
  Put32(&fixed[16], productMs);
  Put32(&fixed[20], productLs);
  Put32(&fixed[24], 0x3F);        // flags mask
  Put32(&fixed[32], 0x00040004);  // NT, 32-bit Windows
  Put32(&fixed[36], 1);           // an application
  std::vector<uint8> children = stringInfo;
  children.insert(children.end(), varInfo.begin(), varInfo.end());
  return VersionNode::Make(u"VS_VERSION_INFO", fixed, 52, false, children);
}

}  // namespace

bool NormalizeVersionKey(const std::string& key, std::string* canonical) {
  static const char* const kKeys[] = {"ProductName",    "FileDescription", "CompanyName",  "LegalCopyright",
                                      "ProductVersion", "FileVersion",     "InternalName", "OriginalFilename",
                                      "Comments",       "LegalTrademarks"};
  for (const char* k : kKeys) {
    // Case is folded by setting bit 5 on both characters before comparing.
    if (key.size() == strlen(k) && std::equal(key.begin(), key.end(), k, [](char a, char b) {
          return (a | 0x20) == (b | 0x20);
        })) {
      *canonical = k;
      return true;
    }
  }
  return false;
}

// Checks only the signatures, unlike Parser::Headers.
bool LooksLikePe(const std::vector<uint8>& file) {
  if (file.size() < 0x40 || file[0] != 'M' || file[1] != 'Z') return false;
  const uint32 pe = Get32(&file[0x3C]);
  return pe <= file.size() && file.size() - pe >= 4 && memcmp(&file[pe], "PE\0\0", 4) == 0;
}

size_t PeChecksumOffset(const std::vector<uint8>& module) {
  std::string error;
  Parser parser(module, &error);
  PeLayout L;
  // Returns 0 when the headers fail validation; a valid offset is always at least 0x40 + 24 + 64.
  return parser.Headers(&L) ? L.opt + kOptCheckSum : 0;
}

bool CustomizeWindowsModule(const std::vector<uint8>& module, const ModuleCustomization& custom,
                            std::vector<uint8>* out, std::string* error) {
  Parser parser(module, error);
  PeLayout L;
  if (!parser.Headers(&L)) return false;
  // Headers guarantees that directories up to dirCount lie inside the optional header.
  auto dir = [&](uint32 i, uint32* rva, uint32* size) {
    *rva = Get32(&module[L.opt + kOptDirs + 8 * i]);
    *size = Get32(&module[L.opt + kOptDirs + 8 * i + 4]);
  };
  uint32 rva = 0, size = 0;
  dir(kDirSecurity, &rva, &size);
  // A module with any certificate directory is refused.
  if (rva != 0 || size != 0) return parser.Fail("the module is signed; sign the finished installer instead");
  dir(kDirResource, &rva, &size);
  if (rva == 0 || size == 0) return parser.Fail("no resources");
  size_t r = 0;
  while (r < L.sections.size() && L.sections[r].virtualAddress != rva) r++;
  // The resource directory must start exactly at a section's virtual address.
  if (r == L.sections.size()) return parser.Fail("the resources do not begin a section");
  Section& rs = L.sections[r];
  if (rs.rawSize == 0 || size > rs.rawSize) return parser.Fail("the resource section is cut short");

  // What may follow the resources: base relocations only.
  uint32 relocRva = 0, relocSize = 0;
  dir(kDirBaseReloc, &relocRva, &relocSize);
  // Every section after the resources will be shifted, so each one must hold the whole relocation
  // block in its raw data. Its raw data must also come after the resources in the file.
  for (size_t i = r + 1; i < L.sections.size(); i++) {
    const Section& s = L.sections[i];
    const bool isRelocs = relocSize != 0 && relocRva >= s.virtualAddress && relocRva - s.virtualAddress < s.Extent() &&
                          s.rawSize - std::min(s.rawSize, relocRva - s.virtualAddress) >= relocSize;
    if (!isRelocs) return parser.Fail(std::string("section ") + s.name + " follows the resources and cannot move");
    if (s.rawSize != 0 && s.rawOffset < rs.rawOffset + rs.rawSize) return parser.Fail("sections out of order in the file");
  }
  // Sections before the resources are copied unchanged, so their raw data must end before the
  // resources start.
  for (size_t i = 0; i < r; i++) {
    const Section& s = L.sections[i];
    if (s.rawSize != 0 && s.rawOffset + s.rawSize > rs.rawOffset) return parser.Fail("sections out of order in the file");
  }
  // Other directories keep their RVAs, so they must point below the resource section.
  for (uint32 i = 0; i < L.dirCount; i++) {
    uint32 drva = 0, dsize = 0;
    dir(i, &drva, &dsize);
    if (i == kDirResource || i == kDirBaseReloc || i == kDirSecurity || drva == 0) continue;
    if (drva >= rs.virtualAddress) return parser.Fail("data directory " + std::to_string(i) + " lies in a section that moves");
  }

  ResTree tree;
  if (!parser.Resources(L, rs.rawOffset, size_t(rs.rawOffset) + rs.rawSize, &tree)) return false;
  ResKey groupType;
  groupType.id = kTypeGroupIcon;
  ResKey ourGroup;
  ourGroup.id = kModuleIconGroup;
  auto groups = tree.find(groupType);
  // The count check comes first so the operator[] calls only reach an existing group.
  if (groups == tree.end() || groups->second.count(ourGroup) == 0 || groups->second[ourGroup].empty()) {
    return parser.Fail("no icon group 100: not the installer module");
  }
  // The lowest language id of group 100 is used for all new resources.
  const uint16 lang = groups->second[ourGroup].begin()->first;

  // A new icon drops every existing icon and icon group, not only group 100.
  if (!custom.icon.empty()) {
    ResKey iconType;
    iconType.id = kTypeIcon;
    tree.erase(iconType);
    tree.erase(groupType);
    if (!IconResources(custom.icon, &tree, lang, ourGroup, error)) return false;
  }
  if (!custom.versionStrings.empty()) {
    ResKey versionType, one;
    versionType.id = kTypeVersion;
    one.id = 1;
    tree.erase(versionType);
    tree[versionType][one][lang].bytes = VersionResource(custom.versionStrings, lang);
  }
  if (!custom.manifest.empty()) {
    ResKey manifestType, one;
    manifestType.id = kTypeManifest;
    one.id = 1;
    uint16 manifestLang = lang;
    auto& names = tree[manifestType];
    // The manifest keeps the language of any existing manifest 1.
    if (names.count(one) && !names[one].empty()) manifestLang = names[one].begin()->first;
    names.erase(one);
    names[one][manifestLang].bytes = custom.manifest;
  }

  // The section is built for its unchanged virtual address.
  const std::vector<uint8> section = BuildResourceSection(tree, rs.virtualAddress);
  // The raw size is rounded to the file alignment, so rawDelta may be negative. Old raw 0x1000, a
  // new section of 0x1234 bytes and alignment 0x200 give newRaw 0x1400 and rawDelta 0x400.
  const uint32 newRaw = AlignUp(uint32(section.size()), L.fileAlignment);
  const int64 rawDelta = int64(newRaw) - rs.rawSize;
  const uint32 oldNextVa = AlignUp(rs.virtualAddress + rs.Extent(), L.sectionAlignment);
  const uint32 newNextVa = AlignUp(rs.virtualAddress + uint32(section.size()), L.sectionAlignment);
  // With section alignment 0x1000, VA 0x5000 and old extent 0x1000, the old next address is
  // 0x6000. A new size of 0x1234 gives 0x7000, so vaDelta is 0x1000.
  const int64 vaDelta = int64(newNextVa) - oldNextVa;

  // Headers and every section before the resources as they are, then the
  // new resources, then the relocations and any trailing bytes moved.
  out->assign(module.begin(), module.begin() + rs.rawOffset);
  out->insert(out->end(), section.begin(), section.end());
  // The section is zero-padded to its aligned raw size.
  out->resize(size_t(rs.rawOffset) + newRaw);
  // Everything after the old raw data, relocations and trailing bytes included, follows unchanged.
  out->insert(out->end(), module.begin() + rs.rawOffset + rs.rawSize, module.end());
  uint8* o = out->data();

  // VirtualSize becomes the exact section size and SizeOfRawData the aligned one.
  Put32(o + rs.headerOffset + 8, uint32(section.size()));
  Put32(o + rs.headerOffset + 16, newRaw);
  uint32 imageEnd = 0;
  for (size_t i = 0; i < L.sections.size(); i++) {
    Section& s = L.sections[i];
    // Only sections after the resources move: their virtual addresses shift by vaDelta and their
    // file offsets by rawDelta.
    if (i > r) {
      s.virtualAddress = uint32(s.virtualAddress + vaDelta);
      Put32(o + s.headerOffset + 12, s.virtualAddress);
      if (s.rawSize != 0) Put32(o + s.headerOffset + 20, uint32(s.rawOffset + rawDelta));
    }
    // L.sections[r] still holds the old sizes, so the resource section's new size is used here.
    const uint32 vs = i == r ? uint32(section.size()) : s.Extent();
    // SizeOfImage becomes the highest section end, aligned to the section alignment.
    imageEnd = std::max(imageEnd, AlignUp(s.virtualAddress + vs, L.sectionAlignment));
  }
  Put32(o + L.opt + kOptSizeOfImage, imageEnd);
  // SizeOfInitializedData follows the resource section's raw size change only when that section is
  // marked as initialized data.
  if (rs.characteristics & kSectionInitializedData) {
    Put32(o + L.opt + kOptSizeOfInitData, uint32(Get32(o + L.opt + kOptSizeOfInitData) + rawDelta));
  }
  // The resource directory keeps its RVA; only its size changes.
  Put32(o + L.opt + kOptDirs + 8 * kDirResource + 4, uint32(section.size()));
  // Only the relocation directory's RVA moves; the relocation data itself is left as it was.
  if (relocSize != 0) Put32(o + L.opt + kOptDirs + 8 * kDirBaseReloc, uint32(relocRva + vaDelta));
  PeChecksum sum(L.opt + kOptCheckSum);
  sum.Add(out->data(), out->size());
  Put32(o + L.opt + kOptCheckSum, sum.Finish());
  return true;
}

// Builds a 16-bit sum of little-endian words with end-around carry. State carries across calls, so
// data may arrive in chunks of any size; pendingByte holds the first byte of a word that is not
// yet complete.
void PeChecksum::Add(const uint8* data, size_t size) {
  for (size_t i = 0; i < size; i++) {
    const uint64 at = length + i;
    // The four bytes of the checksum field count as zero by their absolute position, so the
    // field's old value has no effect.
    const uint8 byte = at >= fieldOffset && at < fieldOffset + 4 ? 0 : data[i];
    if (pendingByte < 0) {
      pendingByte = byte;
      continue;
    }
    sum += uint32(pendingByte) | uint32(byte) << 8;
    // Folding the carry keeps sum at 0xFFFF or below: even 0xFFFF + 0xFFFF folds to 0xFFFF.
    sum = (sum & 0xFFFF) + (sum >> 16);
    pendingByte = -1;
  }
  length += size;
}

// A leftover odd byte counts as the low byte of a final word, then the total length is added.
// Bytes 01 02 03 give 0x0201 + 3 + 3 = 0x0207.
uint32 PeChecksum::Finish() const {
  uint32 s = sum;
  if (pendingByte >= 0) {
    s += uint32(pendingByte);
    s = (s & 0xFFFF) + (s >> 16);
  }
  s = (s & 0xFFFF) + (s >> 16);
  return uint32(s + length);
}

// The file must be open for both reading and writing. The function pads the file with zeros to a
// multiple of 8, reads the whole file back through PeChecksum, and writes the sum at
// checksumOffset.
bool FinishPeInstaller(FILE* file, size_t checksumOffset, std::string* error) {
  PeChecksum sum(checksumOffset);
  std::vector<uint8> buf(1 << 16);
  const long end = std::fseek(file, 0, SEEK_END) == 0 ? std::ftell(file) : -1;
  // This gives the bytes needed to reach a multiple of 8: end = 13 gives 3. The zeroed buffer
  // supplies them.
  const size_t pad = end < 0 ? 0 : size_t(-end) & 7;
  if (end < 0 || std::fwrite(buf.data(), 1, pad, file) != pad || std::fseek(file, 0, SEEK_SET) != 0) {
    *error = "cannot read the installer back";
    return false;
  }
  size_t got;
  while ((got = std::fread(buf.data(), 1, buf.size(), file)) > 0) sum.Add(buf.data(), got);
  uint8 field[4];
  Put32(field, sum.Finish());
  if (std::ferror(file) || std::fseek(file, long(checksumOffset), SEEK_SET) != 0 ||
      std::fwrite(field, 1, 4, file) != 4 || std::fflush(file) != 0) {
    *error = "cannot write the installer's checksum";
    return false;
  }
  return true;
}
