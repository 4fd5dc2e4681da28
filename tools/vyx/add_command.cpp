// vyx a: scan, pack and write an archive (or an installer).
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>

#include "archive/archive_reader.h"
#include "archive/format.h"
#include "cli.h"
#include "pack/archive_writer.h"
#include "pack/method29.h"
#include "pack/name_encoder.h"
#include "pack/source_tree.h"
#include "platform/strings.h"

namespace {

// Window class bits of compressed entries (4 MB window). Readers ignore them;
// they tell other tools how much memory the entry needs.
constexpr uint16 kWindowBits4M = 0x00C0;

// Input of one batch handed to the encoder at once (threads share a batch).
constexpr uint64 kBatchBytes = 64ull << 20;

bool ReadWholeFile(const std::string& path, std::vector<uint8>* out, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *error = "cannot open " + path;
    return false;
  }
  out->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  if (in.bad()) {
    *error = "cannot read " + path;
    return false;
  }
  return true;
}

// The comment file as the reader wants it: plain ASCII and text that is not
// UTF-8 stay 8-bit; UTF-8 with other characters becomes UTF-16LE, which the
// module turns into the code page of the machine it runs on.
void PrepareComment(std::vector<uint8> text, std::vector<uint8>* out, bool* utf16) {
  *utf16 = false;
  if (text.size() >= 2 && text[0] == 0xFF && text[1] == 0xFE) {
    out->assign(text.begin() + 2, text.end());
    *utf16 = true;
    return;
  }
  if (text.size() >= 3 && text[0] == 0xEF && text[1] == 0xBB && text[2] == 0xBF) text.erase(text.begin(), text.begin() + 3);
  bool ascii = true;
  for (uint8 c : text) ascii = ascii && c < 0x80;
  std::u16string wide;
  if (ascii || !Utf8ToUtf16(std::string(text.begin(), text.end()), &wide)) {
    *out = std::move(text);
    return;
  }
  out->clear();
  for (char16_t u : wide) {
    out->push_back(static_cast<uint8>(u));
    out->push_back(static_cast<uint8>(u >> 8));
  }
  *utf16 = true;
}

// The installer module must leave the marker findable: no copy of it inside
// the module, and the archive must start within the reader's search window.
bool CheckModule(const std::vector<uint8>& module, const std::string& path, std::string* error) {
  if (module.size() > kMarkerSearchSize) {
    *error = path + " is too large to carry an archive: " + std::to_string(module.size()) +
             " bytes, the archive must start within the first " + std::to_string(kMarkerSearchSize);
    return false;
  }
  for (size_t i = 0; i + kMarkerSize <= module.size(); i++) {
    if (module[i] == kMarker[0] && std::equal(kMarker, kMarker + kMarkerSize, module.begin() + i)) {
      *error = path + " contains the archive marker at offset " + std::to_string(i) +
               "; the installer would read it as its archive";
      return false;
    }
  }
  return true;
}

std::string Percent(uint64 part, uint64 whole) {
  if (whole == 0) return "100%";
  return std::to_string(part * 100 / whole) + "%";
}

class Progress {
 public:
  Progress(bool quiet, uint64 total) : show(!quiet && isatty(2) && total > (8u << 20)), total(total) {}
  void Advance(uint64 bytes) {
    done += bytes;
    if (!show) return;
    const int pct = static_cast<int>(done * 100 / total);
    if (pct != last) {
      std::fprintf(stderr, "\r%3d%%", pct);
      last = pct;
    }
  }
  void End() {
    if (show) std::fputs("\r    \r", stderr);
  }

 private:
  bool show;
  uint64 total;
  uint64 done = 0;
  int last = -1;
};

}  // namespace

