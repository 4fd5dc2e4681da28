#include "pack/filter_encode.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "base/base.h"
#include "pack/bit_writer.h"
#include "pack/filter_programs.h"

namespace {

// Block lengths: in-place filters must stay below the global area, the
// others need room for a second copy of the block.
constexpr uint32_t kX86Block = 0x3B000;
constexpr uint32_t kCopyBlock = 0x1D000;

uint32_t Le16(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8; }
uint32_t Le32(const uint8_t* p) { return LoadLE32(p); }

void SplitBlocks(uint64_t start, uint64_t end, uint32_t blockLength, const FilterPlan& tmpl,
                 std::vector<FilterPlan>* plans) {
  for (uint64_t pos = start; pos < end;) {
    uint64_t n = std::min<uint64_t>(blockLength, end - pos);
    FilterPlan p = tmpl;
    p.start = pos;
    p.length = uint32_t(n);
    plans->push_back(p);
    pos += n;
  }
}

// --- Detection -------------------------------------------------------------

struct Range {
  uint64_t start, end;
};

void PlanKind(FilterKind kind, uint32_t param, uint64_t start, uint64_t end,
              std::vector<FilterPlan>* plans);

// A file offset for a PE relative address, through the section table.
bool RvaToOffset(const uint8_t* d, size_t n, uint64_t table, uint32_t sections, uint32_t rva,
                 uint64_t* offset) {
  for (uint32_t i = 0; i < sections && table + 40 * (i + 1) <= n; i++) {
    const uint8_t* sec = d + table + 40 * i;
    uint32_t va = Le32(sec + 12), span = std::max(Le32(sec + 8), Le32(sec + 16));
    if (rva >= va && rva - va < span) {
      *offset = uint64_t(Le32(sec + 20)) + (rva - va);
      return *offset < n;
    }
  }
  return false;
}

// The export address and name tables (rising 32-bit addresses) and the
// ordinal table (16-bit, mostly counting up).
void PlanExportTables(const uint8_t* d, size_t n, uint64_t pe, uint64_t table, uint32_t sections,
                      std::vector<FilterPlan>* plans) {
  uint32_t magic = Le16(d + pe + 24);
  uint64_t dirs = pe + 24 + (magic == 0x20B ? 112 : 96);
  uint64_t exportDir;
  if (dirs + 8 > n || Le32(d + dirs) == 0 || !RvaToOffset(d, n, table, sections, Le32(d + dirs), &exportDir) ||
      exportDir + 40 > n)
    return;
  const uint8_t* e = d + exportDir;
  uint64_t functions = Le32(e + 20), names = Le32(e + 24);
  const struct {
    uint32_t rva;
    uint64_t bytes;
    uint32_t channels;
  } parts[] = {{Le32(e + 28), functions * 4, 4}, {Le32(e + 32), names * 4, 4}, {Le32(e + 36), names * 2, 2}};
  for (const auto& part : parts) {
    uint64_t at;
    if (part.bytes < 64 || !RvaToOffset(d, n, table, sections, part.rva, &at)) continue;
    PlanKind(DeltaChannels, part.channels, at, std::min<uint64_t>(n, at + part.bytes), plans);
  }
}

// The code sections of an x86 executable (PE or ELF), in file order; the
// whole file when the section table is missing or unreadable. Empty: not an
// x86 executable. Data and debug sections hold E8/E9 bytes that are no
// calls; converting them costs more than it gains. *tables receives delta
// plans for the PE tables of rising numbers: base relocations (16-bit page
// offsets), and the export tables (32-bit addresses, 16-bit ordinals).
std::vector<Range> X86CodeRanges(const uint8_t* d, size_t n, std::vector<FilterPlan>* tables) {
  std::vector<Range> code;
  auto add = [&](uint64_t off, uint64_t size) {
    if (off >= n || size == 0) return;
    code.push_back({off, std::min<uint64_t>(n, off + size)});
  };
  if (n >= 0x40 && d[0] == 'M' && d[1] == 'Z') {
    uint64_t pe = Le32(d + 0x3C);
    if (pe + 24 > n || memcmp(d + pe, "PE\0\0", 4) != 0) return code;
    uint32_t machine = Le16(d + pe + 4);
    if (machine != 0x14C && machine != 0x8664) return code;
    uint32_t sections = Le16(d + pe + 6);
    uint64_t table = pe + 24 + Le16(d + pe + 20);
    for (uint32_t i = 0; i < sections && table + 40 * (i + 1) <= n; i++) {
      const uint8_t* sec = d + table + 40 * i;
      uint32_t flags = Le32(sec + 36);
      if (flags & (0x20 | 0x20000000)) {
        add(Le32(sec + 20), Le32(sec + 16));  // code / executable
      } else if (memcmp(sec, ".reloc\0", 7) == 0 && Le32(sec + 20) < n) {
        uint64_t start = Le32(sec + 20);
        PlanKind(DeltaChannels, 2, start, std::min<uint64_t>(n, start + Le32(sec + 16)), tables);
      }
    }
    PlanExportTables(d, n, pe, table, sections, tables);
  } else if (n >= 0x34 && memcmp(d, "\x7F" "ELF", 4) == 0 && d[5] == 1) {
    uint32_t machine = Le16(d + 18);
    if (machine != 3 && machine != 62) return code;
    bool is64 = d[4] == 2;
    uint64_t shoff = is64 ? (n >= 0x40 ? LoadLE64(d + 0x28) : 0) : Le32(d + 0x20);
    uint32_t entSize = Le16(d + (is64 ? 0x3A : 0x2E)), count = Le16(d + (is64 ? 0x3C : 0x30));
    for (uint32_t i = 0; i < count && entSize >= (is64 ? 40u : 24u); i++) {
      uint64_t at = shoff + uint64_t(i) * entSize;
      if (at + entSize > n || at < shoff) break;
      const uint8_t* sh = d + at;
      uint32_t type = Le32(sh + 4);
      uint64_t flags = is64 ? LoadLE64(sh + 8) : Le32(sh + 8);
      if (type == 8 || !(flags & 4)) continue;  // no bits in the file, or not executable
      if (is64)
        add(LoadLE64(sh + 24), LoadLE64(sh + 32));
      else
        add(Le32(sh + 16), Le32(sh + 20));
    }
  } else {
    return code;
  }
  if (code.empty()) {
    code.push_back({0, n});
    return code;
  }
  std::sort(code.begin(), code.end(), [](const Range& a, const Range& b) { return a.start < b.start; });
  std::vector<Range> merged;
  for (const Range& r : code) {
    if (!merged.empty() && r.start <= merged.back().end)
      merged.back().end = std::max(merged.back().end, r.end);
    else
      merged.push_back(r);
  }
  return merged;
}

// Call/jump displacements of real x86 code mostly land inside the file;
// those of other data land anywhere in a 4 GiB range.
struct BranchCounts {
  uint64_t calls = 0, plausibleCalls = 0, jumps = 0, plausibleJumps = 0;
};

BranchCounts CountBranches(const uint8_t* d, size_t n) {
  BranchCounts c;
  for (size_t i = 0; i + 5 <= n; i++) {
    if (d[i] != 0xE8 && d[i] != 0xE9) continue;
    int64_t target = int64_t(i) + 5 + int32_t(Le32(d + i + 1));
    bool plausible = target >= 0 && uint64_t(target) < n;
    if (d[i] == 0xE8) {
      c.calls++;
      c.plausibleCalls += plausible;
    } else {
      c.jumps++;
      c.plausibleJumps += plausible;
    }
    if (plausible) i += 4;
  }
  return c;
}

// Jumps are converted too when enough of them look real: converting the
// implausible ones costs about as much as converting a plausible one gains.
FilterKind X86KindFor(const uint8_t* d, size_t n) {
  BranchCounts c = CountBranches(d, n);
  return c.plausibleJumps * 2 > c.jumps && c.plausibleJumps * 8 > c.plausibleCalls ? X86CallJump
                                                                                   : X86Call;
}

bool LooksLikeX86Code(const uint8_t* d, size_t n) {
  if (n < 4096) return false;
  BranchCounts c = CountBranches(d, n);
  // At least one plausible call per 512 bytes, and most calls plausible.
  return c.plausibleCalls * 512 >= n && c.plausibleCalls * 2 >= c.calls;
}

struct ImageInfo {
  uint64_t start = 0, end = 0;
  uint32_t bitsPerPixel = 0, rowBytes = 0;
};

bool ParseBmp(const uint8_t* d, size_t n, ImageInfo* img) {
  if (n < 54 || d[0] != 'B' || d[1] != 'M') return false;
  uint32_t dataOffset = Le32(d + 10), headerSize = Le32(d + 14);
  if (headerSize < 40 || dataOffset >= n) return false;
  int32_t width = int32_t(Le32(d + 18)), height = int32_t(Le32(d + 22));
  uint32_t bpp = Le16(d + 28), compression = Le32(d + 30);
  if (width <= 0 || width > 0x100000 || height == 0 || Le16(d + 26) != 1) return false;
  if (!(compression == 0 || (compression == 3 && bpp == 32))) return false;
  if (bpp != 24 && bpp != 32) return false;
  uint64_t rowBytes = (uint64_t(width) * bpp / 8 + 3) & ~uint64_t(3);
  uint64_t rows = uint64_t(height < 0 ? -int64_t(height) : height);
  img->start = dataOffset;
  img->end = std::min<uint64_t>(n, dataOffset + rowBytes * rows);
  img->bitsPerPixel = bpp;
  img->rowBytes = uint32_t(std::min<uint64_t>(rowBytes, 0xFFFFFF));
  return img->end > img->start;
}

struct WaveInfo {
  uint64_t start = 0, end = 0;
  uint32_t frameBytes = 0;
};

bool ParseWav(const uint8_t* d, size_t n, WaveInfo* w) {
  if (n < 44 || memcmp(d, "RIFF", 4) != 0 || memcmp(d + 8, "WAVE", 4) != 0) return false;
  uint32_t frameBytes = 0, bits = 0;
  bool pcm = false;
  for (uint64_t pos = 12; pos + 8 <= n;) {
    uint32_t chunkSize = Le32(d + pos + 4);
    uint64_t body = pos + 8;
    if (memcmp(d + pos, "fmt ", 4) == 0 && chunkSize >= 16 && body + 16 <= n) {
      uint32_t format = Le16(d + body);
      pcm = format == 1 || format == 0xFFFE;
      frameBytes = Le16(d + body + 12);
      bits = Le16(d + body + 14);
    } else if (memcmp(d + pos, "data", 4) == 0) {
      if (!pcm || frameBytes == 0 || frameBytes > 64 || (bits != 8 && bits != 16)) return false;
      w->start = body;
      w->end = std::min<uint64_t>(n, body + chunkSize);
      w->frameBytes = frameBytes;
      return w->end > w->start;
    }
    pos = body + chunkSize + (chunkSize & 1);
  }
  return false;
}

void PlanKind(FilterKind kind, uint32_t param, uint64_t start, uint64_t end,
              std::vector<FilterPlan>* plans) {
  FilterPlan t;
  t.kind = kind;
  switch (kind) {
    case X86Call:
    case X86CallJump:
      SplitBlocks(start, end, kX86Block, t, plans);
      break;
    case DeltaChannels:
    case AudioPredict:
      t.channels = param;
      SplitBlocks(start, end, kCopyBlock / param * param, t, plans);
      break;
    case RgbImage: {
      t.rowBytes = param;
      // Whole rows per block, so every block but its first row has a row above.
      uint32_t block = param <= kCopyBlock ? kCopyBlock / param * param : kCopyBlock / 3 * 3;
      SplitBlocks(start, end, block, t, plans);
      break;
    }
    default:
      break;
  }
}

// --- Forward transforms ----------------------------------------------------

void X86Forward(const uint8_t* in, uint32_t n, uint32_t fileOffset, bool jumpsToo, uint8_t* out) {
  memcpy(out, in, n);
  const uint8_t second = jumpsToo ? 0xE9 : 0xE8;
  for (uint32_t pos = 0; pos + 4 < n;) {
    uint8_t b = out[pos++];
    if (b != 0xE8 && b != second) continue;
    int64_t offset = int64_t(pos) + fileOffset;
    int64_t rel = int32_t(Le32(out + pos));
    int64_t stored = rel;
    if (rel >= -offset && rel < 0x1000000 - offset)
      stored = rel + offset;  // the absolute target
    else if (rel >= 0x1000000 - offset && rel < 0x1000000)
      stored = rel - 0x1000000;
    StoreLE32(out + pos, uint32_t(stored));
    pos += 4;
  }
}

// Channels one after another, each as differences from its previous byte
// (negated, as the decoder subtracts).
void DeltaForward(const uint8_t* in, uint32_t n, uint32_t channels, uint8_t* out) {
  uint32_t k = 0;
  for (uint32_t c = 0; c < channels && c < n; c++) {
    uint8_t prev = 0;
    for (uint32_t i = c; i < n; i += channels) {
      out[k++] = uint8_t(prev - in[i]);
      prev = in[i];
    }
  }
}

int32_t AbsInt(int32_t v) { return v < 0 ? -v : v; }

void RgbForward(const uint8_t* in, uint32_t n, uint32_t rowBytes, uint32_t redPos, uint8_t* out) {
  std::vector<uint8_t> t(in, in + n);
  for (uint64_t i = redPos; i + 2 < n; i += 3) {
    t[i] = uint8_t(t[i] - t[i + 1]);
    t[i + 2] = uint8_t(t[i + 2] - t[i + 1]);
  }
  const int64_t width = rowBytes;
  uint32_t k = 0;
  for (uint32_t c = 0; c < 3; c++) {
    int32_t prev = 0;
    for (uint32_t i = c; i < n; i += 3) {
      int32_t predicted = prev;
      if (int64_t(i) - width >= 3) {
        int32_t upper = t[i - width], upperLeft = t[i - width - 3];
        int32_t p = prev + upper - upperLeft;
        int32_t pa = AbsInt(p - prev), pb = AbsInt(p - upper), pc = AbsInt(p - upperLeft);
        predicted = (pa <= pb && pa <= pc) ? prev : (pb <= pc ? upper : upperLeft);
      }
      out[k++] = uint8_t(predicted - t[i]);
      prev = t[i];
    }
  }
}

// The decoder's adaptive predictor for one channel, run on the original
// bytes: residual = predicted - original.
void AudioForward(const uint8_t* in, uint32_t n, uint32_t channels, uint8_t* out) {
  uint32_t k = 0;
  for (uint32_t c = 0; c < channels && c < n; c++) {
    int32_t prevByte = 0, prevDelta = 0, d1 = 0, d2 = 0, d3 = 0, k1 = 0, k2 = 0, k3 = 0;
    uint32_t dif[7] = {0, 0, 0, 0, 0, 0, 0};
    uint32_t count = 0;
    for (uint32_t i = c; i < n; i += channels) {
      d3 = d2;
      d2 = prevDelta - d1;
      d1 = prevDelta;
      uint32_t predicted =
          ((uint32_t(8 * prevByte) + uint32_t(k1 * d1) + uint32_t(k2 * d2) + uint32_t(k3 * d3)) >> 3) &
          0xFF;
      uint8_t original = in[i];
      uint8_t cur = uint8_t(predicted - original);
      out[k++] = cur;
      prevDelta = int8_t(uint8_t(original - prevByte));
      prevByte = original;
      int32_t d = int32_t(int8_t(cur)) * 8;
      dif[0] += uint32_t(AbsInt(d));
      dif[1] += uint32_t(AbsInt(d - d1));
      dif[2] += uint32_t(AbsInt(d + d1));
      dif[3] += uint32_t(AbsInt(d - d2));
      dif[4] += uint32_t(AbsInt(d + d2));
      dif[5] += uint32_t(AbsInt(d - d3));
      dif[6] += uint32_t(AbsInt(d + d3));
      if ((count & 31) == 0) {
        uint32_t best = 0;
        for (uint32_t j = 1; j < 7; j++)
          if (dif[j] < dif[best]) best = j;
        memset(dif, 0, sizeof dif);
        int32_t* weight = best == 0 ? nullptr : best <= 2 ? &k1 : best <= 4 ? &k2 : &k3;
        if (weight) {
          if (best & 1) {
            if (*weight >= -16) --*weight;
          } else if (*weight < 16) {
            ++*weight;
          }
        }
      }
      count++;
    }
  }
}

// Registers the record sets for a kind (bit i = R[i]); see filter_programs.h.
uint32_t RegisterMask(FilterKind kind) {
  switch (kind) {
    case DeltaChannels: return 1u << 0 | 1u << 2 | 1u << 5;
    case RgbImage: return 1u << 0 | 1u << 1;
    case AudioPredict: return 1u << 0;
    default: return 0;
  }
}

void StartRegisters(const FilterPlan& plan, uint32_t regs[7]) {
  memset(regs, 0, 7 * sizeof regs[0]);
  switch (plan.kind) {
    case DeltaChannels:
      regs[0] = plan.channels;
      regs[2] = 2 * plan.length;
      regs[5] = plan.length;
      break;
    case RgbImage:
      regs[0] = plan.rowBytes + 3;
      regs[1] = plan.redPos;
      break;
    case AudioPredict:
      regs[0] = plan.channels;
      break;
    default:
      break;
  }
}

// A rough size in bits of LZ-coding `d`: a greedy parse with 4-byte hash
// matches, literals at their order-0 entropy, matches at 10 bits plus the
// distance's magnitude. Good enough to tell whether a transform destroys
// repetition (screenshots, flat images) or removes noise that LZ cannot.
double LzCostBits(const uint8_t* d, size_t n) {
  constexpr int kHashBits = 16;
  std::vector<int64_t> table(size_t(1) << kHashBits, -1);
  uint64_t literalCounts[256] = {};
  uint64_t literals = 0;
  double matchBits = 0;
  for (size_t i = 0; i < n;) {
    size_t best = 0;
    int64_t cand = -1;  // the last position with the same 4-byte hash
    if (i + 4 <= n) {
      uint32_t h = (Le32(d + i) * 2654435761u) >> (32 - kHashBits);
      cand = table[h];
      table[h] = int64_t(i);
      if (cand >= 0 && i - size_t(cand) < (size_t(4) << 20)) {
        size_t limit = std::min<size_t>(n - i, 273);
        while (best < limit && d[size_t(cand) + best] == d[i + best]) best++;
      }
    }
    if (best >= 4) {
      double dist = double(i - size_t(cand));
      matchBits += 10 + std::log2(dist + 1);
      i += best;
    } else {
      literalCounts[d[i]]++;
      literals++;
      i++;
    }
  }
  double literalBits = 0;
  for (uint64_t c : literalCounts)
    if (c) literalBits -= double(c) * std::log2(double(c) / double(literals));
  return literalBits + matchBits;
}

// The plans if their transforms make the data clearly cheaper to code, else
// none. Judged over the whole range at once, so that repetition across blocks
// (a drawn image's identical rows) counts as LZ sees it.
std::vector<FilterPlan> KeepIfHelpful(const uint8_t* data, const std::vector<FilterPlan>& plans) {
  if (plans.empty()) return plans;
  uint64_t start = plans.front().start, end = plans.back().start + plans.back().length;
  std::vector<uint8_t> transformed(data + start, data + end);
  for (const FilterPlan& p : plans)
    if (!ApplyForward(p, data, transformed.data() + (p.start - start))) return {};
  if (LzCostBits(transformed.data(), transformed.size()) < 0.97 * LzCostBits(data + start, end - start))
    return plans;
  return {};
}

}  // namespace

