/*
 * Default FrontEnd behaviour and the free functions that core code calls to reach the front end in
 * use. Every default method does nothing, boxes answer Cancel and the destination is accepted, so
 * the run stays silent until SetFrontEnd installs a front end. Progress is turned into a percent
 * here before it reaches the front end.
 */
#include "run/front_end.h"

#include "run/error_reporter.h"
#include "ui/texts.h"

void FrontEnd::AppendMessageLine(bool, const char*) {}
void FrontEnd::SetProgress(int) {}
void FrontEnd::PumpOneMessage() {}
int FrontEnd::ShowBox(WindowHandle, const char*, const char*, uint32) { return kAnswerCancel; }
void FrontEnd::ShowAfterFatal() {}
void FrontEnd::DestroyViews() {}
void FrontEnd::ReleaseImages() {}
void FrontEnd::ShowText(const char*) {}
bool FrontEnd::ChooseDestination(char*) { return true; }

namespace {
// Made on first use rather than as a global object: the module then has no
// start-up constructor to run.
FrontEnd& SilentFrontEnd() {
  static FrontEnd silent;
  return silent;
}
FrontEnd* g_frontEnd = nullptr;
}  // namespace

FrontEnd& CurrentFrontEnd() { return g_frontEnd ? *g_frontEnd : SilentFrontEnd(); }

void SetFrontEnd(FrontEnd* frontEnd) { g_frontEnd = frontEnd; }

void PumpOneMessage() { CurrentFrontEnd().PumpOneMessage(); }

bool ShowEntryName(const char* name, bool skipping) {
  ShowMessage(LoadText(skipping ? 102 : 101), name);
  PumpOneMessage();
  return g_sfx.runState == RunState::Active;
}

int ProgressPercent(uint32 done, uint32 total) {
  // Above a million, both values drop 8 bits so that done * 100 stays within 32 bits; for example,
  // 2,000,000 of 4,000,000 becomes 7812 of 15625, which gives 50.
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
  CurrentFrontEnd().SetProgress(
      ProgressPercent(static_cast<uint32>(done), static_cast<uint32>(total)));
  PumpOneMessage();
}

int ShowBox(WindowHandle owner, const char* text, const char* caption, uint32 style) {
  return CurrentFrontEnd().ShowBox(owner, text, caption, style);
}
