// The Windows module's resources rewritten by the builder: checked with
// outside readers where installed (wrestool lists and extracts the
// resources, objdump reads the headers), the section table and checksum
// checked here, and a table of malformed modules and icons that must be
// refused with a reason.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "builder/pe_fixture.h"
#include "pack/pe_module.h"

namespace {

using namespace pe_fixture;
using Bytes = std::vector<uint8_t>;

// Asks the shell whether the tool is on PATH: `command -v` exits 0 only when it finds the name.
// Tests use this to skip the outside-reader checks instead of failing on machines without them.
bool HaveTool(const char* name) { return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0; }

// A temporary directory that lives as long as one test. Write puts files in it, Run keeps each
// command's output there, and the destructor removes the whole directory.
class Scratch {
 public:
  Scratch() {
    std::string t = testing::TempDir() + "vyx_pe_XXXXXX";
    // mkdtemp replaces the XXXXXX in place, so it is handed the string's own buffer through &t[0],
    // and the created path is copied into dir.
    dir = mkdtemp(&t[0]);
  }
  ~Scratch() { std::system(("rm -rf '" + dir + "'").c_str()); }
  std::string Write(const std::string& name, const Bytes& b) const {
    // The ofstream is a temporary, so the file is closed and flushed at the end of this statement,
    // before the returned path is given to a tool.
    std::ofstream(dir + "/" + name, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), b.size());
    return dir + "/" + name;
  }
  // Runs a command, returns its exit code and stdout.
  int Run(const std::string& cmd, std::string* out) const {
    const std::string log = dir + "/.out";
    // stdout goes to a log in the scratch directory and stderr is dropped. Each call overwrites
    // the previous log, so text always holds only the latest command's output.
    const int st = std::system((cmd + " >'" + log + "' 2>/dev/null").c_str());
    std::ifstream in(log, std::ios::binary);
    out->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    // std::system returns a wait status, not an exit code. A command ended by a signal reports -1
    // here, so an ASSERT_EQ against 0 still fails.
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  }
  std::string dir;
};

// Widens each byte to a little-endian 16-bit unit by appending a zero byte, e.g. "Ab" becomes 41
// 00 62 00. This matches how the version resource stores its keys, but it is only right for ASCII
// input.
Bytes Utf16(const std::string& ascii) {
  Bytes b;
  for (char c : ascii) {
    b.push_back(uint8_t(c));
    b.push_back(0);
  }
  return b;
}

bool Contains(const Bytes& hay, const Bytes& needle) {
  return std::search(hay.begin(), hay.end(), needle.begin(), needle.end()) != hay.end();
}

struct SectionInfo {
  std::string name;
  uint32_t vsize, va, rawSize, raw;
};
// Walks the section table using the count at kPe+6 and 40-byte entries from kSections. Each entry
// holds virtual size at +8, address at +12, raw size at +16 and raw offset at +20. substr(0, 8)
// keeps no more than the 8-byte name field.
std::vector<SectionInfo> Sections(const Bytes& f) {
  std::vector<SectionInfo> out;
  for (size_t i = 0; i < Get16(f, kPe + 6); i++) {
    const size_t h = kSections + 40 * i;
    out.push_back({std::string(reinterpret_cast<const char*>(&f[h])).substr(0, 8), Get32(f, h + 8), Get32(f, h + 12),
                   Get32(f, h + 16), Get32(f, h + 20)});
  }
  return out;
}

uint32_t Checksum(const Bytes& f) {
  // The checker is told the file offset of the optional header's CheckSum field and then fed the
  // whole file. ExpectConsistentLayout compares its result with the value stored in that field.
  PeChecksum sum(kOpt + 64);
  sum.Add(f.data(), f.size());
  return sum.Finish();
}

