// Path operations: the name parts, and above all the two passes that keep a
// stored entry name below the destination folder.
#include <gtest/gtest.h>

#include <string>

#include "common/random.h"
#include "platform/paths.h"

namespace {

struct Pair {
  const char* in;
  const char* out;
};

// Runs the first pass into buf and checks that the returned pointer holds the same text, so either
// may be used.
std::string Safe(const char* in) {
  char buf[kNameSize];
  const char* start = SafeRelativePath(in, buf);
  EXPECT_EQ(strncmp(start, buf, 1023), 0);
  return buf;
}

std::u16string SafeW(const std::u16string& in) {
  char16_t buf[kNameSize];
  SafeRelativePathW(in.c_str(), buf);
  return buf;
}

// Zero-extends each byte to one UTF-16 unit, so the wide cases see the same values as the narrow
// ones, with bytes 0x80 and up becoming U+0080 to U+00FF.
std::u16string Widen(const char* s) {
  std::u16string w;
  for (; *s; s++) w += char16_t(uint8(*s));
  return w;
}

TEST(SafeRelativePath, Table) {
  // The first pass strips drive letters, UNC and device prefixes, leading separators and inner
  // climbs: a\..\b loses a and .. to give b. A lone or trailing .. stays for MakeEntryNameSafe.
  const Pair cases[] = {
      {"..\\..\\x\\y", "x\\y"},
      {"C:\\dir\\f", "dir\\f"},
      {"\\\\server\\share\\dir\\f", "dir\\f"},
      {"a\\..\\b", "b"},
      {".\\.\\f", "f"},
      {".hidden", ".hidden"},
      {"C:name", "name"},
      {"...", "..."},
      {"\\\\server", "server"},
      {"/etc/passwd", "etc/passwd"},
      {"../../../etc/passwd", "etc/passwd"},
      {"a/../../b", "b"},
      {"a\\../..\\b", "b"},
      {"C:C:\\x", "x"},
      {"C:..\\x", "x"},
      {"\\\\?\\C:\\Windows\\x", "Windows\\x"},
      {"\\\\.\\C:\\x", "x"},
      {"//server/share/x", "server/share/x"},
      {"", ""},
      {"\\", ""},
      {"..", ".."},  // left for the second pass
      {"a\\..", "a\\.."},
      {"plain.txt", "plain.txt"},
      {"dir/sub/file", "dir/sub/file"},
  };
  // Each case also runs through the UTF-16 version with the same expectation.
  for (const Pair& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(Safe(c.in), c.out);
    EXPECT_EQ(SafeW(Widen(c.in)), Widen(c.out));
  }
}

TEST(SafeRelativePath, ResultIsCutTo1023) {
  std::string longName(3000, 'a');
  // A 3000-character name is cut to 1023 characters in both versions.
  EXPECT_EQ(Safe(longName.c_str()).size(), 1023u);
  EXPECT_EQ(SafeW(Widen(longName.c_str())).size(), 1023u);
}

std::string MakeSafe(const char* in, bool windows) {
  char buf[kNameSize];
  // With a null buffer the first pass hands its result back only as a pointer, which is copied
  // into buf before the second pass edits it.
  StrCopyBounded(buf, SafeRelativePath(in, nullptr), sizeof buf);
  MakeEntryNameSafe(buf, windows);
  return buf;
}

std::u16string MakeSafeW(const char* in, bool windows) {
  std::u16string w = Widen(in);
  char16_t buf[kNameSize];
  SafeRelativePathW(w.c_str(), buf);
  MakeEntryNameSafeW(buf, windows);
  return buf;
}

// Every traversal form ends below the destination, under both rule sets.
struct Rule {
  const char* in;
  const char* posix;
  const char* windows;
};

TEST(EntryNames, TraversalAndDeviceNames) {
  // Both rule sets remove climbs, dot parts and doubled separators. The Windows rules also turn
  // colons, <>|"?* and tabs into underscores and trim trailing dots and spaces from each part, so
  // "name. . " becomes "name" and ". ." vanishes. They also prefix device names such as CON,
  // nul.txt, Com1 or CONOUT$ with an underscore, while console and a bare COM stay as they are.
  const Rule cases[] = {
      {"..", "", ""},
      {"a\\..", "a", "a"},
      {"x\\..\\..", "", ""},
      {"a\\.\\b", "a\\b", "a\\b"},
      {"a\\\\b", "a\\b", "a\\b"},
      {"a/./../b", "b", "b"},
      {"..\\../..\\/x", "x", "x"},
      {"C:\\..\\x", "x", "x"},
      {"dir\\file:stream", "dir\\file:stream", "dir\\file_stream"},
      {"file::$DATA", "file::$DATA", "file__$DATA"},
      {"CON", "CON", "_CON"},
      {"nul.txt", "nul.txt", "_nul.txt"},
      {"dir\\Com1", "dir\\Com1", "dir\\_Com1"},
      {"LPT9.log", "LPT9.log", "_LPT9.log"},
      {"CONOUT$", "CONOUT$", "_CONOUT$"},
      {"console", "console", "console"},
      {"COM", "COM", "COM"},
      {"AUX .txt", "AUX .txt", "_AUX .txt"},
      {"name. . ", "name. . ", "name"},
      {". .\\x", ". .\\x", "x"},
      {"..  \\x", "..  \\x", "x"},
      {"a\\.. .\\b", "a\\.. .\\b", "a\\b"},
      {"a<b>c|d\"e?f*g", "a<b>c|d\"e?f*g", "a_b_c_d_e_f_g"},
      {"tab\there", "tab\there", "tab_here"},
      {"\\\\server\\share", "server\\share", "server\\share"},
      // A lead byte never takes a separator or a dot with it as its trail.
      {"\xC3/..", "\xC3", "\xC3"},
      {"\xC3\\..\\x", "x", "x"},
      {"a\xE2/../b", "b", "b"},
      {"\xE2/..", "\xE2", "\xE2"},
      {"\xF0./..", "\xF0.", "\xF0"},
  };
  InitDbcsTable();  // the lead bytes of the system's character set
  for (const Rule& c : cases) {
    SCOPED_TRACE(c.in);
    // All four combinations of narrow or UTF-16 and POSIX or Windows are checked against the same
    // expectations.
    EXPECT_EQ(MakeSafe(c.in, false), c.posix);
    EXPECT_EQ(MakeSafe(c.in, true), c.windows);
    EXPECT_EQ(MakeSafeW(c.in, false), Widen(c.posix));
    EXPECT_EQ(MakeSafeW(c.in, true), Widen(c.windows));
  }
}

// The system reserves COM and LPT with the superscript digits 1-3 as well.
TEST(EntryNames, SuperscriptDeviceNames) {
  InitDbcsTable();
  const struct {
    const char* utf8;
    const char16_t* wide;
    bool device;
  } cases[] = {
      {"COM\xC2\xB9", u"COM\u00B9", true},
      {"lpt\xC2\xB3.txt", u"lpt\u00B3.txt", true},
      {"dir\\Lpt\xC2\xB2", u"dir\\Lpt\u00B2", true},
      {"COM\xC2\xB4", u"COM\u00B4", false},
      {"COM\xC2\xB9x", u"COM\u00B9x", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.utf8);
    char a[kNameSize];
    StrCopyBounded(a, c.utf8, sizeof a);
    MakeEntryNameSafe(a, true);
    // Only the name part is checked: a device name gets a leading underscore, but a superscript
    // other than 1 to 3, or any character after the digit, leaves the name alone.
    EXPECT_EQ(PathNamePart(a)[0] == '_', c.device);
    char16_t w[kNameSize];
    WStrCopyBounded(w, c.wide, kNameSize);
    MakeEntryNameSafeW(w, true);
    EXPECT_EQ(PathNamePartW(w)[0] == u'_', c.device);
  }
}

// Random names over an alphabet of separators, dots, colons and letters
// never produce a component that could climb out or name a drive.
TEST(EntryNames, RandomNamesStayInside) {
  // A linear congruential generator started from TestSeed picks the characters from bits 16 and up
  // of its state.
  uint32 seed = testkit::TestSeed();
  // Ten characters, with dots and backslashes repeated so they are drawn more often; sizeof minus
  // 1 leaves out the terminator.
  const char alphabet[] = "\\/.:. aC\\.";
  uint32 state = seed;
  for (int iter = 0; iter < 20000; iter++) {
    char name[24];
    // A length of 1 to 20 plus the terminator fits in name[24].
    int len = 1 + int(state % 20);
    for (int i = 0; i < len; i++) {
      state = state * 1103515245u + 12345u;
      name[i] = alphabet[(state >> 16) % (sizeof alphabet - 1)];
    }
    name[len] = 0;
    for (bool windows : {false, true}) {
      std::string out = MakeSafe(name, windows);
      SCOPED_TRACE(std::string(name) + " -> " + out);
      // No output may start with a separator or, under the Windows rules, carry a drive colon.
      ASSERT_FALSE(!out.empty() && (out[0] == '\\' || out[0] == '/'));
      ASSERT_FALSE(out.size() >= 2 && out[1] == ':' && windows);
      // Split into components and check each.
      size_t start = 0;
      // The <= lets an empty output pass once as a single empty component; in a non-empty output,
      // every part between backslashes must be non-empty.
      while (start <= out.size()) {
        size_t end = out.find_first_of("\\", start);
        if (end == std::string::npos) end = out.size();
        std::string comp = out.substr(start, end - start);
        ASSERT_NE(comp, "..");
        ASSERT_NE(comp, ".");
        if (!out.empty()) {
          ASSERT_FALSE(comp.empty());
        }
        if (windows) {
          ASSERT_EQ(comp.find(':'), std::string::npos);
          ASSERT_TRUE(comp.empty() || (comp.back() != '.' && comp.back() != ' '));
        }
        start = end + 1;
      }
    }
  }
}

TEST(PathParts, NamePartAndExtension) {
  EXPECT_STREQ(PathNamePart(""), "");
  EXPECT_STREQ(PathNamePart("a\\"), "");
  EXPECT_STREQ(PathNamePart("C:"), "");
  EXPECT_STREQ(PathNamePart("abc"), "abc");
  EXPECT_STREQ(PathNamePart("C:name"), "name");
  EXPECT_STREQ(PathNamePart("d/x\\y"), "y");
  EXPECT_EQ(PathNamePartW(u"C:\\a\\b.txt"), std::u16string(u"b.txt"));
  EXPECT_EQ(PathNamePartW(u"C:x"), std::u16string(u"x"));
  // PathExtension returns null when the last dot is in a folder part, and a bare final dot counts
  // as an extension.
  EXPECT_EQ(PathExtension("dir.x\\name"), nullptr);
  EXPECT_STREQ(PathExtension("name."), ".");
  EXPECT_STREQ(PathExtension("a.b.vyx"), ".vyx");
  // Extension matching ignores case but not length.
  EXPECT_TRUE(PathHasExtension("setup.VYX", "vyx"));
  EXPECT_FALSE(PathHasExtension("setup.vyxx", "vyx"));
  EXPECT_TRUE(PathHasWildcards("a*", nullptr));
  // A non-null UTF-16 name is checked instead of the narrow one.
  EXPECT_FALSE(PathHasWildcards("a*", u"plain"));
  EXPECT_TRUE(PathHasWildcards(nullptr, u"a?"));
}

TEST(PathParts, StripNameAndRoot) {
  const Pair strip[] = {{"C:\\dir\\file", "C:\\dir"}, {"C:\\file", "C:\\"}, {"dir\\file", "dir"},
                        {"\\file", "\\"}, {"file", ""}};
  for (const Pair& c : strip) {
    char buf[64];
    StrCopy(buf, c.in);
    PathStripName(buf);
    EXPECT_STREQ(buf, c.out) << c.in;
  }
  // A UNC root needs both server and share. With more path after it, the root ends in a separator;
  // without, it is the whole input. A server alone or a relative path has no root.
  const Pair roots[] = {{"d:\\x", "d:\\"}, {"\\\\server\\share\\dir", "\\\\server\\share\\"},
                        {"\\\\server\\share", "\\\\server\\share"}, {"\\\\server", ""},
                        {"rel\\x", ""}};
  for (const Pair& c : roots) {
    char buf[64];
    PathRoot(c.in, buf, sizeof buf);
    EXPECT_STREQ(buf, c.out) << c.in;
  }
  char dir[64];
  // The folder part keeps its trailing separator.
  PathDirectoryPart("a\\b\\c.txt", dir, sizeof dir);
  EXPECT_STREQ(dir, "a\\b\\");
}

TEST(PathParts, InvalidCharsAndSlashes) {
  EXPECT_FALSE(IsValidFileName(""));
  // A colon is allowed only as the second character, after a drive letter.
  EXPECT_TRUE(IsValidFileName("a:b"));
  EXPECT_FALSE(IsValidFileName("ab:c"));
  EXPECT_FALSE(IsValidFileName("a|b"));
  EXPECT_TRUE(IsValidFileName("C:\\dir\\x.txt"));
  // In both modes a colon past index 1 becomes an underscore, while one at index 1 stays.
  for (bool strict : {false, true}) {
    char a[] = "a:b", b[] = "ab:c";
    ReplaceInvalidChars(a, strict);
    ReplaceInvalidChars(b, strict);
    EXPECT_STREQ(a, "a:b");
    EXPECT_STREQ(b, "ab_c");
  }
  // The lax mode replaces only ? and *; strict mode also replaces < > and control bytes such as
  // 0x01.
  char c[] = "x<y>?*\x01";
  ReplaceInvalidChars(c, false);
  EXPECT_STREQ(c, "x<y>__\x01");
  ReplaceInvalidChars(c, true);
  EXPECT_STREQ(c, "x_y____");
  char dst[4];
  // A 4-byte buffer cannot hold abcd with its terminator, so the result is empty. With a null
  // buffer the input is converted in place.
  EXPECT_STREQ(NormalizeSlashes("abcd", dst, 4), "");
  char big[16];
  EXPECT_STREQ(NormalizeSlashes("a/b/c", big, sizeof big), "a\\b\\c");
  char self[] = "x/y";
  EXPECT_STREQ(NormalizeSlashes(self, nullptr, 0), "x\\y");
}

TEST(PathParts, VolumeNumberAndVersion) {
  struct V {
    const char* name;
    int at;  // index of the digit found
  } vols[] = {{"name.part07.vyx", 10}, {"name07.vyx", 5}, {"plain.vyx", 0}, {"a1b2.vyx", 3},
              {"x.part1.exe", 6}};
  // The result points at the last digit of the last digit group, for example index 10, the 7 of
  // part07, and at the start of the name when there are no digits.
  for (const V& v : vols) {
    char buf[64];
    StrCopy(buf, v.name);
    EXPECT_EQ(FindVolumeNumber(buf) - buf, v.at) << v.name;
  }
  char name[] = "file.txt;3";
  // With true, the ;3 suffix is cut off the name and 3 is returned.
  EXPECT_EQ(SplitVersionSuffix(name, nullptr, true), 3);
  EXPECT_STREQ(name, "file.txt");
  char n2[] = "f;x";
  char16_t w2[] = u"f;12";
  // When a UTF-16 name is given, its number (12) is read, and with false w2 is left as it is.
  EXPECT_EQ(SplitVersionSuffix(n2, w2, false), 12);
  EXPECT_EQ(std::u16string(w2), u"f;12");
}

}  // namespace