bool ParseFilterOption(const std::string& text, FilterOptions* options, std::string* error) {
  std::string ignored;
  if (!error) error = &ignored;
  FilterOptions o;
  std::string name = text, arg;
  size_t colon = text.find(':');
  if (colon != std::string::npos) {
    name = text.substr(0, colon);
    arg = text.substr(colon + 1);
  }
  auto number = [&](uint32_t lo, uint32_t hi, uint32_t* v) {
    char* end = nullptr;
    unsigned long n = strtoul(arg.c_str(), &end, 10);
    if (arg.empty() || *end || n < lo || n > hi) {
      *error = "filter " + name + " needs a number from " + std::to_string(lo) + " to " +
               std::to_string(hi);
      return false;
    }
    *v = uint32_t(n);
    return true;
  };
  if (name == "auto" && arg.empty()) {
    o.choice = FilterChoice::Auto;
  } else if (name == "off" && arg.empty()) {
    o.choice = FilterChoice::Off;
  } else if (name == "x86" && arg.empty()) {
    o.choice = FilterChoice::Forced;
    o.kind = X86CallJump;  // narrowed to calls only by content, see PlanFilters
  } else if (name == "delta") {
    o.choice = FilterChoice::Forced;
    o.kind = DeltaChannels;
    if (!number(1, 64, &o.param)) return false;
  } else if (name == "audio") {
    o.choice = FilterChoice::Forced;
    o.kind = AudioPredict;
    if (!number(1, 64, &o.param)) return false;
  } else if (name == "rgb") {
    o.choice = FilterChoice::Forced;
    o.kind = RgbImage;
    if (!number(3, 65535, &o.param)) return false;
    if (o.param % 3) {
      *error = "filter rgb needs a row width that is a multiple of 3";
      return false;
    }
  } else {
    *error = "unknown filter '" + text + "' (auto, off, x86, delta:N, rgb:W, audio:N)";
    return false;
  }
  *options = o;
  return true;
}