int RunAdd(CliOptions& o) {
  if (o.encrypt && !o.passwordGiven && !AskPasswordOnTerminal(true, &o.password)) return kExitUsage;

  WriterOptions wo;
  wo.solid = o.solid && o.level > 0;
  wo.password = o.encrypt ? o.password : std::string();
  wo.encryptHeaders = o.encryptHeaders;
  wo.volumeSize = o.volumeSize;
  // Later volumes are named the way the extractor looks for them.
  wo.nextVolumeName = [](const std::string& name) {
    char buf[kNameSize];
    StrCopyBounded(buf, name.c_str(), sizeof buf);
    NextVolumeFileName(buf, true);
    return std::string(buf);
  };
  std::string error;
  wo.moduleChecksumOffset = o.moduleChecksumOffset;
  if (o.moduleGiven) wo.module = o.moduleBytes;
  if (!o.sfxModule.empty()) {
    if (!o.moduleGiven && !ReadWholeFile(o.sfxModule, &wo.module, &error)) {
      Complain(error);
      return kExitFatal;
    }
    if (!CheckModule(wo.module, o.sfxModule, &error)) {
      Complain(error);
      return kExitFatal;
    }
  }
  std::vector<uint8> comment;
  bool commentUtf16 = false;
  if (o.commentTextGiven) {
    PrepareComment(std::vector<uint8>(o.commentText.begin(), o.commentText.end()), &comment, &commentUtf16);
  } else if (!o.commentFile.empty()) {
    std::vector<uint8> raw;
    if (!ReadWholeFile(o.commentFile, &raw, &error)) {
      Complain(error);
      return kExitFatal;
    }
    PrepareComment(std::move(raw), &comment, &commentUtf16);
  }

  ArchiveWriter writer(wo);
  if (!writer.Create(o.archive, &error)) {
    Complain(error);
    return kExitFatal;
  }
  uint64 dev = 0, ino = 0;
  writer.OutputIdentity(&dev, &ino);
  ScanResult scan;
  if (!ScanSources(o.paths, dev, ino, &scan, &error)) {
    Complain(error);
    return kExitFatal;
  }
  // The archive being replaced must not be packed into its successor.
  struct stat old;
  if (stat(o.archive.c_str(), &old) == 0) {
    std::vector<SourceItem> kept;
    for (SourceItem& item : scan.items) {
      struct stat st;
      if (item.isDirectory || stat(item.diskPath.c_str(), &st) != 0 || st.st_dev != old.st_dev ||
          st.st_ino != old.st_ino) {
        kept.push_back(std::move(item));
      }
    }
    scan.items.swap(kept);
  }
  for (const std::string& w : scan.warnings) Complain("warning: " + w);
  for (const SourceItem& item : scan.items) {
    std::string why;
    if (!IsWindowsFileName(item.storedName, &why)) {
      Complain("note: " + item.storedName + " is no valid Windows file name (" + why + ")");
    }
  }
  if (scan.items.empty()) {
    Complain("nothing to add");
    return kExitFatal;
  }

  Method29Options mo;
  mo.level = o.level > 0 ? o.level : 3;
  mo.solid = o.solid;
  mo.threads = o.threads;
  mo.filters = o.filters;
  mo.filter = o.filter;
  mo.ppm = o.ppm;
  mo.ppmOrder = o.ppmOrder;
  mo.ppmMemoryMb = o.ppmMemoryMb;
  std::unique_ptr<Method29Encoder> encoder;
  if (o.level > 0) encoder.reset(new Method29Encoder(mo));

  // The comment is compressed on its own, outside a solid stream.
  if (!comment.empty()) {
    PackedData pd;
    pd.data = comment.data();
    pd.size = comment.size();
    Method29Entry packedComment;
    if (o.level > 0) {
      Method29Options co = mo;
      co.solid = false;
      packedComment = Method29Encoder(co).EncodeEntry(comment.data(), comment.size());
      if (!packedComment.store) {
        pd.data = packedComment.packed.data();
        pd.size = packedComment.packed.size();
        pd.method = static_cast<uint8>('0' + o.level);
        pd.version = kVersionCurrent;
      }
    }
    if (!writer.AddComment(comment, commentUtf16, pd, &error)) {
      Complain(error);
      return kExitFatal;
    }
  }

  uint64 totalIn = 0, totalOut = 0;
  for (const SourceItem& item : scan.items) totalIn += item.size;
  Progress progress(o.quiet, totalIn);
  bool warnings = !scan.warnings.empty();

  // Files are read and packed in batches so that threads can share the work
  // and memory stays bounded; entries are written in scan order.
  size_t next = 0;
  while (next < scan.items.size()) {
    size_t end = next;
    uint64 batch = 0;
    std::vector<std::vector<uint8>> contents;
    std::vector<bool> unreadable;
    while (end < scan.items.size() && (end == next || batch + scan.items[end].size <= kBatchBytes)) {
      const SourceItem& item = scan.items[end];
      contents.emplace_back();
      // A file that went away or cannot be read since the scan is left out.
      unreadable.push_back(!item.isDirectory && !ReadWholeFile(item.diskPath, &contents.back(), &error));
      if (unreadable.back()) {
        Complain("warning: " + error + ", left out");
        warnings = true;
      }
      batch += contents.back().size();
      end++;
    }
    std::vector<Method29Entry> packed(end - next);
    if (encoder) {
      std::vector<std::pair<const uint8_t*, size_t>> jobs;
      std::vector<size_t> jobIndex;
      for (size_t i = next; i < end; i++) {
        if (scan.items[i].isDirectory || unreadable[i - next] || contents[i - next].empty()) continue;
        jobs.emplace_back(contents[i - next].data(), contents[i - next].size());
        jobIndex.push_back(i - next);
      }
      std::vector<Method29Entry> results = encoder->EncodeEntries(jobs);
      for (size_t j = 0; j < results.size(); j++) packed[jobIndex[j]] = std::move(results[j]);
    }
    for (size_t i = next; i < end; i++) {
      if (unreadable[i - next]) continue;
      const SourceItem& item = scan.items[i];
      const std::vector<uint8>& data = contents[i - next];
      const Method29Entry& result = packed[i - next];
      PackedData pd;
      // Never expand: the encoder stores what it cannot shrink (and, in a
      // solid stream, rolls its state back so the stream skips the entry).
      if (encoder && !data.empty() && !result.store) {
        pd.data = result.packed.data();
        pd.size = result.packed.size();
        pd.method = static_cast<uint8>('0' + o.level);
        pd.version = kVersionCurrent;
        pd.solid = result.solidFlag;
        pd.windowBits = kWindowBits4M;
      } else {
        pd.data = data.data();
        pd.size = data.size();
      }
      EntryMeta meta;
      meta.name = item.storedName;
      meta.isDirectory = item.isDirectory;
      meta.attributes = item.attributes;
      meta.mtimeSeconds = item.mtimeSeconds;
      meta.mtimeNanos = item.mtimeNanos;
      if (data.size() != item.size && !item.isDirectory) {
        Complain("warning: " + item.diskPath + " changed while it was read");
        warnings = true;
      }
      if (!writer.AddEntry(meta, data.data(), data.size(), pd, &error)) {
        progress.End();
        Complain(error);
        return kExitFatal;
      }
      totalOut += pd.size;
      progress.Advance(data.size());
      if (!o.quiet) {
        std::string line = "  " + item.storedName;
        if (item.isDirectory) line += "\\";
        else line += "  " + std::to_string(data.size()) + " -> " + std::to_string(pd.size);
        std::printf("%s\n", line.c_str());
      }
    }
    next = end;
  }
  if (!writer.Finish(&error)) {
    progress.End();
    Complain(error);
    return kExitFatal;
  }
  progress.End();
  if (!o.quiet) {
    std::printf("%zu entries, %llu bytes packed to %llu (%s)%s\n", scan.items.size(),
                static_cast<unsigned long long>(totalIn), static_cast<unsigned long long>(totalOut),
                Percent(totalOut, totalIn).c_str(), wo.module.empty() ? "" : ", installer");
    if (writer.VolumeNames().size() > 1) {
      std::printf("%zu volumes:", writer.VolumeNames().size());
      for (const std::string& v : writer.VolumeNames()) std::printf(" %s", v.c_str());
      std::printf("\n");
    }
  }
  return warnings ? kExitWarning : kExitOk;
}
