// What the run shows to the user goes through one FrontEnd: the Windows start
// dialog, or the console front end on Linux. Core code calls the free
// functions below and never a window directly.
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

class FrontEnd {
 public:
  virtual ~FrontEnd() {}
  // One line in the message area; error lines stand out (bold dark red).
  virtual void AppendMessageLine(bool isError, const char* text);
  // The progress bar, 0..100.
  virtual void SetProgress(int percent);
  // Dispatches one pending window message, if any; returns at once otherwise.
  virtual void PumpOneMessage();
  // A modal message box; returns one of the kAnswer values.
  virtual int ShowBox(WindowHandle owner, const char* text, const char* caption, uint32 style);
  // The window part of ending a run early: the Install button becomes
  // "close", the dialog is shown and kept alive until runState is Closing.
  virtual void ShowAfterFatal();
  // Shut-down: the text views go before the rich edit libraries are
  // unloaded; the icon and the side picture are released near the end.
  virtual void DestroyViews();
  virtual void ReleaseImages();

  // Front ends without windows (RunWithoutWindows) also use these.
  // The text area: the default help text or the script's Text (HTML).
  virtual void ShowText(const char* html);
  // Lets the user confirm or edit the destination (kNameSize buffer) before
  // Install; false cancels the run. The silent one accepts.
  virtual bool ChooseDestination(char* destination);
};

// The front end in use; a silent one (no output, boxes answer Cancel) until a
// front end installs itself.
FrontEnd& CurrentFrontEnd();
void SetFrontEnd(FrontEnd* frontEnd);  // null restores the silent one

// The only message pump used during long work.
void PumpOneMessage();
// "Extracting %s" / "Skipping %s" line, then one message pumped; true while
// runState is Active.
bool ShowEntryName(const char* name, bool skipping);
// The progress bar from the low 32 bits of done and total, then one message.
void ShowProgress(int64 total, int64 done, int64 unused1, int64 unused2);
// done * 100 / total, with both shifted right by 8 when done > 1,000,000;
// 0 for total 0, 100 when done > total.
int ProgressPercent(uint32 done, uint32 total);
int ShowBox(WindowHandle owner, const char* text, const char* caption, uint32 style);
