// The console face of a run (Linux): message lines on stdout (errors on
// stderr), questions on the terminal. Used by the native module and by the
// builder's extraction.
#pragma once

#include "ui/user_interface.h"

class ConsoleUi : public UserInterface {
 public:
  // quiet: only error lines are printed (the silent switch). canAsk: there
  // is a terminal to ask; without one every question is unavailable (the
  // replace question keeps the caller's default, a password skips the item,
  // the next volume and the licence count as declined, yes/no says yes).
  ConsoleUi(bool quiet, bool canAsk) : quiet_(quiet), canAsk_(canAsk) {}

  // The console's Install button: shows the destination and lets the user
  // type another one; false when input ended (cancelled before Install).
  bool WaitForInstall();

  void AppendMessageLine(bool isError, const char* text) override;
  void SetProgress(int) override {}
  void PumpOneMessage() override {}
  int ShowBox(WindowHandle owner, const char* text, const char* caption, uint32 style) override;
  void ShowText(const char* html) override;
  void ShowStartPage() override;
  void ReadDestination(char* destination) override;
  void SetInstalling(bool) override {}
  void ShowFinished() override {}
  void ShowAfterFatal() override {}
  void DestroyViews() override {}
  void ReleaseImages() override {}
  ReplaceAnswer AskReplace(const char* name, uint32 newSize, uint32 newDosTime) override;
  bool AskRename(char* name) override;
  Asked AskPassword(const char* fileName, char* out) override;
  bool AskNextVolume(char* name) override;
  bool AskLicense(const char* title, const char* text) override;
  bool AskYesNo(const char* question, const char* caption) override;

 private:
  bool quiet_;
  bool canAsk_;
};

// The text area's HTML as plain lines (tags dropped, line-breaking tags and
// list items start new lines, style sheets dropped) into `out`.
void PrintHtmlAsText(const char* html, void* out /* FILE* */);
