// A test-only archive writer that lays out every header field by hand, so
// tests can build the headers a real writer would never produce: wrong CRCs,
// lying sizes, odd flags, encrypted headers, traversal names.
#pragma once

#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include "archive/format.h"
#include "crypt/aes.h"
#include "crypt/crc32.h"
#include "crypt/password_key.h"

namespace testarc {

inline uint32_t Crc32(const void* p, size_t n) { return ~Crc32Update(0xFFFFFFFFu, p, n); }
inline uint32_t Crc32(const std::string& s) { return Crc32(s.data(), s.size()); }

// 2020-01-02 03:04:06
constexpr uint32_t kDosTime = (40u << 25) | (1u << 21) | (2u << 16) | (3u << 11) | (4u << 5) | 3u;

// One header, field by field. Finish() fills the size and the CRC.
struct Header {
  std::vector<uint8_t> b;
  explicit Header(uint8_t type, uint16_t flags) {
    U16(0);  // CRC, filled by Finish
    U8(type);
    U16(flags);
    U16(0);  // size, filled by Finish
  }
  Header& U8(uint32_t v) {
    b.push_back(uint8_t(v));
    return *this;
  }
  Header& U16(uint32_t v) { return U8(v).U8(v >> 8); }
  Header& U32(uint32_t v) { return U16(v).U16(v >> 16); }
  Header& Bytes(const void* p, size_t n) {
    const uint8_t* q = static_cast<const uint8_t*>(p);
    b.insert(b.end(), q, q + n);
    return *this;
  }
  Header& Str(const std::string& s) { return Bytes(s.data(), s.size()); }
  uint16_t Flags() const { return uint16_t(b[3] | b[4] << 8); }
  // sizeOverride: the size field to store (0: the real size); crcEnd: the
  // bytes the CRC covers (0: all); badCrc: store a wrong CRC.
  std::vector<uint8_t> Finish(uint32_t sizeOverride = 0, size_t crcEnd = 0, bool badCrc = false) {
    uint32_t size = sizeOverride ? sizeOverride : uint32_t(b.size());
    b[5] = uint8_t(size);
    b[6] = uint8_t(size >> 8);
    size_t end = crcEnd ? crcEnd : b.size();
    uint16_t crc = uint16_t(Crc32(b.data() + 2, end - 2));
    if (badCrc) crc ^= 0x5555;
    b[0] = uint8_t(crc);
    b[1] = uint8_t(crc >> 8);
    return b;
  }
};

// Compact Unicode form using only the two-byte literal code (flags 0xAA).
inline std::vector<uint8_t> EncodeWideName(const std::u16string& w) {
  std::vector<uint8_t> out{0};  // high byte
  for (size_t i = 0; i < w.size(); i++) {
    if (i % 4 == 0) out.push_back(0xAA);
    out.push_back(uint8_t(w[i]));
    out.push_back(uint8_t(w[i] >> 8));
  }
  return out;
}

struct Entry {
  std::string name;
  std::string data;
  std::u16string wideName;  // non-empty: flag UnicodeName
  uint16_t flags = 0;       // extra flags
  bool directory = false;
  uint8_t host = kHostWin32;
  uint32_t attributes = kAttrArchive;
  uint32_t dosTime = kDosTime;
  uint8_t version = kVersionCurrent;
  uint8_t method = kMethodStore;
  bool badDataCrc = false;
  bool badHeaderCrc = false;
  std::string packedOverride;  // stored instead of data when set
  bool usePackedOverride = false;
  uint32_t unpackedOverride = 0;  // 0: data.size()
  std::vector<uint8_t> extTime;   // flag ExtTime with these bytes
  std::vector<uint8_t> salt;      // flag Salt with these 8 bytes
};

class Writer {
 public:
  std::vector<uint8_t> out;
  // Encrypted headers: every block after the main header.
  std::string headerPassword;
  uint8_t headerSaltSeed = 1;

  Writer& Prefix(size_t n, uint8_t fill = 0x90) {
    out.insert(out.end(), n, fill);
    return *this;
  }
  Writer& Marker() {
    out.insert(out.end(), kMarker, kMarker + kMarkerSize);
    return *this;
  }
  Writer& Main(uint16_t flags = 0, bool badCrc = false) {
    Header h(uint8_t(BlockType::Main), flags);
    h.U16(0).U32(0);
    Put(h.Finish(0, 0, badCrc), {});
    return *this;
  }
  Writer& Start(uint16_t mainFlags = 0) { return Marker().Main(mainFlags); }

