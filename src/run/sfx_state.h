// The state of one run, in three parts: what the command line and the script
// settled (RunSettings), how far the run has got (RunProgress), and the
// windows that show it (ViewState). One global record; ResetSfxState is the
// one way back to the initial state (a new run, a test, a fuzz input).
#pragma once

#include "base/base.h"
#include "platform/strings.h"

class HtmlTextView;

// System handles kept opaque so that core code needs no system header.
typedef void* WindowHandle;
typedef void* IconHandle;
typedef void* BitmapHandle;
typedef void* ModuleHandle;

// Whether the run goes on. Loops test it; dialogs (and the console's
// interrupt handler) change it.
enum class RunState : int32 {
  Active = 0,           // nothing cancelled
  CancelRequested = 1,  // the user cancelled; the extraction stops
  Closing = 2,          // the start dialog is closing or closed
};

// Proposals the destination box offers (Path commands, a saved path).
constexpr int kMaxDestinationProposals = 8;

struct RunSettings {
  char modulePath[kNameSize];   // the running module (the archive lives in it)
  char commandTail[kNameSize];  // command line after the program name, or ""
  bool silentSwitch;            // -s or /s on the command line
  // 0 dialog; 1 install inside initialisation, no licence dialog; other
  // values install as soon as the dialog shows.
  int32 silentMode;
  char* scriptText;    // archive comment, NUL-terminated (owned)
  int32 scriptLength;  // its length; 0 = no script
  char* displayText;   // accumulated Text (owned)
  char* licenseText;   // License block (owned)
  char licenseTitle[kLineSize];  // License value: the licence dialog's caption
  bool hasLicense;
  bool tempMode;
  bool tempModeDeclined;
  bool savePath;
  char scriptPath[kNameSize];  // destination proposed by Path
  // Title: the start page's caption, when the script set one.
  bool hasTitle;
  char title[kLineSize];
  // The destination box: its text and the proposals of its list.
  char destination[kNameSize];
  int32 proposalCount;
  char proposals[kMaxDestinationProposals][kNameSize];
  char password[128];  // asked once per run, wiped before exit
  // Our own switches, taken out of the command tail: /log=FILE,
  // /unattended, /password-file=FILE, /accept-license.
  char logFile[kNameSize];
  bool unattended;
  char passwordFile[kNameSize];
  bool acceptLicense;
  bool overwriteAll;
  bool skipAll;
};

struct RunProgress {
  RunState runState;
  int32 errorMessageCount;  // error messages shown in this run
  bool messageAreaUsed;     // the message log replaced the text view
  bool extracting;
  bool finished;   // the Install button reads "close" and only closes
  bool fatalStop;  // the run is ending because of a fatal error
  // TempMode: the folder the Temp pass proposed; once Install has created
  // it (as a new folder, never one that existed), the folder as the system
  // names it and tempFolderCreated. Only that folder is ever removed.
  char tempFolder[kNameSize];
  bool tempFolderCreated;
};

struct ViewState {
  WindowHandle mainWindow;   // owner of prompts, target of message lines
  WindowHandle ownerWindow;  // owner of the write-error retry box
  HtmlTextView* textView;
  HtmlTextView* licenseView;
  IconHandle appIcon;
  BitmapHandle sidePicture;
  ModuleHandle moduleInstance;
};

struct SfxState : RunSettings, RunProgress, ViewState {};

extern SfxState g_sfx;

// Frees what the state owns (script, texts), wipes the password and returns
// every field to its initial value.
void ResetSfxState();

// Sets the destination box's text; AddDestinationProposal adds to its list
// (kept once; the list holds kMaxDestinationProposals at most).
void SetDestination(const char* text);
void AddDestinationProposal(const char* text);

// Reads a command line into commandTail, silentSwitch and silentMode.
//  1. A leading quoted program name ends at the closing quote (none: no tail).
//  2. The tail starts at the first blank or '/' after that point.
//  3. Outside double quotes, "-s" at the start or after a blank, or "/s"
//     anywhere, followed by the end or a blank, is the silent switch.
//  4. A tail of blanks only is emptied.
void ParseCommandLine(const char* line, SfxState* state);
