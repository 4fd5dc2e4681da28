#include "unpack/ppm_model.h"

int32 PpmOrderFromCode(uint32 code) {
  int32 order = int32(code & 0x1F) + 1;
  if (order > 16) order = 16 + (order - 16) * 3;
  return order;
}

bool PpmModel::StartBlock(int32& ppmEscape) {
  uint32 flags = in.ReadInputByte();
  bool newModel = (flags & 0x20) != 0;
  uint32 megabytes = 0;
  if (newModel) {
    megabytes = in.ReadInputByte();
  } else if (model.arena.arenaSize == 0) {
    return false;
  }
  if (flags & 0x40) ppmEscape = in.ReadInputByte();
  coder.Init();
  if (newModel) {
    int32 order = PpmOrderFromCode(flags);
    if (order == 1) {
      model.Stop();
      return false;
    }
    model.arena.Start(megabytes + 1);
    model.Start(order);
  }
  return model.HasModel();
}

int32 PpmModel::DecodeSymbol() {
  if (VYX_UNLIKELY(!coder.Usable())) return -1;
  return model.CodeSymbol(coder, 0);
}

// The decoder's hot loop: one call for a run of literals instead of one per
// symbol. The model is coded inline here, except in size builds, which keep
// a single copy of it.
int32 PpmModel::DecodeLiterals(uint8* window, uint32& wp, uint32 mask, uint32 room,
                               int32 escape) {
  if (VYX_UNLIKELY(!coder.Usable())) return -1;
  uint32 pos = wp;
  int32 c;
  for (;;) {
    // A symbol leaves the coder usable (Normalize restores range); only a
    // failed one (-1) may not.
#if defined(__OPTIMIZE_SIZE__)
    c = DecodeSymbol();
#else
    c = model.CodeSymbol(coder, 0);
#endif
    if (VYX_UNLIKELY(c < 0 || c == escape)) break;
    window[pos] = uint8(c);
    pos = (pos + 1) & mask;
    if (VYX_UNLIKELY(--room == 0 || in.bytePos > in.refillMark)) {
      c = kLimitReached;
      break;
    }
  }
  wp = pos;
  return c;
}