std::vector<FilterPlan> PlanFilters(const uint8_t* data, size_t size, const FilterOptions& options) {
  std::vector<FilterPlan> plans;
  if (options.choice == FilterChoice::Off || size == 0) return plans;
  if (options.choice == FilterChoice::Forced) {
    FilterKind kind = options.kind;
    if (kind == X86Call || kind == X86CallJump) kind = X86KindFor(data, size);
    PlanKind(kind, options.param, 0, size, &plans);
    return plans;
  }
  ImageInfo img;
  WaveInfo wav;
  std::vector<FilterPlan> tables;
  std::vector<Range> code = X86CodeRanges(data, size, &tables);
  if (!code.empty()) {
    for (const Range& r : code)
      PlanKind(X86KindFor(data + r.start, r.end - r.start), 0, r.start, r.end, &plans);
    for (const FilterPlan& t : tables) {
      std::vector<FilterPlan> one = KeepIfHelpful(data, {t});
      plans.insert(plans.end(), one.begin(), one.end());
    }
    // File order; a lying section table could make ranges overlap: drop any
    // block that starts inside the previous one.
    std::sort(plans.begin(), plans.end(),
              [](const FilterPlan& a, const FilterPlan& b) { return a.start < b.start; });
    std::vector<FilterPlan> ordered;
    for (const FilterPlan& p : plans)
      if (ordered.empty() || p.start >= ordered.back().start + ordered.back().length)
        ordered.push_back(p);
    plans.swap(ordered);
  } else if (LooksLikeX86Code(data, size)) {
    PlanKind(X86KindFor(data, size), 0, 0, size, &plans);
  } else if (ParseBmp(data, size, &img)) {
    // The image predictor takes the byte one row up as the same colour, which
    // holds only when rows are whole pixels; padded rows get plain deltas,
    // whose channels drift by the padding only at row starts.
    if (img.bitsPerPixel == 24 && img.rowBytes % 3 == 0)
      PlanKind(RgbImage, img.rowBytes, img.start, img.end, &plans);
    else
      PlanKind(DeltaChannels, img.bitsPerPixel / 8, img.start, img.end, &plans);
    plans = KeepIfHelpful(data, plans);  // drawn images code better as they are
  } else if (ParseWav(data, size, &wav)) {
    PlanKind(AudioPredict, wav.frameBytes, wav.start, wav.end, &plans);
    plans = KeepIfHelpful(data, plans);
  }
  return plans;
}

