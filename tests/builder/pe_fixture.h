// A small PE32 program shaped like the Windows installer module: .text, a
// resource section with the icon group 100 (one 16x16 icon) and manifest 1,
// then the base relocations. Enough for the resource rewriter and for
// outside readers (wrestool, objdump, osslsigncode) to take it for a
// program; it is never run.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace pe_fixture {

inline void Put16(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  b[at] = uint8_t(v);
  b[at + 1] = uint8_t(v >> 8);
}
inline void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; i++) b[at + i] = uint8_t(v >> (8 * i));
}
inline uint32_t Get32(const std::vector<uint8_t>& b, size_t at) {
  return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}
inline uint16_t Get16(const std::vector<uint8_t>& b, size_t at) { return uint16_t(b[at] | b[at + 1] << 8); }

constexpr size_t kPe = 0x40;                  // "PE\0\0"
constexpr size_t kOpt = kPe + 24;             // optional header
constexpr size_t kSections = kOpt + 224;      // section table: .text, .rsrc, .reloc
constexpr uint32_t kRsrcRva = 0x2000;
constexpr uint32_t kRsrcRaw = 0x400;
constexpr uint32_t kLang = 0x0804;

// A 16x16 32-bit icon image: bitmap header (height doubled for the mask),
// colour pixels, mask rows.
inline std::vector<uint8_t> IconImage(uint8_t shade) {
  std::vector<uint8_t> img(40 + 16 * 16 * 4 + 16 * 4, shade);
  std::memset(img.data(), 0, 40);
  Put32(img, 0, 40);
  Put32(img, 4, 16);
  Put32(img, 8, 32);
  Put16(img, 12, 1);
  Put16(img, 14, 32);
  std::memset(img.data() + 40 + 1024, 0, 64);
  return img;
}

// An .ico file with the given images (16x16, 32-bit).
inline std::vector<uint8_t> IcoFile(const std::vector<std::vector<uint8_t>>& images) {
  std::vector<uint8_t> ico(6 + 16 * images.size());
  Put16(ico, 2, 1);
  Put16(ico, 4, uint32_t(images.size()));
  for (size_t i = 0; i < images.size(); i++) {
    const size_t e = 6 + 16 * i;
    ico[e] = 16;
    ico[e + 1] = 16;
    Put16(ico, e + 4, 1);
    Put16(ico, e + 6, 32);
    Put32(ico, e + 8, uint32_t(images[i].size()));
    Put32(ico, e + 12, uint32_t(ico.size()));
    ico.insert(ico.end(), images[i].begin(), images[i].end());
  }
  return ico;
}

inline const char* Manifest() {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
         "<assembly xmlns=\"urn:schemas-microsoft-com:asm.v1\" manifestVersion=\"1.0\"/>\n";
}

// One resource per type, each with one name and the Chinese language.
struct Res {
  uint32_t type, name;
  std::vector<uint8_t> data;
};

inline std::vector<uint8_t> ResourceSection(const std::vector<Res>& res, uint32_t rva) {
  const size_t n = res.size();
  const size_t nameDirs = 16 + 8 * n, langDirs = nameDirs + 24 * n, entries = langDirs + 24 * n;
  std::vector<uint8_t> s(entries + 16 * n);
  Put16(s, 14, uint32_t(n));
  for (size_t i = 0; i < n; i++) {
    Put32(s, 16 + 8 * i, res[i].type);
    Put32(s, 16 + 8 * i + 4, uint32_t(nameDirs + 24 * i) | 0x80000000u);
    Put16(s, nameDirs + 24 * i + 14, 1);
    Put32(s, nameDirs + 24 * i + 16, res[i].name);
    Put32(s, nameDirs + 24 * i + 20, uint32_t(langDirs + 24 * i) | 0x80000000u);
    Put16(s, langDirs + 24 * i + 14, 1);
    Put32(s, langDirs + 24 * i + 16, kLang);
    Put32(s, langDirs + 24 * i + 20, uint32_t(entries + 16 * i));
  }
  for (size_t i = 0; i < n; i++) {
    s.resize((s.size() + 7) & ~size_t(7));
    Put32(s, entries + 16 * i, rva + uint32_t(s.size()));
    Put32(s, entries + 16 * i + 4, uint32_t(res[i].data.size()));
    s.insert(s.end(), res[i].data.begin(), res[i].data.end());
  }
  return s;
}

