#include "pack/method29.h"

// Placeholder until the LZ coder lands: every entry is stored.
struct Method29Encoder::Impl {
  Method29Options options;
  bool anyCompressed = false;
};

Method29Encoder::Method29Encoder(const Method29Options& options) : impl(new Impl) {
  impl->options = options;
}

Method29Encoder::~Method29Encoder() = default;

Method29Entry Method29Encoder::EncodeEntry(const uint8_t*, size_t) {
  Method29Entry e;
  e.store = true;
  return e;
}

std::vector<Method29Entry> Method29Encoder::EncodeEntries(
    const std::vector<std::pair<const uint8_t*, size_t>>& entries) {
  std::vector<Method29Entry> out;
  for (auto& e : entries) out.push_back(EncodeEntry(e.first, e.second));
  return out;
}
