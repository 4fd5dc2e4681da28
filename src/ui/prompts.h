// The questions the extraction asks the user: replace an existing file, the
// password for encrypted data, the next volume. Windows shows dialogs; Linux
// asks on the console (nothing is asked when prompts are not interactive:
// then the replace question keeps the file, and the password and volume
// questions count as cancelled).
#pragma once

#include "base/base.h"

// Writes 'Y' (replace), 'N' (keep), 'R' (rename: `name`, a 1024-byte buffer,
// then holds the new name) or 'C' (cancel: runState becomes CancelRequested)
// into *answer. Yes-to-all and no-to-all answers are remembered in g_sfx.
// When the question cannot be asked, *answer is left as the caller set it.
void AskOverwrite(char* answer, char* name, uint32 newSize, uint32 newDosTime);
// The run's password (g_sfx.password), asked for once: a non-empty answer is
// kept for every later call. `out` (128 bytes) receives it; false (and
// runState CancelRequested) when the user cancelled.
bool AskPassword(char* out, const char* fileName);
// `name` (1024 bytes) may be edited; false when the user cancelled.
bool AskNextVolume(char* name);

// Console prompts only: off, nothing is asked (tests, fuzzing, batch use).
void SetPromptsInteractive(bool interactive);
bool PromptsInteractive();
