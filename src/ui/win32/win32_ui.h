// The Windows module's face: the start dialog (its message area, progress
// bar and destination box) and the prompt dialogs, each in a file of its
// own under ui/win32/. Windows-only header.
#pragma once

#include <windows.h>

#include "ui/user_interface.h"

class Win32Ui : public UserInterface {
 public:
  // start_dialog.cpp
  void AppendMessageLine(bool isError, const char* text) override;
  void SetProgress(int percent) override;
  void PumpOneMessage() override;
  int ShowBox(WindowHandle owner, const char* text, const char* caption, uint32 style) override;
  void ShowText(const char* html) override;
  void ShowStartPage() override;
  void ReadDestination(char* destination) override;
  void SetInstalling(bool installing) override;
  void ShowFinished() override;
  void ShowAfterFatal() override;
  void DestroyViews() override;
  void ReleaseImages() override;
  bool AskYesNo(const char* question, const char* caption) override;
  // replace_dialog.cpp
  ReplaceAnswer AskReplace(const char* name, uint32 newSize, uint32 newDosTime) override;
  bool AskRename(char* name) override;
  // password_dialog.cpp
  Asked AskPassword(const char* fileName, char* out) override;
  // next_volume_dialog.cpp
  bool AskNextVolume(char* name) override;
  // license_dialog.cpp
  bool AskLicense(const char* title, const char* text) override;
};

// Runs the start dialog "STARTDLG" until it ends; `events` (the run's
// session) decides what its initialisation and buttons do.
void RunStartDialog(StartPageEvents& events);

// Switches on the shell's path completion for an edit control or for the
// edit field of a combo box (only when shlwapi is already loaded).
void EnablePathAutoComplete(HWND control);