  static Header FileHeaderOf(const Entry& e, uint8_t type = uint8_t(BlockType::File)) {
    uint16_t flags = e.flags | FileFlags::HasData;
    if (e.directory) flags |= FileFlags::Directory;
    if (!e.wideName.empty()) flags |= FileFlags::UnicodeName;
    if (!e.extTime.empty()) flags |= FileFlags::ExtTime;
    if (!e.salt.empty()) flags |= FileFlags::Salt;
    std::string packed = e.usePackedOverride ? e.packedOverride : e.data;
    std::string nameField = e.name;
    if (!e.wideName.empty()) {
      nameField.push_back('\0');
      std::vector<uint8_t> enc = EncodeWideName(e.wideName);
      nameField.append(enc.begin(), enc.end());
    }
    uint32_t crc = Crc32(e.data);
    if (e.badDataCrc) crc ^= 1;
    Header h(type, flags);
    h.U32(uint32_t(packed.size()))
        .U32(e.unpackedOverride ? e.unpackedOverride : uint32_t(e.data.size()))
        .U8(e.host)
        .U32(crc)
        .U32(e.dosTime)
        .U8(e.version)
        .U8(e.method)
        .U16(uint32_t(nameField.size()))
        .U32(e.directory ? (e.attributes | kAttrDirectory) : e.attributes);
    if (flags & FileFlags::LargeSizes) h.U32(0).U32(0);
    h.Str(nameField);
    if (!e.salt.empty()) h.Bytes(e.salt.data(), 8);
    if (!e.extTime.empty()) h.Bytes(e.extTime.data(), e.extTime.size());
    return h;
  }

  Writer& File(const Entry& e) {
    Header h = FileHeaderOf(e);
    Put(h.Finish(0, 0, e.badHeaderCrc), e.usePackedOverride ? e.packedOverride : e.data);
    return *this;
  }
  Writer& Dir(const std::string& name) {
    Entry e;
    e.name = name;
    e.directory = true;
    e.attributes = 0;
    return File(e);
  }
  Writer& Stored(const std::string& name, const std::string& data) {
    Entry e;
    e.name = name;
    e.data = data;
    return File(e);
  }
  // Sub-block with stored data and an optional extra area.
  Writer& Sub(const std::string& name, const std::string& data, uint32_t attributes = 0,
              const std::string& extra = "", bool badCrc = false) {
    Entry e;
    e.name = name;
    e.data = data;
    e.attributes = attributes;
    Header h = FileHeaderOf(e, uint8_t(BlockType::Sub));
    h.Str(extra);
    Put(h.Finish(0, 0, badCrc), data);
    return *this;
  }
  Writer& End(uint16_t flags = 0) {
    Header h(uint8_t(BlockType::End), flags);
    if (flags & EndFlags::DataCrc) h.U32(0);
    if (flags & EndFlags::VolumeNumber) h.U16(0);
    Put(h.Finish(), {});
    return *this;
  }
  Writer& Raw(const std::vector<uint8_t>& bytes, const std::string& data = {}) {
    Put(bytes, data);
    return *this;
  }

  // Appends a header (encrypted when headerPassword is set and the main
  // header is already out) and its data area.
  void Put(const std::vector<uint8_t>& header, const std::string& data) {
    bool afterMain = CountMain() > 0;
    if (!headerPassword.empty() && afterMain) {
      uint8_t salt[8];
      for (int i = 0; i < 8; i++) salt[i] = uint8_t(headerSaltSeed * 31 + i);
      headerSaltSeed++;
      out.insert(out.end(), salt, salt + 8);
      std::vector<uint8_t> padded = header;
      padded.resize((header.size() + 15) / 16 * 16, 0);
      Aes128Encryptor enc;
      DerivePasswordKey(&enc, headerPassword.c_str(), salt, false, true);
      enc.EncryptCbc(padded.data(), int32_t(padded.size()), padded.data());
      out.insert(out.end(), padded.begin(), padded.end());
    } else {
      out.insert(out.end(), header.begin(), header.end());
    }
    if (header.size() > 2 && header[2] == uint8_t(BlockType::Main)) mainDone_ = true;
    out.insert(out.end(), data.begin(), data.end());
  }

 private:
  int CountMain() const { return mainDone_ ? 1 : 0; }
  bool mainDone_ = false;
};

// AES-128-CBC encrypted, zero padded data for an entry of version 29.
inline std::string EncryptData(const std::string& plain, const std::string& password,
                               const uint8_t* salt) {
  std::string padded = plain;
  padded.resize((plain.size() + 15) / 16 * 16, '\0');
  Aes128Encryptor enc;
  DerivePasswordKey(&enc, password.c_str(), salt, false, true);
  enc.EncryptCbc(reinterpret_cast<const uint8_t*>(padded.data()), int32_t(padded.size()),
                 reinterpret_cast<uint8_t*>(&padded[0]));
  return padded;
}

}  // namespace testarc
