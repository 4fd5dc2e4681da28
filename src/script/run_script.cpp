#include "script/run_script.h"

#include "platform/memory.h"
#include "script/actions.h"
#include "script/destination.h"
#include "script/script_parser.h"
#include "ui/run_log.h"
// Transitional: the run's one user interface replaces the front-end hooks;
// until it is in the tree the question goes to the front end's box.
#include "ui/user_interface.h"

namespace {

bool AskYesNo(const char* question, const char* caption) {
  return CurrentUi().AskYesNo(question, caption);
}

// The buffers of one line: name, value and its fields (too large for the
// module's stack taken together, so they live on the heap for the pass).
struct ScriptLine {
  char name[kLineSize];
  char value[kLineSize];
  char fields[kScriptFieldCount][kLineSize];
  bool hasValue;
};

void ApplySilent(const char* value) {
  if (g_sfx.silentMode == 1) return;  // the command line's switch stays
  g_sfx.silentMode = IsDigit(value[0]) ? value[0] - '0' : 2;
}

void ApplyOverwrite(const char* value) {
  switch (value[0]) {
    case 0:
    case '1':
      g_sfx.overwriteAll = true;
      g_sfx.skipAll = false;
      break;
    case '0':
      g_sfx.overwriteAll = false;
      g_sfx.skipAll = false;
      break;
    case '2':
      g_sfx.overwriteAll = false;
      g_sfx.skipAll = true;
      break;
    default:
      break;
  }
}

// Text: the value, or the block below the line; several accumulate.
void AppendDisplayText(const ScriptLine& line, const char* next) {
  char* block = line.hasValue ? nullptr : ReadScriptBlock(next);
  const char* text = block ? block : line.value;
  size_t old = g_sfx.displayText ? StrLength(g_sfx.displayText) : 0;
  size_t added = StrLength(text);
  bool first = g_sfx.displayText == nullptr;
  char* joined = static_cast<char*>(ReallocOrDie(g_sfx.displayText, old + added + 5));
  joined[old] = 0;
  if (!first) StrAppend(joined, "<br>");
  StrAppend(joined, text);
  g_sfx.displayText = joined;
  FreeBlock(block);
}

// Temp pass: the temporary folder becomes the destination, then the
// question ("question@caption", or "question,caption").
void ProposeTempFolder(ScriptLine& line) {
  char folder[kNameSize];
  if (MakeTempFolderName(folder)) {
    StrCopyBounded(g_sfx.tempFolder, folder, sizeof g_sfx.tempFolder);
    SetDestination(folder);
  }
  if (!line.value[0] || g_sfx.silentSwitch) return;
  char* question = line.value;
  const char* caption = nullptr;
  if (!StrFindAnsi(question, ',')) {
    if (char* at = StrFindAnsi(question, '@')) {
      *at = 0;
      caption = at + 1;
    }
  }
  if (!caption) {
    question = line.fields[0];
    caption = line.fields[1];
  }
  UnescapeNewlines(question);
  if (!AskYesNo(question, caption)) {
    g_sfx.tempModeDeclined = true;
    g_sfx.runState = RunState::CancelRequested;
  }
}

void RunCommand(ScriptCommand command, ScriptPass pass, ScriptLine& line, const char* next) {
  switch (command) {
    case ScriptCommand::Delete:
      if (pass == ScriptPass::Delete) DeleteMatching(line.value);
      break;
    case ScriptCommand::Text:
      if (pass == ScriptPass::Display) AppendDisplayText(line, next);
      break;
    case ScriptCommand::Title:
      if (pass == ScriptPass::Display) {
        g_sfx.hasTitle = true;
        StrCopyBounded(g_sfx.title, line.value, sizeof g_sfx.title);
      }
      break;
    case ScriptCommand::Path:
      if (pass == ScriptPass::Display) ProposeScriptPath(line.value);
      break;
    case ScriptCommand::Silent:
      ApplySilent(line.value);
      break;
    case ScriptCommand::Overwrite:
      ApplyOverwrite(line.value);
      break;
    case ScriptCommand::Setup:
      if (pass == ScriptPass::Setup) LaunchProgram(line.value, false);
      break;
    case ScriptCommand::TempMode:
      if (pass == ScriptPass::Init) {
        if (g_sfx.silentMode == 0) g_sfx.silentMode = 2;
        g_sfx.tempMode = true;
      } else if (pass == ScriptPass::Temp) {
        ProposeTempFolder(line);
      }
      break;
    case ScriptCommand::License:
      g_sfx.hasLicense = true;
      if (pass == ScriptPass::License) {
        if (line.value[0]) StrCopyBounded(g_sfx.licenseTitle, line.value, sizeof g_sfx.licenseTitle);
        MemFree(g_sfx.licenseText);
        g_sfx.licenseText = ReadScriptBlock(next);
      }
      break;
    case ScriptCommand::Presetup:
      if (pass == ScriptPass::Presetup) LaunchProgram(line.value, true);
      break;
    case ScriptCommand::Shortcut:
      if (pass == ScriptPass::Shortcut) MakeShortcut(line.fields);
      break;
    case ScriptCommand::SavePath:
      if (pass == ScriptPass::Init) g_sfx.savePath = true;
      break;
    case ScriptCommand::ExtSign:
    case ScriptCommand::None:
      break;
  }
}

// The pass in which a command acts, for the run's log (Silent and Overwrite
// are applied in every pass, TempMode also in Temp: each is logged once).
ScriptPass LoggedPass(ScriptCommand command) {
  switch (command) {
    case ScriptCommand::Delete: return ScriptPass::Delete;
    case ScriptCommand::Text:
    case ScriptCommand::Title:
    case ScriptCommand::Path: return ScriptPass::Display;
    case ScriptCommand::Setup: return ScriptPass::Setup;
    case ScriptCommand::License: return ScriptPass::License;
    case ScriptCommand::Presetup: return ScriptPass::Presetup;
    case ScriptCommand::Shortcut: return ScriptPass::Shortcut;
    default: return ScriptPass::Init;
  }
}

}  // namespace

void RunScript(WindowHandle window, const char* script, ScriptPass pass) {
  (void)window;  // prompts find their owner in g_sfx
  if (!script) return;
  ScriptLine* line = static_cast<ScriptLine*>(AllocOrDie(sizeof(ScriptLine)));
  const char* pos = script;
  while ((pos = ReadScriptLine(pos, line->name, line->value, &line->hasValue)) != nullptr) {
    ScriptCommand command = FindScriptCommand(line->name);
    if (command == ScriptCommand::None) continue;
    if (LoggedPass(command) == pass && command != ScriptCommand::ExtSign) {
      // The line as written; a block below it (Text, License) is not.
      RunLog::Line(line->hasValue ? "command: %s=%s" : "command: %s", line->name, line->value);
    }
    SplitScriptFields(line->value, line->fields);
    RunCommand(command, pass, *line, pos);
  }
  FreeBlock(line);
}
