// The order of one run, shared by the front ends. A front end with windows
// calls these from its start dialog; the console front end calls them in the
// same order without windows.
//
//   StartUp          tables, command line, module name, "sfxname", catalog
//   ReadScript       (dialog initialisation) reset, archive comment -> script
//   RunPass Init, [default text], RunPass Display, [licence] RunPass License,
//   RunPass Temp
//   Install          destination, Presetup, Delete, extraction, Shortcut
//   ShutDown         Setup (when nothing was cancelled and no error shown),
//                    temporary folder, password wipe, exit code
#pragma once

#include "base/base.h"
#include "run/sfx_state.h"

// Script passes in the order they run.
enum class RunPass : int {
  Init,
  Display,
  License,
  Temp,
  Presetup,
  Delete,
  Shortcut,
  Setup,
};

// Where the other subsystems plug into the run. A null hook is skipped (the
// step has no effect), which is how the run behaves before a subsystem exists
// and how tests drive the lifecycle with fakes. WireRunHooks fills them with
// the real functions.
struct RunHooks {
  // Opens `archive` and returns its comment in a new AllocOrDie block (owned
  // by the caller, need not be terminated) and its length; 0 when there is no
  // comment.
  int32 (*readComment)(const char* archive, char** comment);
  // One pass over the script text (null text: no effect).
  void (*runScript)(WindowHandle window, const char* script, RunPass pass);
  // Creates and enters the destination folder and stores it; false when it
  // cannot be entered.
  bool (*enterDestination)(const char* destination);
  // The extraction run over `archive`: extract with stored paths ("X"), mask
  // "*", into the current directory, security data restored.
  void (*extractArchive)(const char* archive);
  // Removes the temporary folder of TempMode (unless it was declined).
  void (*removeTempFolder)();
  // The destination the script proposes after the Display and Temp passes
  // (Path, the saved path, the temporary folder) into `destination`
  // (kNameSize); left unchanged when there is none.
  void (*proposeDestination)(char* destination);
  // The licence question: runs the License pass and asks; false when the
  // licence was declined. Null: the pass runs and counts as accepted.
  bool (*licenseDialog)(WindowHandle owner);
};
extern RunHooks g_runHooks;

// Fills g_runHooks with the subsystems linked into this program.
void WireRunHooks();

// Start-up without windows: DBCS table, command line, module name published
// as "sfxname", no-memory handler, message catalog. `commandLine` null takes
// the process's own.
void StartUp(const char* commandLine);
// Reads the archive comment of modulePath into scriptText/scriptLength
// (after ErrorReporter::Reset).
void ReadScript();
// RunScript with the script (nothing without one). The window is null for
// the Setup pass.
void RunPassNow(WindowHandle window, RunPass pass);
// Install without windows: enter the destination (failure: message box
// text 130, code 1, errorMessageCount + 1, false), Presetup, Delete, the
// extraction run (after ErrorReporter::Reset) and Shortcut. extracting is
// set meanwhile.
bool Install(WindowHandle window, const char* destination);
// Shut-down after the start dialog has returned; never returns.
VYX_NORETURN void ShutDown();
// The exit code ShutDown would use now (255 for 0 when cancelled).
int32 FinalExitCode();

// The whole run for a front end without windows, in the order above: the
// dialog's steps are the front end's ShowText/ChooseDestination/ShowBox.
VYX_NORETURN void RunWithoutWindows();
// The default help text (texts 150..155, each after a blank) into buf.
void BuildDefaultText(char* buf, size_t size);
// The summary box text id after an extraction with error lines: 131 when
// the code is 9, 132 when it is 3, else 127.
uint32 SummaryTextId();
