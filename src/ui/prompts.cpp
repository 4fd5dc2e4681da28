/*
 * Gives the raw questions of the current UserInterface one meaning for the run. It keeps the
 * answers that last in g_sfx: the overwrite-all and skip-all flags, the password and the cancel
 * request. The rename and password answers are bounded and copied back into the caller's buffers.
 */
#include "ui/prompts.h"

#include "run/sfx_state.h"
#include "ui/user_interface.h"

void AskOverwrite(char* answer, char* name, uint32 newSize, uint32 newDosTime) {
  for (;;) {
    // A remembered yes-to-all or no-to-all answers without asking, and overwriteAll is checked
    // first when both flags are set.
    ReplaceAnswer result = g_sfx.overwriteAll ? ReplaceAnswer::Yes
                           : g_sfx.skipAll    ? ReplaceAnswer::No
                                              : CurrentUi().AskReplace(name, newSize, newDosTime);
    switch (result) {
      case ReplaceAnswer::NotAsked:
        return;
      case ReplaceAnswer::YesToAll:
        g_sfx.overwriteAll = true;
        // The flag is set before 'Y' is written, so later files take the cached branch above.
        [[fallthrough]];
      case ReplaceAnswer::Yes:
        *answer = 'Y';
        return;
      case ReplaceAnswer::NoToAll:
        g_sfx.skipAll = true;
        [[fallthrough]];
      case ReplaceAnswer::No:
        *answer = 'N';
        return;
      case ReplaceAnswer::Rename: {
        char renamed[kNameSize];
        StrCopyBounded(renamed, name, sizeof(renamed));
        if (CurrentUi().AskRename(renamed)) {
          // The edited name is cut to kMaxRenameLength (79) characters before it replaces the
          // caller's kNameSize buffer.
          renamed[kMaxRenameLength] = 0;
          StrCopyBounded(name, renamed, kNameSize);
          *answer = 'R';
          return;
        }
        break;  // rename cancelled: the replace question again
      }
      case ReplaceAnswer::Cancel:
        g_sfx.runState = RunState::CancelRequested;
        *answer = 'C';
        return;
    }
  }
}

bool AskPassword(char* out, const char* fileName) {
  if (!g_sfx.password[0]) {
    char typed[128];
    UserInterface::Asked asked = CurrentUi().AskPassword(fileName, typed);
    // The front end may fill all 128 bytes, so the last one is forced to end the string.
    typed[sizeof(typed) - 1] = 0;
    if (asked != UserInterface::Asked::Answered) {
      WipeMemory(typed, sizeof(typed));
      out[0] = 0;
      // Unavailable also gives false and an empty out, but the run goes on, so only this entry
      // goes without a password.
      if (asked == UserInterface::Asked::Cancelled) g_sfx.runState = RunState::CancelRequested;
      return false;
    }
    // An empty answer is not remembered: the next item asks again.
    StrCopyBounded(g_sfx.password, typed, sizeof(g_sfx.password));
    WipeMemory(typed, sizeof(typed));
  }
  StrCopyBounded(out, g_sfx.password, 128);
  return out[0] != 0;
}

bool AskNextVolume(char* name) { return CurrentUi().AskNextVolume(name); }