bool ApplyForward(const FilterPlan& plan, const uint8_t* entryData, uint8_t* out) {
  const uint8_t* in = entryData + plan.start;
  const uint32_t n = plan.length;
  switch (plan.kind) {
    case X86Call:
    case X86CallJump:
      if (n >= 0x3C000 || plan.start + n >= 0x80000000u) return false;
      X86Forward(in, n, uint32_t(plan.start), plan.kind == X86CallJump, out);
      break;
    case DeltaChannels:
      if (n >= 0x1E000 || plan.channels == 0) return false;
      DeltaForward(in, n, plan.channels, out);
      break;
    case RgbImage:
      if (n >= 0x1E000 || plan.redPos > 2) return false;
      RgbForward(in, n, plan.rowBytes, plan.redPos, out);
      break;
    case AudioPredict:
      if (n >= 0x1E000 || plan.channels == 0) return false;
      AudioForward(in, n, plan.channels, out);
      break;
    default:
      return false;
  }
  // Check the round trip with the decoder's own filter: a block the decoder
  // would not restore is better left unfiltered.
  thread_local std::unique_ptr<FilterVm> vm;
  if (!vm) vm.reset(new FilterVm);
  vm->Init();
  vm->LoadBlock(0, out, n);
  memset(vm->regs, 0, sizeof vm->regs);
  StartRegisters(plan, vm->regs);
  vm->regs[3] = GlobalAreaStart;
  vm->regs[4] = n;
  vm->regs[6] = uint32_t(plan.start);
  StoreLE32(vm->memory + GlobalAreaStart + kGlobalBlockLength, n);
  StoreLE32(vm->memory + GlobalAreaStart + kGlobalOutputAddress, 0);
  vm->RunStandard(plan.kind);
  uint32_t pos = LoadLE32(vm->memory + GlobalAreaStart + kGlobalOutputAddress);
  uint32_t len = LoadLE32(vm->memory + GlobalAreaStart + kGlobalBlockLength);
  return len == n && pos + len < FilterMemorySize && memcmp(vm->memory + pos, in, n) == 0;
}

