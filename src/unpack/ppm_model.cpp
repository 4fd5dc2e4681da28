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
