// The Windows module's face until its dialogs exist: no window of its own,
// message boxes for questions. Windows-only header.
#pragma once

#include <windows.h>

#include "ui/user_interface.h"

class PlainWin32Ui : public QuietUi {
 public:
  void PumpOneMessage() override;
  int ShowBox(WindowHandle owner, const char* text, const char* caption, uint32 style) override;
  void ReleaseImages() override;
  ReplaceAnswer AskReplace(const char* name, uint32 newSize, uint32 newDosTime) override;
  Asked AskPassword(const char* fileName, char* out) override;
  bool AskNextVolume(char* name) override;
  bool AskLicense(const char* title, const char* text) override;
  bool AskYesNo(const char* question, const char* caption) override;
};