// The headers agree with the bytes: sections follow each other in the file
// and in memory, the image size covers the last one, the resource and
// relocation directories point at their sections, the checksum is right.
void ExpectConsistentLayout(const Bytes& f) {
  const std::vector<SectionInfo> s = Sections(f);
  ASSERT_EQ(s.size(), 3u);
  for (size_t i = 1; i < s.size(); i++) {
    EXPECT_EQ(s[i].raw, s[i - 1].raw + s[i - 1].rawSize) << s[i].name;
    // Each section starts at the next 0x1000 page after the larger of the previous section's
    // virtual and raw sizes. For example, .rsrc at 0x2000 with size 0x2400 puts .reloc at 0x5000.
    EXPECT_EQ(s[i].va, s[i - 1].va + ((std::max(s[i - 1].vsize, s[i - 1].rawSize) + 0xFFF) & ~0xFFFu)) << s[i].name;
    EXPECT_EQ(s[i].rawSize % 0x200, 0u);
  }
  // The 12-byte relocation section fits in one page, so the image ends one page after its start.
  EXPECT_EQ(Get32(f, kOpt + 56), s[2].va + 0x1000);  // size of image
  // Data directory entries are 8 bytes each from kOpt+96. Entry 2 (+16, +20) is resources and
  // entry 5 (+40) is base relocations.
  EXPECT_EQ(Get32(f, kOpt + 96 + 16), s[1].va);
  EXPECT_EQ(Get32(f, kOpt + 96 + 20), s[1].vsize);
  EXPECT_EQ(Get32(f, kOpt + 96 + 40), s[2].va);
  // The relocation block moved with its section, unchanged.
  EXPECT_EQ(Get32(f, s[2].raw), 0x1000u);
  EXPECT_EQ(Get32(f, s[2].raw + 4), 12u);
  EXPECT_EQ(Get32(f, kOpt + 64), Checksum(f));
  // Only a lower bound is checked, because bytes may follow the last section (see the catalog
  // test).
  EXPECT_GE(f.size(), size_t(s[2].raw + s[2].rawSize));
}

// Sets all three parts: icon, a manifest asking for administrator rights, and four version
// strings. ProductName carries UTF-8 Chinese so the version resource must hold it as UTF-16.
ModuleCustomization Everything(const Bytes& ico) {
  ModuleCustomization c;
  c.icon = ico;
  const std::string manifest =
      "<assembly xmlns=\"urn:schemas-microsoft-com:asm.v1\" manifestVersion=\"1.0\"><trustInfo "
      "xmlns=\"urn:schemas-microsoft-com:asm.v3\"><security><requestedPrivileges><requestedExecutionLevel "
      "level=\"requireAdministrator\"/></requestedPrivileges></security></trustInfo></assembly>\n";
  c.manifest.assign(manifest.begin(), manifest.end());
  c.versionStrings = {{"ProductName", "Demo \xE6\xBC\x94\xE7\xA4\xBA"},  // 演示
                      {"CompanyName", "Example Co"},
                      {"FileVersion", "1.2.3.4"},
                      {"ProductVersion", "5.6"}};
  return c;
}