namespace {

// A double-byte code page (lead bytes 0x81-0xFE) for the time of a test.
class DbcsMode {
 public:
  // Saves the global table for the destructor to restore. Meanwhile bytes 0x81 to 0xFE are lead
  // bytes, and any byte from 0x40 to 0xFE can trail, including the backslash 0x5C.
  DbcsMode() : saved_(g_dbcs) {
    for (int b = 0; b < 256; b++) g_dbcs.charLength[b] = (b >= 0x81 && b <= 0xFE) ? 2 : 1;
    g_dbcs.multiByte = true;
    g_dbcs.trailMin = 0x40;
    g_dbcs.trailMax = 0xFE;
  }
  ~DbcsMode() { g_dbcs = saved_; }

 private:
  DbcsTable saved_;
};

TEST(PathParts, TrailByteIsNeverASeparator) {
  DbcsMode dbcs;
  // 0x95 0x5C is one character whose trail byte equals "\".
  EXPECT_STREQ(PathNamePart("dir\\\x95\\name"), "\x95\\name");
  // 0x2E is below trailMin, so the dot stands alone after the lead byte.
  EXPECT_EQ(PathExtension("\x95.\\x"), nullptr) << "the dot is in the folder part";
  char name[] = "a\\\x95\\b:c";
  MakeEntryNameSafe(name, true);
  // The 0x95 0x5C pair survives as one character, while the colon is still replaced.
  EXPECT_STREQ(name, "a\\\x95\\b_c");
  // No code page has "/" or "." as a trail byte: a lead byte before one
  // stands alone and never hides a separator or makes ".." a trail.
  char slashes[] = "\x95/x/y";
  NormalizeSlashes(slashes, nullptr, 0);
  EXPECT_STREQ(slashes, "\x95\\x\\y");
  char climb[] = "\x95/..\\\x95\\..";
  MakeEntryNameSafe(climb, true);
  EXPECT_STREQ(climb, "\x95\\\x95\\");  // 0x95 0x5C is one character; its dots are trimmed
}

}  // namespace
