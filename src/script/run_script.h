// The setup script's interpreter. The script is read again from its first
// line in each pass; a command acts only in its passes:
//   Init      TempMode (temporary mode, installs at once), SavePath
//   Display   Text, Title, Path
//   License   License (the licence's title and text)
//   Temp      TempMode (the temporary folder and its question)
//   Presetup  Presetup (start a program and wait)
//   Delete    Delete
//   Shortcut  Shortcut
//   Setup     Setup (start a program)
// Silent and Overwrite act in every pass; License marks in every pass that
// a licence exists; ExtSign is accepted and does nothing.
#pragma once

#include "run/sfx_state.h"

enum class ScriptPass { Init, Display, License, Temp, Presetup, Delete, Shortcut, Setup };

// One pass over `script` (null: nothing happens). Changes only g_sfx, asks
// the TempMode question through the user interface, and runs the actions.
// `window` is the page that owns the pass (null for Setup).
void RunScript(WindowHandle window, const char* script, ScriptPass pass);
