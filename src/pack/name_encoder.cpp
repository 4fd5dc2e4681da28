/*
 * Turns UTF-8 entry names into the stored name field. Plain ASCII names are stored as they are.
 * Any other name is validated and converted to UTF-16, and gets an 8-bit fallback with one byte
 * per unit. After the fallback comes a compact op encoding: EncodeUnicodeName runs PlanEncoding's
 * backward shortest-path search once for each candidate shared high byte, keeps the cheapest plan,
 * and serializes it with 2-bit op flags packed four to a flag byte. MakeStoredName ties these
 * steps together and applies the size limits.
 */
#include "pack/name_encoder.h"

#include <algorithm>
#include <set>

#include "archive/format.h"

bool Utf8ToUtf16(const std::string& utf8, std::u16string* out) {
  out->clear();
  const uint8* p = reinterpret_cast<const uint8*>(utf8.data());
  const uint8* end = p + utf8.size();
  while (p < end) {
    uint32 c = *p++;
    int extra;
    uint32 min;
    if (c < 0x80) {
      extra = 0;
      min = 0;
    } else if ((c & 0xE0) == 0xC0) {
      c &= 0x1F;
      extra = 1;
      min = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
      c &= 0x0F;
      extra = 2;
      min = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
      c &= 0x07;
      extra = 3;
      min = 0x10000;
    } else {
      return false;
    }
    // A sequence cut off by the end of the string is malformed.
    if (end - p < extra) return false;
    for (int i = 0; i < extra; i++) {
      if ((p[i] & 0xC0) != 0x80) return false;
      c = (c << 6) | (p[i] & 0x3F);
    }
    p += extra;
    // This rejects overlong forms: C0 80 decodes to 0, which is below min 0x80. It also rejects
    // UTF-16 surrogate values and values above U+10FFFF.
    if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
    // Supplementary characters become a surrogate pair. For U+1F600: c - 0x10000 = 0xF600, high
    // unit 0xD800 + 0x3D = 0xD83D, low unit 0xDC00 + 0x200 = 0xDE00.
    if (c >= 0x10000) {
      c -= 0x10000;
      out->push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
      out->push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    } else {
      out->push_back(static_cast<char16_t>(c));
    }
  }
  return true;
}

std::string FallbackName(const std::u16string& wide) {
  std::string name8;
  name8.reserve(wide.size());
  // NUL units also become '_', so the result always has exactly one byte per UTF-16 unit.
  for (char16_t u : wide) name8.push_back(u > 0 && u < 0x80 ? static_cast<char>(u) : '_');
  return name8;
}

namespace {

// A run length is stored minus kRunMin in 7 bits, so runs cover 2 to 129 units.
constexpr int kRunMin = 2;
constexpr int kRunMax = 0x7F + 2;  // 129 units per run op

enum OpKind : uint8 { kOpLow = 0, kOpHigh = 1, kOpFull = 2, kOpRun = 3 };

// One op of a plan. `length` is the number of units it consumes: 1 for low, high and full ops, k
// for runs. `corr` is added to each name byte of a corrected run.
struct Step {
  uint8 kind = kOpFull;
  uint8 corr = 0;
  bool withCorr = false;
  int length = 1;  // units produced
};

// Shortest encoding for one choice of the shared high byte. Costs are in
// quarter bytes: an op's data bytes times four plus one for its flag bits.
// Returns the cost and fills the chosen steps.
size_t PlanEncoding(const std::u16string& w, const std::string& n8, uint8 high,
                    std::vector<Step>* plan) {
  // best[o] is the cheapest cost of encoding units o..n-1, and best[n] = 0. The search fills it
  // from the end backwards, so every best[o + k] it reads is already final.
  const int n = static_cast<int>(w.size());
  std::vector<size_t> best(n + 1, 0);
  std::vector<Step> choice(n + 1);
  auto name = [&](int i) { return static_cast<uint8>(n8[i]); };
  for (int o = n - 1; o >= 0; o--) {
    const uint16 u = w[o];
    Step pick;
    pick.kind = kOpFull;
    // The full op is always possible: two data bytes (8 quarters) plus its 2-bit flag (1 quarter).
    size_t cost = 4 * 2 + 1 + best[o + 1];
    auto consider = [&](size_t c, const Step& s) {
      if (c < cost) {
        cost = c;
        pick = s;
      }
    };
    // The low and high ops cost the same. Because consider() keeps only strictly cheaper picks,
    // low wins a tie, and full is kept only when neither low nor high applies.
    if (u < 0x100) consider(4 + 1 + best[o + 1], Step{kOpLow, 0, false, 1});
    if ((u >> 8) == high) consider(4 + 1 + best[o + 1], Step{kOpHigh, 0, false, 1});
    // Copy runs: units equal to the 8-bit name's bytes.
    int plain = 0;
    while (o + plain < n && plain < kRunMax && w[o + plain] == name(o + plain)) plain++;
    // A copy run costs 5 quarters whatever its length, so 5 ASCII units cost 5 as one run against
    // 25 as five low ops.
    for (int k = kRunMin; k <= plain; k++) consider(4 + 1 + best[o + k], Step{kOpRun, 0, false, k});
    // Corrected runs: high byte H and a constant byte distance to the name.
    if ((u >> 8) == high) {
      // The byte distance wraps modulo 256. For unit 0x0430 over fallback byte '_' (0x5F), corr =
      // 0x30 - 0x5F = 0xD1.
      const uint8 corr = static_cast<uint8>((u & 0xFF) - name(o));
      int run = 0;
      while (o + run < n && run < kRunMax && (w[o + run] >> 8) == high &&
             static_cast<uint8>(w[o + run] & 0xFF) == static_cast<uint8>(name(o + run) + corr)) {
        run++;
      }
      // A corrected run writes two data bytes (the length with its top bit set, then corr), hence
      // 9 quarters.
      for (int k = kRunMin; k <= run; k++) consider(4 * 2 + 1 + best[o + k], Step{kOpRun, corr, true, k});
    }
    best[o] = cost;
    choice[o] = pick;
  }
  plan->clear();
  // This walks forward from unit 0, following each chosen op's length, to recover the cheapest
  // path.
  for (int o = 0; o < n; o += choice[o].length) plan->push_back(choice[o]);
  return best[0];
}

}  // namespace