TEST(PeModule, RewrittenResourcesReadBackWithOutsideTools) {
  Scratch s;
  // Two images, the second larger: the section grows past its old pages
  // and the relocations must move.
  Bytes big = IconImage(0x11);
  // Adding 9000 bytes pushes the resource section past its original pages, so .reloc must get a
  // higher address. The EXPECT_GT below checks this.
  big.resize(big.size() + 9000, 0x22);
  const Bytes ico = IcoFile({IconImage(0x99), big});
  const ModuleCustomization custom = Everything(ico);
  Bytes out;
  std::string error;
  ASSERT_TRUE(CustomizeWindowsModule(Module(), custom, &out, &error)) << error;
  ExpectConsistentLayout(out);
  EXPECT_GT(Sections(out)[2].va, Sections(Module())[2].va);
  const std::string exe = s.Write("custom.exe", out);
  std::string text;

  if (!HaveTool("wrestool")) {
    std::printf("wrestool (icoutils) not installed: resources not read back\n");
  } else {
    // 2052 is kLang 0x0804 in decimal. Types 14, 3, 16 and 24 are icon group, icon, version and
    // manifest. Icon names 1 and 2 are the two images of the .ico.
    ASSERT_EQ(s.Run("wrestool -l '" + exe + "'", &text), 0);
    for (const char* want : {"--type=14 --name=100 --language=2052", "--type=3 --name=1 --language=2052",
                             "--type=3 --name=2 --language=2052", "--type=16 --name=1 --language=2052",
                             "--type=24 --name=1 --language=2052"}) {
      EXPECT_NE(text.find(want), std::string::npos) << want << "\n" << text;
    }
    // The icon group comes back as the very .ico file given.
    ASSERT_EQ(s.Run("wrestool -x --type=14 --name=100 '" + exe + "'", &text), 0);
    // (wrestool pads the file it rebuilds with zeros.)
    ASSERT_GE(text.size(), ico.size());
    EXPECT_TRUE(Bytes(text.begin(), text.begin() + ico.size()) == ico);
    EXPECT_EQ(text.find_first_not_of('\0', ico.size()), std::string::npos);
    ASSERT_EQ(s.Run("wrestool -x --raw --type=24 --name=1 '" + exe + "'", &text), 0);
    EXPECT_TRUE(Bytes(text.begin(), text.end()) == custom.manifest);
    ASSERT_EQ(s.Run("wrestool -x --raw --type=16 --name=1 '" + exe + "'", &text), 0);
    const Bytes version(text.begin(), text.end());
    ASSERT_GT(version.size(), 92u);
    // The first 16-bit word of a version block is its total length, which here must equal the
    // whole extracted resource.
    EXPECT_EQ(Get16(version, 0), version.size());
    // Offset 40 follows the 6-byte block header and "VS_VERSION_INFO" in UTF-16 with its
    // terminator (32 bytes), padded to 4. 0xFEEF04BD is the fixed-info signature.
    EXPECT_EQ(Get32(version, 40), 0xFEEF04BDu);            // fixed part after "VS_VERSION_INFO"
    EXPECT_EQ(Get32(version, 48), 0x00010002u);            // file version 1.2
    EXPECT_EQ(Get32(version, 52), 0x00030004u);            // .3.4
    EXPECT_EQ(Get32(version, 56), 0x00050006u);            // product version 5.6
    // "5.6" has only two parts, so the product version's low word stays 0.
    EXPECT_EQ(Get32(version, 60), 0u);
    // "080404b0" is language 0804 with code page 04b0 (1200, UTF-16), the string table's key.
    for (const char* key : {"StringFileInfo", "080404b0", "ProductName", "Example Co", "VarFileInfo", "Translation"}) {
      EXPECT_TRUE(Contains(version, Utf16(key))) << key;
    }
    // U+6F14 U+793A, written low byte first.
    const Bytes chinese = {0x14, 0x6F, 0x3A, 0x79};  // 演示 in UTF-16LE
    EXPECT_TRUE(Contains(version, chinese));
  }
  if (!HaveTool("i686-w64-mingw32-objdump")) {
    std::printf("i686-w64-mingw32-objdump not installed: headers not read back\n");
  } else {
    ASSERT_EQ(s.Run("i686-w64-mingw32-objdump -p '" + exe + "'", &text), 0);
    char want[128];
    // These format strings must match objdump -p's tab-separated output exactly, with values in
    // 8-digit hex.
    std::snprintf(want, sizeof want, "SizeOfImage\t\t%08x", Get32(out, kOpt + 56));
    EXPECT_NE(text.find(want), std::string::npos) << text;
    std::snprintf(want, sizeof want, "%08x %08x Resource Directory [.rsrc]", kRsrcRva, Sections(out)[1].vsize);
    EXPECT_NE(text.find(want), std::string::npos) << text;
    std::snprintf(want, sizeof want, "CheckSum\t\t%08x", Checksum(out));
    EXPECT_NE(text.find(want), std::string::npos) << text;
  }
}

