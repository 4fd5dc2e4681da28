// The order of one run, owned here for every front end. The Windows start
// dialog calls Prepare from its initialisation and Install/Cancel from its
// buttons; the console front end calls them in the same order. Neither
// repeats the order; they only ask and show (ui/user_interface.h).
//
//   StartUp   tables, command line, module name published as "sfxname",
//             catalog
//   Prepare   reset, archive comment -> script; passes Init, [default
//             text], Display, [licence] License, Temp
//   Install   destination, Presetup, Delete, extraction, Shortcut,
//             [summary of a run with errors]
//   Finish    Setup (nothing cancelled, no error shown), temporary folder,
//             password wipe, exit code
#pragma once

#include "base/base.h"
#include "run/sfx_state.h"
#include "script/run_script.h"
#include "ui/user_interface.h"

// The subsystems a run drives. Every step is pure: a program that lacks one
// does not build. ModuleSteps() are the real ones; tests drive the order
// with fakes.
class RunSteps {
 public:
  virtual ~RunSteps() {}
  // Opens `archive` and returns its comment in a new AllocOrDie block (owned
  // by the caller, need not be terminated) and its length; 0 when there is
  // no comment.
  virtual int32 ReadComment(const char* archive, char** comment) = 0;
  // One pass over the script text.
  virtual void RunScript(WindowHandle window, const char* script, ScriptPass pass) = 0;
  // Creates and enters the destination folder and stores it; false when it
  // cannot be entered.
  virtual bool EnterDestination(const char* destination) = 0;
  // The extraction run over `archive`: extract with stored paths, every
  // entry, into the current directory, security data restored.
  virtual void ExtractArchive(const char* archive) = 0;
  // Removes the temporary folder of TempMode, when this run created it and
  // the user did not decline it.
  virtual void RemoveTempFolder() = 0;
};
RunSteps& ModuleSteps();

class SetupSession : public StartPageEvents {
 public:
  explicit SetupSession(RunSteps& steps) : steps_(steps) {}

  // Start-up without windows: DBCS table, command line, module name
  // published as "sfxname", no-memory handler, message catalog.
  // `commandLine` null takes the process's own.
  void StartUp(const char* commandLine);
  // Makes `frontEnd` the run's interface, behind the log and the unattended
  // answers when the command line asks for them. Reports a log file that
  // cannot be created (the run goes on without it).
  void UseInterface(UserInterface& frontEnd);
  // The start page's initialisation; `window` owns the script's questions.
  StartAction Prepare(WindowHandle window) override;
  // Install (or, once the run finished with errors, "close").
  Installed Install(WindowHandle window) override;
  // Cancel (the button, the close box, Escape, Ctrl-C): true when the start
  // page ends now; during an extraction with errors shown it only stops the
  // extraction.
  bool Cancel() override;
  // After the start page has ended; never returns.
  VYX_NORETURN void Finish();

  // The exit code Finish would use now (255 for 0 when cancelled).
  static int32 FinalExitCode();

 private:
  void RunPassNow(WindowHandle window, ScriptPass pass);
  RunSteps& steps_;
};

// The default help text (texts 150..155, each after a blank) into buf.
void BuildDefaultText(char* buf, size_t size);
// The summary box text id after an extraction with error lines: 131 when
// the code is 9, 132 when it is 3, else 127.
uint32 SummaryTextId();