std::vector<uint8> EncodeUnicodeName(const std::u16string& wide, const std::string& name8) {
  // Candidate shared high bytes: every high byte that occurs (0 when none).
  std::set<uint8> highs = {0};
  // The set includes 0 even when `wide` is empty, so there is always one candidate and byte 0 is
  // always written.
  for (char16_t u : wide) highs.insert(static_cast<uint8>(u >> 8));
  std::vector<Step> plan, bestPlan;
  size_t bestCost = SIZE_MAX;
  uint8 bestHigh = 0;
  // std::set iterates in ascending order and the strict < keeps the first one, so the lowest H
  // wins ties.
  for (uint8 h : highs) {
    size_t c = PlanEncoding(wide, name8, h, &plan);
    if (c < bestCost) {
      bestCost = c;
      bestHigh = h;
      bestPlan = plan;
    }
  }

  std::vector<uint8> enc;
  enc.push_back(bestHigh);
  size_t flagsAt = 0;
  int bitsLeft = 0;
  size_t o = 0;
  for (const Step& s : bestPlan) {
    // A flag byte is reserved in front of the data of the next four ops.
    if (bitsLeft == 0) {
      flagsAt = enc.size();
      enc.push_back(0);
      bitsLeft = 8;
    }
    bitsLeft -= 2;
    // Each op's 2-bit kind goes into the next bits from the top. The ops low, run, full give 0 |
    // 3<<4 | 2<<2 = 0x38.
    enc[flagsAt] |= static_cast<uint8>(s.kind << bitsLeft);
    // `o` indexes the op's first unit. High ops write only the low byte, because H sits in byte 0.
    const uint16 u = wide[o];
    switch (s.kind) {
      case kOpLow:
      case kOpHigh:
        enc.push_back(static_cast<uint8>(u & 0xFF));
        break;
      case kOpFull:
        enc.push_back(static_cast<uint8>(u & 0xFF));
        enc.push_back(static_cast<uint8>(u >> 8));
        break;
      case kOpRun:
        if (s.withCorr) {
          // kRunMax keeps length - 2 at 0x7F or below, so the top bit is free to mark a correction
          // byte.
          enc.push_back(static_cast<uint8>(0x80 | (s.length - kRunMin)));
          enc.push_back(s.corr);
        } else {
          enc.push_back(static_cast<uint8>(s.length - kRunMin));
        }
        break;
    }
    o += s.length;
  }
  return enc;
}

bool MakeStoredName(const std::string& utf8, StoredName* out) {
  out->field.clear();
  out->hasUnicode = false;
  // An empty name is refused.
  if (utf8.empty()) return false;
  // NUL bytes and bytes of 0x80 and above both send the name down the Unicode path.
  const bool ascii = std::all_of(utf8.begin(), utf8.end(),
                                 [](char c) { return c > 0 && static_cast<uint8>(c) < 0x80; });
  if (ascii) {
    if (utf8.size() > kNameKept) return false;
    out->field = utf8;
    return true;
  }
  std::u16string wide;
  if (!Utf8ToUtf16(utf8, &wide)) return false;
  if (wide.size() > kWideNameMax - 1 || wide.size() > kNameKept) return false;
  // A NUL unit is refused, since a NUL byte separates the 8-bit name from the encoding in the
  // field.
  if (std::find(wide.begin(), wide.end(), u'\0') != wide.end()) return false;
  const std::string name8 = FallbackName(wide);
  const std::vector<uint8> enc = EncodeUnicodeName(wide, name8);
  // The field holds the 8-bit name, a NUL separator, then the encoding.
  if (name8.size() + 1 + enc.size() > kNameFieldMax) return false;
  out->field = name8;
  out->field.push_back('\0');
  out->field.append(enc.begin(), enc.end());
  out->hasUnicode = true;
  return true;
}
