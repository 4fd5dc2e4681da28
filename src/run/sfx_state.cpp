#include "run/sfx_state.h"

#include "platform/memory.h"

SfxState g_sfx;

void ResetSfxState() {
  MemFree(g_sfx.scriptText);
  MemFree(g_sfx.displayText);
  MemFree(g_sfx.licenseText);
  WipeMemory(g_sfx.password, sizeof(g_sfx.password));
  memset(&g_sfx, 0, sizeof(g_sfx));
}

void SetDestination(const char* text) {
  StrCopyBounded(g_sfx.destination, text, sizeof(g_sfx.destination));
}

void AddDestinationProposal(const char* text) {
  for (int32 i = 0; i < g_sfx.proposalCount; i++) {
    if (StringsEqual(g_sfx.proposals[i], text) == 0) return;
  }
  if (g_sfx.proposalCount == kMaxDestinationProposals) return;
  StrCopyBounded(g_sfx.proposals[g_sfx.proposalCount++], text, kNameSize);
}

namespace {

// The value of a switch at `p` (after its "="): a quoted text, or up to the
// next blank. Returns the position after it.
char* TakeSwitchValue(char* p, char* value) {
  char* out = value;
  char* end = value + kNameSize - 1;
  if (*p == '"') {
    for (p++; *p && *p != '"'; p++) {
      if (out < end) *out++ = *p;
    }
    if (*p == '"') p++;
  } else {
    for (; *p && *p != ' '; p++) {
      if (out < end) *out++ = *p;
    }
  }
  *out = 0;
  return p;
}

// Takes our own switches out of the tail, so that setup programs never see
// them: /log=FILE, /unattended, /password-file=FILE, /accept-license (also
// with "-"), each at the start of the tail or after a blank, outside quotes.
void TakeOwnSwitches(SfxState* state) {
  char* t = state->commandTail;
  bool quoted = false;
  for (char* p = t; *p;) {
    if (*p == '"') quoted = !quoted;
    bool lead = !quoted && (*p == '/' || *p == '-') && (p == t || p[-1] == ' ');
    if (!lead) {
      p++;
      continue;
    }
    char* name = p + 1;
    char* after = nullptr;
    if (CompareNoCaseN(name, "log=", 4) == 0) {
      after = TakeSwitchValue(name + 4, state->logFile);
    } else if (CompareNoCaseN(name, "password-file=", 14) == 0) {
      after = TakeSwitchValue(name + 14, state->passwordFile);
    } else if (CompareNoCaseN(name, "unattended", 10) == 0 && (!name[10] || name[10] == ' ')) {
      state->unattended = true;
      after = name + 10;
    } else if (CompareNoCaseN(name, "accept-license", 14) == 0 &&
               (!name[14] || name[14] == ' ')) {
      state->acceptLicense = true;
      after = name + 14;
    }
    if (!after) {
      p++;
      continue;
    }
    // The switch goes with the blank in front of it.
    char* from = p > t ? p - 1 : p;
    memmove(from, after, StrLength(after) + 1);
    p = from;
  }
}

}  // namespace

void ParseCommandLine(const char* line, SfxState* state) {
  state->commandTail[0] = 0;
  // A quoted program name ends at the closing quote; without one there is
  // no tail at all.
  const char* scan = line;
  if (*line == '"') {
    scan = StrFind(line + 1, '"');
    if (!scan) return;
  }
  const char* tail = StrFindAny(scan, " /");
  if (!tail) return;
  StrCopyBounded(state->commandTail, tail, sizeof(state->commandTail));
  TakeOwnSwitches(state);

  // "-s" counts at the start of the tail or after a blank, "/s" anywhere;
  // either must end the tail or be followed by a blank. Quoted text is not
  // examined. The switch stays in the tail.
  const char* t = state->commandTail;
  bool quoted = false;
  for (int i = 0; t[i]; i++) {
    char c = t[i];
    if (c == '"') {
      quoted = !quoted;
      continue;
    }
    if (quoted) continue;
    bool lead = c == '/' || (c == '-' && (i == 0 || t[i - 1] == ' '));
    if (lead && (t[i + 1] == 's' || t[i + 1] == 'S') && (t[i + 2] == 0 || t[i + 2] == ' ')) {
      state->silentSwitch = true;
      state->silentMode = 1;
      break;
    }
  }

  const char* p = state->commandTail;
  while (*p == ' ') p++;
  if (!*p) state->commandTail[0] = 0;
}
