/*
 * Polls the current file error handler on each call made more than 100 ticks after the first
 * recorded one.
 */
#include "platform/keep_alive.h"

#include "platform/file_errors.h"
#include "platform/system.h"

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
  // Unsigned subtraction stays correct when the tick count wraps.
  if (now - g_firstTick <= 100) return;
  CurrentFileErrorHandler().Poll();
}

void ResetKeepAlive() { g_started = false; }
