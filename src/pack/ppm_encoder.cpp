/*
 * Encodes PPM blocks by passing each symbol through the shared context model into a range coder.
 * StartBlock writes the header and binds the coder to the output vector, the Encode methods code
 * literals and escape commands through Code, and Finish flushes the coder. Save and Restore copy
 * the model with the used parts of its arena so that a block can be tried and undone. TrialSize
 * and EstimateSize measure coded size with a count-only coder.
 */
#include "pack/ppm_encoder.h"

#include <algorithm>

PpmEncoder::PpmEncoder() : model(new PpmContextModel) {}
PpmEncoder::~PpmEncoder() = default;

int PpmEncoder::RepresentableOrder(int order) {
  if (order < 2) return 2;
  if (order <= 16) return order;
  if (order >= 64) return 64;
  // Above 16, orders round up to 16 + 3k: 17 gives 16 + 3/3*3 = 19, 20 gives 22, and 63 gives 64.
  return 16 + (order - 16 + 2) / 3 * 3;
}

int PpmEncoder::ChooseEscape(const uint8_t* data, size_t size) {
  size_t counts[256] = {};
  for (size_t i = 0; i < size; i++) counts[data[i]]++;
  // Ties keep the default, then the lowest byte, so unchanged data keeps
  // the escape (no header byte needed).
  int best = kDefaultEscape;
  // A byte replaces the current best only when strictly rarer, so counts tied with byte 2 keep 2.
  for (int b = 0; b < 256; b++)
    if (counts[b] < counts[best]) best = b;
  return best;
}

bool PpmEncoder::StartBlock(std::vector<uint8_t>& out, int order, int memMiB, bool newModel,
                            int newEscape) {
  if (!newModel && !model->HasModel()) return false;
  uint8_t flags = 0x80;
  int code = 0;
  if (newModel) {
    order = RepresentableOrder(order);
    // Orders 2..16 give codes 1..15, and 19..64 give 16..31 (19 gives 16, 64 gives 31), so the
    // code fits in the five low flag bits next to 0x20 for a new model and 0x40 for a new escape
    // byte.
    code = order <= 16 ? order - 1 : (order - 16) / 3 + 15;
    flags |= 0x20 | uint8_t(code);
  }
  if (newEscape >= 0) flags |= 0x40;
  out.push_back(flags);
  if (newModel) {
    memMiB = std::clamp(memMiB, 1, 256);
    // The header stores 1..256 MiB as 0..255.
    out.push_back(uint8_t(memMiB - 1));
  }
  if (newEscape >= 0) {
    escape = newEscape & 0xFF;
    out.push_back(uint8_t(escape));
  }
  coder.Init(&out);
  coder.failed = false;  // a failure belongs to the block it happened in
  if (newModel) {
    model->arena.Start(uint32_t(memMiB));
    model->Start(order);
    modelFailed = false;
  }
  return true;
}

void PpmEncoder::EncodeBytes(const uint8_t* data, size_t size) {
  for (size_t i = 0; i < size; i++) {
    Code(data[i]);
    if (data[i] == escape) Code(kLiteralEscape);
  }
}

void PpmEncoder::EncodeLongMatch(uint32_t distance, uint32_t length) {
  // The distance is sent as three bytes of distance minus 2, and the length as one byte of length
  // minus 32.
  uint32_t d = distance - 2;
  EncodeCommand(kLongMatch);
  Code(int(d >> 16) & 0xFF);
  Code(int(d >> 8) & 0xFF);
  Code(int(d) & 0xFF);
  Code(int(length - 32) & 0xFF);
}

void PpmEncoder::EncodeRun(uint32_t length) {
  EncodeCommand(kRun);
  Code(int(length - 4) & 0xFF);
}

void PpmEncoder::Finish() {
  coder.Flush();
  coder.out = nullptr;
}

std::unique_ptr<PpmEncoder::Snapshot> PpmEncoder::Save() const {
  std::unique_ptr<Snapshot> s(new Snapshot);
  const PpmArena& a = model->arena;
  s->fields = *model;
  s->arena = a;
  if (a.arenaSize != 0) {
    // textPos itself is copied as well, since it may be read, but the copy never goes past
    // textLimit.
    uint32_t textEnd = std::min(a.textPos + 1, a.textLimit);
    s->text.assign(a.heap, a.heap + textEnd);
    s->lowUnits.assign(a.heap + a.unitAreaStart, a.heap + a.freeLow);
    s->highUnits.assign(a.heap + a.freeHigh, a.heap + a.arenaSize);
  }
  s->escape = escape;
  s->modelFailed = modelFailed;
  s->coderFailed = coder.failed;
  return s;
}

void PpmEncoder::Restore(const Snapshot& s) {
  PpmArena& a = model->arena;
  // The snapshot belongs to this arena block; a model rebuilt in another
  // size since then cannot be rolled back.
  if (s.arena.arenaSize != a.arenaSize || s.arena.heap != a.heap) {
    modelFailed = true;
    return;
  }
  static_cast<PpmModelFields&>(*model) = s.fields;
  static_cast<PpmArenaFields&>(a) = s.arena;
  if (a.arenaSize != 0) {
    std::copy(s.text.begin(), s.text.end(), a.heap);
    std::copy(s.lowUnits.begin(), s.lowUnits.end(), a.heap + a.unitAreaStart);
    std::copy(s.highUnits.begin(), s.highUnits.end(), a.heap + a.freeHigh);
  }
  escape = s.escape;
  modelFailed = s.modelFailed;
  coder.failed = s.coderFailed;
}

size_t PpmEncoder::TrialSize(const uint8_t* data, size_t size) {
  if (!model->HasModel()) return SIZE_MAX;
  std::unique_ptr<Snapshot> s = Save();
  PpmRangeEncoder saved = coder;
  // Init leaves bytes running, so the size is the difference from before; the saved coder is put
  // back afterwards to undo the count-only sink.
  coder.Init(nullptr);
  uint64_t before = coder.bytes;
  EncodeBytes(data, size);
  EncodeCommand(kEndOfEntry);
  coder.Flush();
  size_t result = Failed() ? SIZE_MAX : size_t(coder.bytes - before);
  Restore(*s);
  coder = saved;
  return result;
}

size_t PpmEncoder::EstimateSize(const uint8_t* data, size_t size, int order, int memMiB) {
  PpmEncoder enc;
  std::vector<uint8_t> header;
  enc.StartBlock(header, order, memMiB, true, ChooseEscape(data, size));
  // The header bytes stay in header and are added to the result; the coder only counts its own
  // bytes, flush included.
  enc.coder.out = nullptr;  // count only
  enc.EncodeBytes(data, size);
  enc.EncodeCommand(kEndOfEntry);
  enc.Finish();
  return enc.Failed() ? SIZE_MAX : header.size() + size_t(enc.coder.bytes);
}