// Each part alone leaves the others as they were; a rewritten module can be
// rewritten again; bytes after the sections (a message catalog) stay last.
TEST(PeModule, PartsAreIndependentAndRepeatable) {
  Bytes module = Module();
  const std::string catalog = "catalog bytes after the sections";
  // Data appended after the last section must stay at the very end through each rewrite.
  module.insert(module.end(), catalog.begin(), catalog.end());
  const Bytes ico = IcoFile({IconImage(0x55)});
  ModuleCustomization onlyManifest;
  const std::string tiny = "<assembly/>";
  onlyManifest.manifest.assign(tiny.begin(), tiny.end());
  Bytes a, b;
  std::string error;
  ASSERT_TRUE(CustomizeWindowsModule(module, onlyManifest, &a, &error)) << error;
  ExpectConsistentLayout(a);
  // With only a manifest given, the original icon is kept.
  EXPECT_TRUE(Contains(a, IconImage(0x40)));  // the old icon is still there
  // The first 20 bytes of the fixture's manifest, which must no longer appear once the manifest is
  // replaced.
  EXPECT_FALSE(Contains(a, Bytes(Manifest(), Manifest() + 20)));
  EXPECT_EQ(std::string(a.end() - catalog.size(), a.end()), catalog);

  ASSERT_TRUE(CustomizeWindowsModule(a, Everything(ico), &b, &error)) << error;
  ExpectConsistentLayout(b);
  EXPECT_FALSE(Contains(b, IconImage(0x40)));  // replaced, not added
  EXPECT_TRUE(Contains(b, IconImage(0x55)));
  EXPECT_FALSE(Contains(b, Bytes(tiny.begin(), tiny.end())));
  EXPECT_EQ(std::string(b.end() - catalog.size(), b.end()), catalog);
  // Same input, same output.
  Bytes again;
  ASSERT_TRUE(CustomizeWindowsModule(a, Everything(ico), &again, &error));
  // Rewriting the same input twice must give byte-identical output.
  EXPECT_TRUE(again == b);
}

TEST(PeModule, MalformedModulesAreRefused) {
  const Bytes good = Module();
  // Section headers are 40 bytes each, with .rsrc second and .reloc third. Resource offsets in the
  // cases follow ResourceSection's layout: the root at kRsrcRaw, its three 8-byte entries, then
  // 24-byte name directories, so +16+8*3+24+16 is the icon group's name.
  const size_t rsrcHeader = kSections + 40, relocHeader = kSections + 80;
  struct Case {
    const char* what;
    std::function<void(Bytes&)> spoil;
    const char* says;
  } cases[] = {
      {"empty", [](Bytes& f) { f.clear(); }, "MZ"},
      {"no MZ", [](Bytes& f) { f[0] = 'X'; }, "MZ"},
      {"PE offset past the end", [](Bytes& f) { Put32(f, 0x3C, 0x7FFFFFF0); }, "no PE signature"},
      {"no PE signature", [](Bytes& f) { f[kPe] = 'X'; }, "no PE signature"},
      {"64-bit machine", [](Bytes& f) { Put16(f, kPe + 4, 0x8664); }, "not an i386 program"},
      {"PE32+", [](Bytes& f) { Put16(f, kOpt, 0x20B); }, "64-bit (PE32+)"},
      {"a DLL", [](Bytes& f) { Put16(f, kPe + 22, 0x2102); }, "not a program"},
      {"file alignment 3", [](Bytes& f) { Put32(f, kOpt + 36, 3); }, "alignment"},
      {"no sections", [](Bytes& f) { Put16(f, kPe + 6, 0); }, "section count"},
      {"section table past the headers", [](Bytes& f) { Put16(f, kPe + 6, 60); }, "section table"},
      {"section past the end", [](Bytes& f) { Put32(f, rsrcHeader + 16, 0x100000); }, "beyond the end"},
      {"sections overlap", [](Bytes& f) { Put32(f, rsrcHeader + 12, 0x1000); }, "overlap"},
      {"no resources", [](Bytes& f) { Put32(f, kOpt + 96 + 16, 0); }, "no resources"},
      {"signed", [](Bytes& f) { Put32(f, kOpt + 96 + 32, 0x5000); }, "is signed"},
      {"no icon group 100", [](Bytes& f) { Put32(f, kRsrcRaw + 16 + 8 * 3 + 24 + 16, 101); }, "icon group 100"},
      {"a section after the resources that is not relocations",
       [](Bytes& f) {
         // Clearing the relocation directory leaves .reloc after the resources as a section the
         // rewriter cannot recognise, so it refuses to move it.
         Put32(f, kOpt + 96 + 40, 0);
         Put32(f, kOpt + 96 + 44, 0);
       },
       "cannot move"},
      {"resource directory outside the section",
       [](Bytes& f) { Put32(f, kRsrcRaw + 16 + 4, 0x80000000u | 0xFFF0); }, "outside the section"},
      {"entry count larger than the section", [](Bytes& f) { Put16(f, kRsrcRaw + 14, 0xFFFF); }, "outside the section"},
      {"directory loop", [](Bytes& f) { Put32(f, kRsrcRaw + 16 + 4, 0x80000000u); }, "three levels"},
      {"resource data outside the file",
       [](Bytes& f) { Put32(f, kRsrcRaw + 16 + 8 * 3 + 24 * 6, 0x900000); }, "outside the file"},
      {"cut in the resources", [](Bytes& f) { f.resize(kRsrcRaw + 0x20); }, "beyond the end"},
      {"relocations out of order in the file", [relocHeader](Bytes& f) { Put32(f, relocHeader + 20, 0x200); },
       "out of order"},
  };
  for (const Case& c : cases) {
    Bytes f = good, out = {1, 2, 3};
    c.spoil(f);
    std::string error;
    EXPECT_FALSE(CustomizeWindowsModule(f, Everything(IcoFile({IconImage(1)})), &out, &error)) << c.what;
    // Only a phrase of the reason is required, not the whole message.
    EXPECT_NE(error.find(c.says), std::string::npos) << c.what << ": " << error;
  }
}

