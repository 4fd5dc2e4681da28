// Layers over a front end's UserInterface that the run puts in front of it:
// the log (/log=FILE) records what is shown and asked, and unattended runs
// (/unattended) answer every question without a person.
#pragma once

#include "ui/user_interface.h"

// Passes every call to `inner`; the layers override what they change.
class ForwardingUi : public UserInterface {
 public:
  explicit ForwardingUi(UserInterface& inner) : inner_(inner) {}
  void AppendMessageLine(bool isError, const char* text) override {
    inner_.AppendMessageLine(isError, text);
  }
  void SetProgress(int percent) override { inner_.SetProgress(percent); }
  void PumpOneMessage() override { inner_.PumpOneMessage(); }
  int ShowBox(WindowHandle owner, const char* text, const char* caption, uint32 style) override {
    return inner_.ShowBox(owner, text, caption, style);
  }
  void ShowText(const char* html) override { inner_.ShowText(html); }
  void ShowStartPage() override { inner_.ShowStartPage(); }
  void ReadDestination(char* destination) override { inner_.ReadDestination(destination); }
  void SetInstalling(bool installing) override { inner_.SetInstalling(installing); }
  void ShowFinished() override { inner_.ShowFinished(); }
  void ShowAfterFatal() override { inner_.ShowAfterFatal(); }
  void DestroyViews() override { inner_.DestroyViews(); }
  void ReleaseImages() override { inner_.ReleaseImages(); }
  ReplaceAnswer AskReplace(const char* name, uint32 newSize, uint32 newDosTime) override {
    return inner_.AskReplace(name, newSize, newDosTime);
  }
  bool AskRename(char* name) override { return inner_.AskRename(name); }
  Asked AskPassword(const char* fileName, char* out) override {
    return inner_.AskPassword(fileName, out);
  }
  bool AskNextVolume(char* name) override { return inner_.AskNextVolume(name); }
  bool AskLicense(const char* title, const char* text) override {
    return inner_.AskLicense(title, text);
  }
  bool AskYesNo(const char* question, const char* caption) override {
    return inner_.AskYesNo(question, caption);
  }

 protected:
  UserInterface& inner_;
};

// Every message shown and every question with its answer, into RunLog.
// Passwords are never logged, only whether one was given.
class LoggingUi : public ForwardingUi {
 public:
  using ForwardingUi::ForwardingUi;
  void AppendMessageLine(bool isError, const char* text) override;
  int ShowBox(WindowHandle owner, const char* text, const char* caption, uint32 style) override;
  ReplaceAnswer AskReplace(const char* name, uint32 newSize, uint32 newDosTime) override;
  bool AskRename(char* name) override;
  Asked AskPassword(const char* fileName, char* out) override;
  bool AskNextVolume(char* name) override;
  bool AskLicense(const char* title, const char* text) override;
  bool AskYesNo(const char* question, const char* caption) override;
};

// No question waits for a person; each gets the documented answer:
//   replace          skip (the script's Overwrite decides before asking)
//   password         the first line of the password file, else cancel
//   next volume      cancel
//   licence          accept only with /accept-license, else decline
//   write retry and other boxes: Cancel (No for yes/no boxes, OK for notes)
//   temporary folder yes
// The start page never waits for "close", and a fatal end does not either.
class UnattendedUi : public ForwardingUi {
 public:
  using ForwardingUi::ForwardingUi;
  int ShowBox(WindowHandle owner, const char* text, const char* caption, uint32 style) override;
  void ShowAfterFatal() override {}
  ReplaceAnswer AskReplace(const char*, uint32, uint32) override { return ReplaceAnswer::No; }
  bool AskRename(char*) override { return false; }
  Asked AskPassword(const char* fileName, char* out) override;
  bool AskNextVolume(char*) override { return false; }
  bool AskLicense(const char* title, const char* text) override;
  bool AskYesNo(const char*, const char*) override { return true; }
};
