#include "ui/user_interface.h"

void QuietUi::ReadDestination(char* destination) {
  StrCopyBounded(destination, g_sfx.destination, kNameSize);
}

namespace {

// Made on first use rather than as a global object: the module then has no
// start-up constructor to run.
UserInterface& Quiet() {
  static QuietUi quiet;
  return quiet;
}
UserInterface* g_ui = nullptr;

}  // namespace

UserInterface& CurrentUi() { return g_ui ? *g_ui : Quiet(); }

void SetUserInterface(UserInterface* ui) { g_ui = ui; }

void PumpOneMessage() { CurrentUi().PumpOneMessage(); }

int ProgressPercent(uint32 done, uint32 total) {
  if (done > 1000000) {
    done >>= 8;
    total >>= 8;
  }
  if (total == 0) return 0;
  if (done > total) return 100;
  // done is at most 2^24 here (or 10^6), so done * 100 fits in 32 bits.
  return static_cast<int>(done * 100 / total);
}

void ShowProgress(int64 total, int64 done, int64, int64) {
  CurrentUi().SetProgress(ProgressPercent(static_cast<uint32>(done), static_cast<uint32>(total)));
  PumpOneMessage();
}

int ShowBox(WindowHandle owner, const char* text, const char* caption, uint32 style) {
  return CurrentUi().ShowBox(owner, text, caption, style);
}
