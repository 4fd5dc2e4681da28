// The archive writer, read back with the reader's own header parsers and
// cipher: block chain, header CRCs, names, times, sizes and data, plain and
// with encrypted data and headers.
#include "pack/archive_writer.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>

#include "archive/format.h"
#include "archive/headers.h"
#include "crypt/aes.h"
#include "crypt/crc32.h"
#include "crypt/password_key.h"
#include "platform/strings.h"

namespace {

// Builds a path in the gtest temp directory; the process id keeps test binaries running at the
// same time from sharing a file.
std::string TempName(const char* tag) {
  return testing::TempDir() + "vyx_writer_" + tag + "_" + std::to_string(getpid()) + ".vyx";
}

// Reads the whole file as bytes; a file that cannot be opened yields an empty vector, which the
// volume test treats as a failure.
std::vector<uint8> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// One block as Walk found it; file is filled only for File and Sub blocks, and headerSalt only
// when headers are encrypted.
struct Block {
  uint8 type = 0;
  std::vector<uint8> header;  // decrypted when headers are encrypted
  std::vector<uint8> headerSalt;
  std::vector<uint8> raw;     // the data area as stored
  // For an encrypted entry the padding stays in data, so callers compare or trim against the
  // unpacked length.
  std::vector<uint8> data;    // decrypted (still padded) when the entry is
  std::unique_ptr<FileHeader> file;
};

// Walks the archive the way the extractor does: marker, main header, then
// blocks (salt + padded encrypted header when `headerPassword` is given)
// until the end block. Fails the test on any inconsistency.
std::vector<Block> Walk(const std::vector<uint8>& bytes, size_t start, const char* headerPassword,
                        const char* dataPassword) {
  std::vector<Block> blocks;
  // The marker and the fixed-size main header must fit before kEncryptedHeadersFrom; a shorter
  // file fails the test and returns no blocks.
  EXPECT_GE(bytes.size(), start + kEncryptedHeadersFrom);
  if (bytes.size() < start + kEncryptedHeadersFrom) return blocks;
  EXPECT_EQ(0, memcmp(bytes.data() + start, kMarker, kMarkerSize));
  const uint8* main = bytes.data() + start + kMarkerSize;
  EXPECT_EQ(main[2], uint8(BlockType::Main));
  // The main header's first two bytes must equal HeaderCrc16 over its kMainHeaderSize bytes.
  EXPECT_EQ(LoadLE16(main), HeaderCrc16(main, kMainHeaderSize));
  // Block headers start right after the main header, at the same offset whether or not they are
  // encrypted.
  size_t pos = start + kEncryptedHeadersFrom;
  // The guard stops the walk after 1000 blocks, so a chain that never reaches an end block cannot
  // loop forever.
  for (int guard = 0; guard < 1000; guard++) {
    Block b;
    size_t headerBytes;
    // An encrypted header is stored as an 8-byte salt followed by the header padded for the
    // cipher; its size field is only readable after decryption.
    if (headerPassword != nullptr) {
      EXPECT_LE(pos + 8 + 16, bytes.size());
      if (pos + 8 + 16 > bytes.size()) break;
      Aes128Decryptor aes;
      DerivePasswordKey(&aes, headerPassword, bytes.data() + pos, false, false);
      std::vector<uint8> first(bytes.begin() + pos + 8, bytes.begin() + pos + 24);
      // A second decryptor opens only the first 16 bytes to read the size at offset 5, so aes is
      // still unused when it decrypts the whole header from its start.
      Aes128Decryptor probe;
      DerivePasswordKey(&probe, headerPassword, bytes.data() + pos, false, false);
      probe.DecryptInPlace(first.data(), 16);
      const size_t size = LoadLE16(first.data() + 5);
      // headerBytes counts the salt plus the padded header, so pos later jumps over both.
      headerBytes = 8 + PaddedHeaderSize(size);
      EXPECT_LE(pos + headerBytes, bytes.size());
      if (pos + headerBytes > bytes.size()) break;
      b.headerSalt.assign(bytes.begin() + pos, bytes.begin() + pos + 8);
      b.header.assign(bytes.begin() + pos + 8, bytes.begin() + pos + headerBytes);
      aes.DecryptInPlace(b.header.data(), static_cast<int32>(b.header.size()));
      // Bytes past the header's own size are padding and must decrypt to zero; dropping them lets
      // the CRC check and the parsers see only the header.
      for (size_t i = size; i < b.header.size(); i++) EXPECT_EQ(b.header[i], 0) << "padding";
      b.header.resize(size);
    } else {
      // Unencrypted, the 16-bit size at offset 5 is the whole header length and the header is
      // copied as stored.
      const size_t size = LoadLE16(bytes.data() + pos + 5);
      headerBytes = size;
      b.header.assign(bytes.begin() + pos, bytes.begin() + pos + size);
    }
    EXPECT_GE(b.header.size(), kBaseHeaderSize);
    // A header shorter than the base header has no type or size to go on, so the walk stops.
    if (b.header.size() < kBaseHeaderSize) break;
    // The first two bytes must equal HeaderCrc16 over the entire header buffer.
    EXPECT_EQ(LoadLE16(b.header.data()), HeaderCrc16(b.header.data(), uint32(b.header.size())))
        << "header CRC at " << pos;
    b.type = b.header[2];
    // pos moves past the header before any data is taken, so the data of File and Sub blocks
    // starts here.
    pos += headerBytes;
    if (b.type == uint8(BlockType::File) || b.type == uint8(BlockType::Sub)) {
      // The reader's own parsers read File and Sub headers; the cursor must end exactly at the
      // header's end, so the writer adds no byte the parser skips.
      HeaderCursor c(b.header.data(), uint32(b.header.size()));
      BaseHeader base = ParseBaseHeader(c);
      b.file.reset(new FileHeader);
      ParseFileHeader(c, base, b.file.get());
      EXPECT_FALSE(c.Overrun());
      EXPECT_EQ(c.Pos(), b.header.size()) << "every header byte is a listed field";
      EXPECT_LE(pos + b.file->packedSize, bytes.size());
      // packedSize bytes of data follow the header and pos skips over them.
      b.raw.assign(bytes.begin() + pos, bytes.begin() + pos + b.file->packedSize);
      b.data = b.raw;
      pos += b.file->packedSize;
      // An encrypted entry must have a salt, the current version and a length that is a multiple
      // of 16; it is decrypted with the data password under its own salt.
      if (b.file->Has(FileFlags::Encrypted)) {
        EXPECT_TRUE(b.file->Has(FileFlags::Salt));
        EXPECT_EQ(b.file->version, kVersionCurrent);
        EXPECT_EQ(b.data.size() % 16, 0u);
        Aes128Decryptor aes;
        DerivePasswordKey(&aes, dataPassword, b.file->salt, false, false);
        aes.DecryptInPlace(b.data.data(), static_cast<int32>(b.data.size()));
      }
    }
    // The end block is kept in the result and ends the walk.
    const bool end = b.type == uint8(BlockType::End);
    blocks.push_back(std::move(b));
    if (end) break;
  }
  EXPECT_EQ(pos, bytes.size()) << "nothing after the end block";
  return blocks;
}

// Metadata of an entry together with the bytes stored for it.
struct Sample {
  EntryMeta meta;
  std::string data;
};

// Four entries: an ASCII file with an odd second and a fraction, a non-ASCII name with 5000 bytes,
// an empty file with a 100 ns fraction, and a directory without data.
std::vector<Sample> Samples() {
  std::vector<Sample> s(4);
  s[0].meta.name = "app\\readme.txt";
  s[0].meta.attributes = kAttrArchive;
  s[0].meta.mtimeSeconds = 1700000001;  // odd second
  s[0].meta.mtimeNanos = 968750000;     // fraction 9,687,500
  s[0].data = "hello, world\n";
  s[1].meta.name = "app\\\xE8\xAF\xB4\xE6\x98\x8E \xF0\x9F\x8E\x89.txt";  // 说明 🎉.txt
  s[1].meta.attributes = kAttrArchive | kAttrReadOnly;
  s[1].meta.mtimeSeconds = 1600000000;  // even second, no fraction: no extended time
  s[1].data = std::string(5000, 'z');
  s[2].meta.name = "app\\empty";
  s[2].meta.attributes = kAttrArchive;
  s[2].meta.mtimeSeconds = 1600000000;
  // 100 ns is one fraction unit, so subsecond becomes 1 and the extended time is required even on
  // an even second.
  s[2].meta.mtimeNanos = 100;
  s[3].meta.name = "app";
  s[3].meta.isDirectory = true;
  s[3].meta.attributes = kAttrDirectory;
  s[3].meta.mtimeSeconds = 1650000000;
  return s;
}

// Writes the comment and the samples (stored) and returns the file's bytes.
std::vector<uint8> WriteSamples(const std::string& path, const WriterOptions& options,
                                const std::vector<Sample>& samples) {
  ArchiveWriter w(options);
  std::string error;
  EXPECT_TRUE(w.Create(path, &error)) << error;
  const std::vector<uint8> comment = {'T', 'i', 't', 'l', 'e', '=', 'x'};
  // The comment is added before any entry and stored as is, so it becomes the first block after
  // the main header.
  PackedData stored;
  stored.data = comment.data();
  stored.size = comment.size();
  EXPECT_TRUE(w.AddComment(comment, false, stored, &error)) << error;
  for (const Sample& s : samples) {
    PackedData pd;
    pd.data = reinterpret_cast<const uint8*>(s.data.data());
    pd.size = s.data.size();
    // Entries are stored, so the raw bytes and the packed form point at the same buffer.
    EXPECT_TRUE(w.AddEntry(s.meta, pd.data, pd.size, pd, &error)) << error;
  }
  // Finish has to succeed before ReadFile, which reads whatever is on disk at that point.
  EXPECT_TRUE(w.Finish(&error)) << error;
  return ReadFile(path);
}

// Expects the comment block first, then one File block per sample in the same order, then the end
// block.
void CheckSamples(const std::vector<Block>& blocks, const std::vector<Sample>& samples, bool encrypted) {
  ASSERT_EQ(blocks.size(), samples.size() + 2);  // comment, entries, end
  const FileHeader& cmt = *blocks[0].file;
  EXPECT_EQ(blocks[0].type, uint8(BlockType::Sub));
  EXPECT_STREQ(cmt.name, "CMT");
  // The comment data is trimmed to its unpacked size, which drops cipher padding when headers are
  // encrypted.
  EXPECT_EQ(std::string(blocks[0].data.begin(), blocks[0].data.begin() + cmt.unpackedSize), "Title=x");
  EXPECT_EQ(blocks.back().type, uint8(BlockType::End));
  for (size_t i = 0; i < samples.size(); i++) {
    const Sample& s = samples[i];
    const Block& b = blocks[i + 1];
    ASSERT_EQ(b.type, uint8(BlockType::File));
    const FileHeader& h = *b.file;
    SCOPED_TRACE(s.meta.name);
    EXPECT_EQ(h.IsDirectory(), s.meta.isDirectory);
    EXPECT_EQ(h.attributes, s.meta.attributes);
    EXPECT_EQ(h.hostOs, kHostWin32);
    EXPECT_EQ(h.unpackedSize, s.data.size());
    EXPECT_EQ(h.method, kMethodStore);
    EXPECT_EQ(h.Has(FileFlags::Encrypted), encrypted && !s.meta.isDirectory);
    // Data is compared only up to the sample's length, because decrypted data keeps its padding.
    EXPECT_EQ(std::string(b.data.begin(), b.data.begin() + std::min(b.data.size(), s.data.size())), s.data);
    // fileCrc is CRC-32 with the usual initial and final inversion over the data; the directory
    // has zero.
    EXPECT_EQ(h.fileCrc, s.meta.isDirectory ? 0u : Crc32Update(~0u, s.data.data(), s.data.size()) ^ ~0u);
    // Names: 8-bit for ASCII, the UTF-16 form otherwise.
    std::u16string wide;
    // wideName is copied up to its zero terminator.
    for (const char16_t* p = h.wideName; *p; p++) wide.push_back(*p);
    // Only the non-ASCII sample may carry the Unicode flag; for every other sample the 8-bit name
    // must match exactly, backslashes included.
    if (h.Has(FileFlags::UnicodeName)) {
      EXPECT_EQ(wide, u"app\\说明 🎉.txt");
    } else {
      EXPECT_EQ(std::string(h.name), s.meta.name);
    }
    // Times: local time to the second, plus the 100 ns fraction.
    time_t t = static_cast<time_t>(s.meta.mtimeSeconds);
    struct tm tm;
    // The expected fields come from localtime_r, so the header time is in the local zone of the
    // machine running the test.
    localtime_r(&t, &tm);
    EXPECT_EQ(h.modified.year, tm.tm_year + 1900);
    EXPECT_EQ(h.modified.month, tm.tm_mon + 1);
    EXPECT_EQ(h.modified.day, tm.tm_mday);
    EXPECT_EQ(h.modified.hour, tm.tm_hour);
    EXPECT_EQ(h.modified.minute, tm.tm_min);
    EXPECT_EQ(h.modified.second, tm.tm_sec);
    // subsecond is in 100 ns units: 968750000 ns gives 9687500.
    EXPECT_EQ(h.modified.subsecond, s.meta.mtimeNanos / 100);
    // The extended time appears only when the DOS time cannot hold the value: an odd second, since
    // DOS time keeps even seconds, or any fraction.
    EXPECT_EQ(h.Has(FileFlags::ExtTime), (tm.tm_sec & 1) != 0 || s.meta.mtimeNanos != 0);
  }
}

class WriterTest : public testing::Test {
 protected:
  void SetUp() override { InitDbcsTable(); }
  // TearDown removes only the last path assigned; tests that write several files remove the
  // earlier ones themselves.
  void TearDown() override { std::remove(path.c_str()); }
  std::string path;
};

TEST_F(WriterTest, PlainArchiveBehindModule) {
  path = TempName("plain");
  WriterOptions o;
  // 1000 bytes of 0xCC go in front, so the marker must start at offset 1000, the start Walk is
  // given.
  o.module.assign(1000, 0xCC);
  const std::vector<Sample> samples = Samples();
  const std::vector<uint8> bytes = WriteSamples(path, o, samples);
  ASSERT_GT(bytes.size(), 1000u);
  EXPECT_EQ(bytes[999], 0xCC);
  EXPECT_EQ(access(path.c_str(), X_OK), 0) << "an installer is executable";
  CheckSamples(Walk(bytes, 1000, nullptr, nullptr), samples, false);
}

TEST_F(WriterTest, EncryptedDataAndHeaders) {
  const char* kPassword = "p\xC3\xA4ss w\xE5\xAF\x86";  // non-ASCII, UTF-8 on the command line
  for (bool headers : {false, true}) {
    SCOPED_TRACE(headers ? "headers encrypted" : "data encrypted");
    path = TempName(headers ? "hp" : "p");
    WriterOptions o;
    o.password = kPassword;
    o.encryptHeaders = headers;
    const std::vector<Sample> samples = Samples();
    const std::vector<uint8> bytes = WriteSamples(path, o, samples);
    // The main flags sit 3 bytes into the main header, right after the marker.
    const uint16 mainFlags = LoadLE16(bytes.data() + kMarkerSize + 3);
    EXPECT_EQ((mainFlags & MainFlags::EncryptedHeaders) != 0, headers);
    // The header password is passed only when headers are encrypted; data is always encrypted
    // here, so the data password is always given.
    const std::vector<Block> blocks = Walk(bytes, 0, headers ? kPassword : nullptr, kPassword);
    CheckSamples(blocks, samples, true);
    // The comment is encrypted together with the headers only.
    EXPECT_EQ(blocks[0].file->Has(FileFlags::Encrypted), headers);
    // Fresh salts: no two entries share one.
    for (size_t i = 1; i + 2 < blocks.size(); i++) {
      if (!blocks[i].file->Has(FileFlags::Salt) || !blocks[i + 1].file->Has(FileFlags::Salt)) continue;
      EXPECT_NE(0, memcmp(blocks[i].file->salt, blocks[i + 1].file->salt, 8));
    }
    // One key derivation per entry: a header with data is encrypted under
    // the data's salt; blocks without data share one salt.
    if (headers) {
      std::vector<std::vector<uint8>> shared;
      for (const Block& b : blocks) {
        if (b.file && b.file->Has(FileFlags::Salt)) {
          EXPECT_EQ(b.headerSalt, std::vector<uint8>(b.file->salt, b.file->salt + 8));
        } else {
          shared.push_back(b.headerSalt);
        }
      }
      ASSERT_GE(shared.size(), 2u);  // the folder and the end block
      for (const auto& salt : shared) EXPECT_EQ(salt, shared[0]);
    }
    // Each pass removes its own file, because path is reassigned and TearDown sees only the last
    // value.
    std::remove(path.c_str());
  }
}

TEST_F(WriterTest, VolumesSplitEntriesIntoParts) {
  for (bool encrypted : {false, true}) {
    SCOPED_TRACE(encrypted ? "encrypted headers" : "plain");
    path = TempName(encrypted ? "volhp" : "vol");
    WriterOptions o;
    // 700-byte volumes force the 3000-byte sample across several volumes; each next volume name
    // adds a plus sign to the previous one.
    o.volumeSize = 700;
    o.nextVolumeName = [](const std::string& name) { return name + "+"; };
    if (encrypted) {
      o.password = "pw";  // data encrypted too
      o.encryptHeaders = true;
    }
    std::vector<Sample> samples = Samples();
    samples[1].data.clear();
    // Each byte is i*7 + i/256 cut to a char; the i/256 term shifts every run of 256 bytes, so a
    // part joined in the wrong place changes the result.
    for (int i = 0; i < 3000; i++) samples[1].data.push_back(static_cast<char>(i * 7 + i / 256));
    WriteSamples(path, o, samples);

    // Entry data put together from the parts of all volumes.
    std::map<std::string, std::string> whole;
    std::map<std::string, uint32> lastCrc;
    std::map<std::string, std::vector<uint8>> salts;
    std::string volume = path;
    size_t volumes = 0;
    // Volumes are read until an end block lacks the next-volume flag; volumes counts how many were
    // read.
    for (bool more = true; more; volumes++) {
      const std::vector<uint8> bytes = ReadFile(volume);
      ASSERT_FALSE(bytes.empty()) << volume;
      EXPECT_LE(bytes.size(), o.volumeSize);
      const uint16 mainFlags = LoadLE16(bytes.data() + kMarkerSize + 3);
      EXPECT_TRUE(mainFlags & MainFlags::Volume);
      // Only the first volume may carry the first-volume flag.
      EXPECT_EQ((mainFlags & MainFlags::FirstVolume) != 0, volumes == 0);
      const std::vector<Block> blocks = Walk(bytes, 0, encrypted ? "pw" : nullptr, "pw");
      ASSERT_FALSE(blocks.empty());
      ASSERT_EQ(blocks.back().type, uint8(BlockType::End));
      // The end flags at offset 3 of the end header tell whether another volume follows.
      more = (LoadLE16(blocks.back().header.data() + 3) & EndFlags::NextVolume) != 0;
      for (const Block& b : blocks) {
        if (b.type != uint8(BlockType::File)) continue;
        const FileHeader& h = *b.file;
        std::string& data = whole[h.name];
        // A part must be marked as continued exactly when bytes for that name were already
        // collected from earlier volumes.
        EXPECT_EQ(h.Has(FileFlags::SplitBefore), !data.empty()) << h.name;
        if (h.Has(FileFlags::SplitAfter)) {
          // A part that goes on: the CRC of its bytes as stored.
          EXPECT_EQ(b.raw.size() % (encrypted ? 16 : 1), 0u) << "cut at cipher blocks";
          EXPECT_EQ(h.fileCrc, Crc32Update(~0u, b.raw.data(), b.raw.size()) ^ ~0u) << h.name;
        }
        // Each part overwrites the CRC, so the last part's CRC is kept; after the loop it must
        // equal the CRC of the whole entry.
        lastCrc[h.name] = h.fileCrc;
        // The salt is also overwritten per part, so decryption below uses the salt of the last
        // part.
        salts[h.name].assign(h.salt, h.salt + 8);
        data.append(b.raw.begin(), b.raw.end());  // the cipher chain runs across parts
      }
      volume += "+";
      // The volume just read is deleted once the next name is formed, so only unread volumes stay
      // on disk.
      std::remove((volume.substr(0, volume.size() - 1)).c_str());
    }
    // With 700-byte volumes, the samples and the 3000-byte entry must take at least four volumes.
    EXPECT_GE(volumes, 4u);
    for (const Sample& smp : samples) {
      if (smp.meta.isDirectory) continue;
      SCOPED_TRACE(smp.meta.name);
      // The 8-bit name of the Unicode sample is its stand-in.
      const std::string key = &smp == &samples[1] ? "app\\__ __.txt" : smp.meta.name;
      std::string& d = whole[key];
      // Encrypted data is decrypted as one chain over all joined parts and then trimmed to the
      // sample's length.
      if (encrypted) {
        Aes128Decryptor aes;
        DerivePasswordKey(&aes, "pw", salts[key].data(), false, false);
        aes.DecryptInPlace(reinterpret_cast<uint8*>(&d[0]), static_cast<int32>(d.size()));
      }
      d.resize(std::min(d.size(), smp.data.size()));  // cipher padding
      EXPECT_TRUE(d == smp.data);
      EXPECT_EQ(lastCrc[key], Crc32Update(~0u, smp.data.data(), smp.data.size()) ^ ~0u);
    }
  }
}

TEST_F(WriterTest, AbortLeavesNothing) {
  path = TempName("abort");
  std::remove(path.c_str());
  {
    ArchiveWriter w{WriterOptions()};
    std::string error;
    ASSERT_TRUE(w.Create(path, &error)) << error;
    EntryMeta bad;
    bad.name = "\xFF\xFE";  // not UTF-8
    PackedData pd;
    // A name that is not valid UTF-8 must make AddEntry fail with an error that mentions the name.
    EXPECT_FALSE(w.AddEntry(bad, nullptr, 0, pd, &error));
    EXPECT_NE(error.find("name"), std::string::npos);
  }  // destroyed without Finish
  // Destroying the writer without Finish must remove the archive it created.
  EXPECT_NE(access(path.c_str(), F_OK), 0);
  const std::string dir = path.substr(0, path.rfind('/') + 1);
  const std::string base = path.substr(dir.size());
  // No file in the directory may start with the archive's base name, so no leftover file stays
  // behind either.
  if (DIR* d = opendir(dir.c_str())) {
    while (struct dirent* e = readdir(d)) EXPECT_NE(std::string(e->d_name).find(base), 0u) << e->d_name;
    closedir(d);
  }
}

TEST(ExtendedTime, FractionBytesAndOddSecond) {
  struct Case {
    bool odd;
    uint32 nanos;
    std::vector<uint8> bytes;
  } cases[] = {
      {false, 0, {}},
      {true, 0, {0x00, 0xC0}},
      {false, 968750000, {0x00, 0xB0, 0xCC, 0xD1, 0x93}},  // 9,687,500 = 0x93D1CC
      {false, 6553600, {0x00, 0x90, 0x01}},                  // 65,536: one top byte
      {true, 25600, {0x00, 0xE0, 0x01, 0x00}},               // 256: two top bytes
      {false, 99, {}},                                       // below 100 ns
  };
  // ExtendedModTime returns a two-byte flag word followed by the fraction in 100 ns units, with
  // zero low bytes left out: 65,536 units need one byte and 256 units two. A value below 100 ns
  // rounds to zero units, so an even second then needs no field at all.
  for (const Case& c : cases) EXPECT_EQ(ExtendedModTime(c.odd, c.nanos), c.bytes) << c.nanos;
}

}  // namespace
