#include "platform/keep_alive.h"

#include "platform/system.h"
#include "run/error_reporter.h"
#include "run/front_end.h"
#include "run/sfx_state.h"

namespace {
bool g_started = false;
uint32 g_firstTick = 0;
}  // namespace

void KeepAlive() {
  uint32 now = TickCount();
  if (!g_started) {
    g_started = true;
    g_firstTick = now;
  }
  if (now - g_firstTick <= 100) return;
  if (g_sfx.runState != RunState::Active) {
    ErrorReporter::SetCode(ExitCode::Cancelled);
    ErrorReporter::FatalExit(ExitCode::Cancelled);
  }
  PumpOneMessage();
}

void ResetKeepAlive() { g_started = false; }