void FilterRecordEncoder::Reset() {
  kindOfFilter.clear();
  lastLength.clear();
  currentFilter = 0;
}

// Record: firstByte = flags | length code, [length extension], body:
//   0x80 filter number + 1 | block start offset (0x40: minus 258) |
//   0x20 block length | 0x10 7-bit register mask, then the values |
//   new filter: code size, code bytes.
std::vector<uint8_t> FilterRecordEncoder::MakeRecord(const FilterPlan& plan, uint32_t offset) {
  uint32_t n = 0;
  while (n < kindOfFilter.size() && kindOfFilter[n] != plan.kind) n++;
  const bool isNew = n == kindOfFilter.size();
  uint32_t flags = 0;
  std::vector<uint8_t> body;
  BitWriter w(&body);
  if (n != currentFilter) {
    flags |= 0x80;
    w.PutNumber(n + 1);
  }
  if (offset >= 258) {
    flags |= 0x40;
    w.PutNumber(offset - 258);
  } else {
    w.PutNumber(offset);
  }
  uint32_t previousLength = isNew ? 0 : lastLength[n];
  if (plan.length != previousLength) {
    flags |= 0x20;
    w.PutNumber(plan.length);
  }
  uint32_t mask = RegisterMask(plan.kind);
  if (mask) {
    flags |= 0x10;
    uint32_t regs[7];
    StartRegisters(plan, regs);
    // The mask is read as seven bits, bit i (from the least significant)
    // selecting R[i].
    w.Put(mask, 7);
    for (uint32_t i = 0; i < 7; i++)
      if (mask & (1u << i)) w.PutNumber(regs[i]);
  }
  if (isNew) {
    const std::vector<uint8_t>& code = FilterProgramCode(plan.kind);
    w.PutNumber(uint32_t(code.size()));
    for (uint8_t b : code) w.Put(b, 8);
    kindOfFilter.push_back(plan.kind);
    lastLength.push_back(0);
  }
  w.AlignToByte();
  currentFilter = n;
  lastLength[n] = plan.length;

  std::vector<uint8_t> record;
  uint32_t len = uint32_t(body.size());
  if (len <= 6) {
    record.push_back(uint8_t(flags | (len - 1)));
  } else if (len <= 255 + 7) {
    record.push_back(uint8_t(flags | 6));
    record.push_back(uint8_t(len - 7));
  } else {
    record.push_back(uint8_t(flags | 7));
    record.push_back(uint8_t(len >> 8));
    record.push_back(uint8_t(len));
  }
  record.insert(record.end(), body.begin(), body.end());
  return record;
}
