// The questions the extraction asks: replace an existing file, the password
// for encrypted data, the next volume. One policy for every front end: what
// is remembered for the run (yes to all, no to all, the password) and what
// an answer means; the UserInterface only asks.
#pragma once

#include "base/base.h"

// Writes 'Y' (replace), 'N' (keep), 'R' (rename: `name`, a kNameSize buffer,
// then holds the new name) or 'C' (cancel: runState becomes CancelRequested)
// into *answer. Yes-to-all and no-to-all answers are remembered in g_sfx.
// When the question cannot be asked, *answer is left as the caller set it.
void AskOverwrite(char* answer, char* name, uint32 newSize, uint32 newDosTime);
// The run's password (g_sfx.password), asked for once: a non-empty answer is
// kept for every later call. `out` (128 bytes) receives it; false when there
// is none (cancelled: runState becomes CancelRequested).
bool AskPassword(char* out, const char* fileName);
// `name` (kNameSize bytes) may be edited; false when the user cancelled.
bool AskNextVolume(char* name);

// The longest name the rename question gives back.
constexpr size_t kMaxRenameLength = 79;