inline std::vector<uint8_t> Module() {
  std::vector<uint8_t> group(6 + 14);
  Put16(group, 2, 1);
  Put16(group, 4, 1);
  group[6] = 16;
  group[7] = 16;
  Put16(group, 10, 1);
  Put16(group, 12, 32);
  Put32(group, 14, uint32_t(IconImage(0x40).size()));
  Put16(group, 18, 1);
  const char* m = Manifest();
  const std::vector<uint8_t> rsrc = ResourceSection(
      {{3, 1, IconImage(0x40)}, {14, 100, group}, {24, 1, std::vector<uint8_t>(m, m + std::strlen(m))}}, kRsrcRva);
  const uint32_t rsrcRawSize = uint32_t((rsrc.size() + 0x1FF) & ~size_t(0x1FF));
  const uint32_t relocRva = kRsrcRva + uint32_t((rsrc.size() + 0xFFF) & ~size_t(0xFFF));
  const uint32_t relocRaw = kRsrcRaw + rsrcRawSize;

  std::vector<uint8_t> f(relocRaw + 0x200);
  f[0] = 'M';
  f[1] = 'Z';
  Put32(f, 0x3C, kPe);
  std::memcpy(&f[kPe], "PE\0\0", 4);
  Put16(f, kPe + 4, 0x014C);       // i386
  Put16(f, kPe + 6, 3);            // sections
  Put16(f, kPe + 20, 224);         // optional header size
  Put16(f, kPe + 22, 0x0102);      // executable, 32-bit
  Put16(f, kOpt, 0x010B);          // PE32
  Put32(f, kOpt + 4, 0x200);       // size of code
  Put32(f, kOpt + 8, rsrcRawSize + 0x200);
  Put32(f, kOpt + 16, 0x1000);     // entry point
  Put32(f, kOpt + 20, 0x1000);     // base of code
  Put32(f, kOpt + 28, 0x400000);   // image base
  Put32(f, kOpt + 32, 0x1000);     // section alignment
  Put32(f, kOpt + 36, 0x200);      // file alignment
  Put16(f, kOpt + 40, 4);          // OS version 4.0
  Put16(f, kOpt + 48, 4);          // subsystem version 4.0
  Put32(f, kOpt + 56, relocRva + 0x1000);  // size of image
  Put32(f, kOpt + 60, 0x200);      // size of headers
  Put16(f, kOpt + 68, 2);          // GUI
  Put32(f, kOpt + 72, 0x100000);
  Put32(f, kOpt + 76, 0x1000);
  Put32(f, kOpt + 80, 0x100000);
  Put32(f, kOpt + 84, 0x1000);
  Put32(f, kOpt + 92, 16);
  Put32(f, kOpt + 96 + 8 * 2, kRsrcRva);
  Put32(f, kOpt + 96 + 8 * 2 + 4, uint32_t(rsrc.size()));
  Put32(f, kOpt + 96 + 8 * 5, relocRva);
  Put32(f, kOpt + 96 + 8 * 5 + 4, 12);
  struct {
    const char* name;
    uint32_t vsize, va, rawSize, raw, chars;
  } sections[] = {
      {".text", 0x10, 0x1000, 0x200, 0x200, 0x60000020},
      {".rsrc", uint32_t(rsrc.size()), kRsrcRva, rsrcRawSize, kRsrcRaw, 0x40000040},
      {".reloc", 12, relocRva, 0x200, relocRaw, 0x42000040},
  };
  for (size_t i = 0; i < 3; i++) {
    const size_t h = kSections + 40 * i;
    std::memcpy(&f[h], sections[i].name, std::strlen(sections[i].name));
    Put32(f, h + 8, sections[i].vsize);
    Put32(f, h + 12, sections[i].va);
    Put32(f, h + 16, sections[i].rawSize);
    Put32(f, h + 20, sections[i].raw);
    Put32(f, h + 36, sections[i].chars);
  }
  f[0x200] = 0xC3;  // ret
  std::copy(rsrc.begin(), rsrc.end(), f.begin() + kRsrcRaw);
  // One relocation block: page 0x1000, one absolute (padding) entry.
  Put32(f, relocRaw, 0x1000);
  Put32(f, relocRaw + 4, 12);
  return f;
}

}  // namespace pe_fixture