TEST(PeModule, MalformedIconsAreRefused) {
  const Bytes ico = IcoFile({IconImage(7)});
  struct Case {
    const char* what;
    std::function<void(Bytes&)> spoil;
    const char* says;
  } cases[] = {
      {"too short", [](Bytes& f) { f.resize(3); }, "no icon header"},
      {"a cursor", [](Bytes& f) { Put16(f, 2, 2); }, "a cursor"},
      {"no images", [](Bytes& f) { Put16(f, 4, 0); }, "no images"},
      {"list cut short", [](Bytes& f) { Put16(f, 4, 500); }, "cut short"},
      {"image past the end", [](Bytes& f) { Put32(f, 6 + 8, 100000); }, "outside the file"},
      {"neither bitmap nor PNG", [](Bytes& f) { Put32(f, 22, 12); }, "neither a bitmap nor PNG"},
  };
  for (const Case& c : cases) {
    // Each case spoils its own copy of a one-image .ico. In that file offset 6+8 is the first
    // entry's image size and offset 22 is the image's bitmap header size.
    Bytes f = ico, out;
    c.spoil(f);
    ModuleCustomization custom;
    custom.icon = f;
    std::string error;
    EXPECT_FALSE(CustomizeWindowsModule(Module(), custom, &out, &error)) << c.what;
    // Every icon error starts with this prefix and then gives the specific reason.
    EXPECT_EQ(error.find("not an icon file (.ico): "), 0u) << c.what << ": " << error;
    EXPECT_NE(error.find(c.says), std::string::npos) << c.what << ": " << error;
  }
  // A PNG image is taken as it is.
  Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  // After the 8-byte PNG signature the image is padded to 300 bytes. It must then appear in the
  // module unchanged.
  png.resize(300, 0x33);
  ModuleCustomization custom;
  custom.icon = IcoFile({png});
  Bytes out;
  std::string error;
  EXPECT_TRUE(CustomizeWindowsModule(Module(), custom, &out, &error)) << error;
  EXPECT_TRUE(Contains(out, png));
}

TEST(PeModule, VersionKeys) {
  std::string k;
  // Keys are matched without regard to case and returned in their canonical spelling. Partial and
  // empty keys are rejected.
  EXPECT_TRUE(NormalizeVersionKey("productname", &k));
  EXPECT_EQ(k, "ProductName");
  EXPECT_TRUE(NormalizeVersionKey("LegalCopyright", &k));
  EXPECT_EQ(k, "LegalCopyright");
  EXPECT_FALSE(NormalizeVersionKey("Product", &k));
  EXPECT_FALSE(NormalizeVersionKey("", &k));
}

}  // namespace
