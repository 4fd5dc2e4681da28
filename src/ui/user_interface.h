// Everything a run asks the user or shows goes through one UserInterface:
// the Windows dialogs, or the console on Linux. Core code calls the free
// functions below (and the prompts of ui/prompts.h) and never a window
// directly. Every operation is pure: a front end that lacks one does not
// build.
//
// The interface only asks and shows. What an answer means for the run (the
// remembered yes-to-all, the password kept for the run, cancellation) is
// decided once, in ui/prompts.cpp and run/session.cpp, for every front end.
#pragma once

#include "base/base.h"
#include "run/sfx_state.h"

// Message box styles and answers; the values are the Win32 ones so that the
// Windows front end passes them through.
enum : uint32 {
  kBoxOk = 0x0,
  kBoxOkCancel = 0x1,
  kBoxYesNo = 0x4,
  kBoxRetryCancel = 0x5,
  kBoxIconError = 0x10,
  kBoxIconQuestion = 0x20,
  kBoxIconWarning = 0x30,
  kBoxIconInfo = 0x40,
};
enum : int {
  kAnswerOk = 1,
  kAnswerCancel = 2,
  kAnswerRetry = 4,
  kAnswerYes = 6,
  kAnswerNo = 7,
};

// The replace question's answers (the dialog's own results). 0: the
// question could not be asked.
enum class ReplaceAnswer : int {
  NotAsked = 0,
  Yes = 1,
  No = 2,
  YesToAll = 3,
  Rename = 4,
  Cancel = 5,
  NoToAll = 6,
};

// What the start page does after its initialisation (Prepare).
enum class StartAction {
  Show,              // wait for the user's Install or Cancel
  InstallNow,        // silent mode 1: install before the page is shown
  InstallWhenShown,  // other silent modes: install once it is on screen
  End,               // licence or temporary folder declined: end at once
};

// What the start page does after Install.
enum class Installed {
  Done,        // end the page
  KeepOpen,    // errors were shown: the page waits for "close"
  NotEntered,  // the destination could not be entered: end the page
};

// The start page's events, handled by the run's session (run/session.h),
// which owns the order of a run. The page calls Prepare from its
// initialisation and Install/Cancel from its buttons.
class StartPageEvents {
 public:
  virtual ~StartPageEvents() {}
  // The page's initialisation; `window` owns the script's questions.
  virtual StartAction Prepare(WindowHandle window) = 0;
  // Install (or, once the run finished with errors, "close").
  virtual Installed Install(WindowHandle window) = 0;
  // Cancel (the button, the close box, Escape, Ctrl-C): true when the page
  // ends now; during an extraction with errors shown it only stops it.
  virtual bool Cancel() = 0;
};

class UserInterface {
 public:
  virtual ~UserInterface() {}

  // ---- Showing
  // One line in the message area; error lines stand out (bold dark red).
  // The first line replaces the text view (messageAreaUsed).
  virtual void AppendMessageLine(bool isError, const char* text) = 0;
  // The progress bar, 0..100.
  virtual void SetProgress(int percent) = 0;
  // Dispatches one pending window message, if any; returns at once otherwise.
  virtual void PumpOneMessage() = 0;
  // A modal message box owned by `owner`; returns one of the kAnswer values.
  virtual int ShowBox(WindowHandle owner, const char* text, const char* caption,
                      uint32 style) = 0;
  // The text area: the default help text or the script's Text (HTML).
  virtual void ShowText(const char* html) = 0;
  // The start page after the script's Display and Temp passes: its caption
  // (g_sfx.title when hasTitle), the destination box (g_sfx.destination and
  // g_sfx.proposals) and which of its controls are enabled.
  virtual void ShowStartPage() = 0;
  // The destination box's text as the user left it (kNameSize buffer).
  virtual void ReadDestination(char* destination) = 0;
  // Install has started (controls disabled) / ended (Install enabled again).
  virtual void SetInstalling(bool installing) = 0;
  // The run ended with error lines: the Install button becomes "close".
  virtual void ShowFinished() = 0;
  // The window part of ending a run early: shown until runState is Closing.
  virtual void ShowAfterFatal() = 0;
  // Shut-down: the text views go before the rich edit libraries are
  // unloaded; the icon and the side picture are released near the end.
  virtual void DestroyViews() = 0;
  virtual void ReleaseImages() = 0;

  // ---- Asking (raw questions; the shared policy is in ui/prompts.cpp)
  // The replace question for an existing `name` and the new file's size and
  // DOS time.
  virtual ReplaceAnswer AskReplace(const char* name, uint32 newSize, uint32 newDosTime) = 0;
  // A new name for `name` (kNameSize buffer, edited in place); false on cancel.
  virtual bool AskRename(char* name) = 0;
  // The password for `fileName` into `out` (128 bytes). The text typed is
  // never echoed. Unavailable: there is no one to ask (no terminal, a
  // quiet run); the entry is then skipped without cancelling the run.
  enum class Asked { Answered, Cancelled, Unavailable };
  virtual Asked AskPassword(const char* fileName, char* out) = 0;
  // The next volume's name (kNameSize buffer, may be edited); false on cancel.
  virtual bool AskNextVolume(char* name) = 0;
  // Shows the licence (`title` may be empty: the dialog's own caption);
  // true when accepted.
  virtual bool AskLicense(const char* title, const char* text) = 0;
  // The temporary-folder question: true for yes.
  virtual bool AskYesNo(const char* question, const char* caption) = 0;
};

// Shows nothing and asks no one: the interface of a run without a front end
// (tests, fuzzing, batch use), and a base for test doubles.
class QuietUi : public UserInterface {
 public:
  void AppendMessageLine(bool, const char*) override {}
  void SetProgress(int) override {}
  void PumpOneMessage() override {}
  int ShowBox(WindowHandle, const char*, const char*, uint32) override { return kAnswerCancel; }
  void ShowText(const char*) override {}
  void ShowStartPage() override {}
  void ReadDestination(char* destination) override;
  void SetInstalling(bool) override {}
  void ShowFinished() override {}
  void ShowAfterFatal() override {}
  void DestroyViews() override {}
  void ReleaseImages() override {}
  ReplaceAnswer AskReplace(const char*, uint32, uint32) override { return ReplaceAnswer::NotAsked; }
  bool AskRename(char*) override { return false; }
  Asked AskPassword(const char*, char* out) override {
    out[0] = 0;
    return Asked::Unavailable;
  }
  bool AskNextVolume(char*) override { return false; }
  bool AskLicense(const char*, const char*) override { return false; }
  bool AskYesNo(const char*, const char*) override { return false; }
};

// The user interface in use; a quiet one (no output, every question
// cancelled, boxes answer Cancel) until a front end installs itself.
UserInterface& CurrentUi();
void SetUserInterface(UserInterface* ui);  // null restores the quiet one

// The only message pump used during long work.
void PumpOneMessage();
// The progress bar from the low 32 bits of done and total, then one message.
void ShowProgress(int64 total, int64 done, int64 unused1, int64 unused2);
// done * 100 / total, with both shifted right by 8 when done > 1,000,000;
// 0 for total 0, 100 when done > total.
int ProgressPercent(uint32 done, uint32 total);
int ShowBox(WindowHandle owner, const char* text, const char* caption, uint32 style);
