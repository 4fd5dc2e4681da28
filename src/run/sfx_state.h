// The state of one run: command line, module name, script settings, answers,
// password, cancellation state and window handles. One global record,
// zero-initialised except where a default is given.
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

struct SfxState {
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
  bool hasLicense;
  bool tempMode;
  bool tempModeDeclined;
  bool savePath;
  char scriptPath[kNameSize];  // destination proposed by Path
  char password[128];          // asked once per run, wiped before exit
  bool overwriteAll;
  bool skipAll;
  RunState runState;
  int32 errorMessageCount;     // error messages shown in this run
  bool messageAreaUsed;        // the message log replaced the text view
  bool extracting;
  bool finished;   // the Install button reads "close" and only closes
  bool fatalStop;  // the run is ending because of a fatal error
  WindowHandle mainWindow;   // owner of prompts, target of message lines
  WindowHandle ownerWindow;  // owner of the write-error retry box
  HtmlTextView* textView;
  HtmlTextView* licenseView;
  IconHandle appIcon;
  BitmapHandle sidePicture;
  ModuleHandle moduleInstance;
};

extern SfxState g_sfx;

// Back to the initial state (tests; the program starts that way).
void ResetSfxState();

// Reads a command line into commandTail, silentSwitch and silentMode.
//  1. A leading quoted program name ends at the closing quote (none: no tail).
//  2. The tail starts at the first blank or '/' after that point.
//  3. Outside double quotes, "-s" at the start or after a blank, or "/s"
//     anywhere, followed by the end or a blank, is the silent switch.
//  4. A tail of blanks only is emptied.
void ParseCommandLine(const char* line, SfxState* state);
