#include "run/session.h"

#include "crypt/crc32.h"
#include "crypt/password_key.h"
#include "platform/memory.h"
#include "platform/paths.h"
#include "platform/strings.h"
#include "platform/system.h"
#include "run/error_reporter.h"
#include "ui/run_log.h"
#include "ui/texts.h"
#include "ui/ui_layers.h"
#include "ui/user_interface.h"

namespace {

void OnNoMemory() { ErrorReporter::NoMemory(); }

// Passwords reach the key derivation in the system's ANSI code page; the
// derivation hashes their UTF-16 form.
bool PasswordToWide(const char* ansi, uint16* out, int maxUnits) {
  char16_t wide[130];
  size_t limit = maxUnits < 130 ? size_t(maxUnits) : 130;
  bool ok = AnsiToWide(ansi, wide, limit);
  for (size_t i = 0; i < limit; i++) {
    out[i] = wide[i];
    if (!wide[i]) break;
  }
  WipeMemory(wide, sizeof wide);
  return ok;
}

RunSteps* g_fatalSteps = nullptr;  // for the temporary folder on the fatal path

void RemoveTempFolderAfterFatal() {
  if (g_fatalSteps) g_fatalSteps->RemoveTempFolder();
}

}  // namespace

void LinkModuleNewDelete();  // run/new_delete.cpp

void SetupSession::StartUp(const char* commandLine) {
  LinkModuleNewDelete();
  SetNoMemoryHandler(OnNoMemory);
  InstallFileErrorHandler();
  InitDbcsTable();
  SetPasswordConverter(PasswordToWide);
  g_fatalSteps = &steps_;
  ErrorReporter::fatalCleanup = RemoveTempFolderAfterFatal;
  ParseCommandLine(commandLine ? commandLine : ProcessCommandLine(), &g_sfx);
  // Names given on the command line mean the folder the run started in, not
  // the destination it moves to.
  char* const names[] = {g_sfx.logFile, g_sfx.passwordFile};
  for (char* name : names) {
    if (!name[0]) continue;
    char full[kNameSize];
    FullPathName(name, full, sizeof(full));
    if (full[0]) StrCopyBounded(name, full, kNameSize);
  }
  if (!ModuleFileName(g_sfx.modulePath, sizeof(g_sfx.modulePath))) g_sfx.modulePath[0] = 0;
  // Before anything that could start a program: started programs and the
  // script's %sfxname% see the module's name.
  SetEnvVar("sfxname", g_sfx.modulePath);
  MessageCatalog::Load(g_sfx.modulePath);
  MessageCatalog::DetectDirection();
}

void SetupSession::UseInterface(UserInterface& frontEnd) {
  UserInterface* ui = &frontEnd;
  if (g_sfx.unattended) {
    static UnattendedUi unattended(*ui);
    ui = &unattended;
  }
  bool logFailed = g_sfx.logFile[0] && !RunLog::Open(g_sfx.logFile);
  if (RunLog::IsOpen()) {
    static LoggingUi logging(*ui);
    ui = &logging;
    RunLog::Line("start: %s%s", g_sfx.modulePath, g_sfx.unattended ? " (unattended)" : "");
    const char* tail = g_sfx.commandTail;
    while (*tail == ' ') tail++;
    RunLog::Line("command tail: %s", tail);
  }
  SetUserInterface(ui);
  if (logFailed) {
    // Shown like an error, but not counted as one: the run goes on.
    char line[kLineSize];
    FormatText(line, sizeof(line), LoadText(kMsgCannotCreate), g_sfx.logFile);
    ui->AppendMessageLine(true, line);
  }
}

void SetupSession::RunPassNow(WindowHandle window, ScriptPass pass) {
  static const char* const kPassNames[] = {"Init",     "Display", "License",  "Temp",
                                           "Presetup", "Delete",  "Shortcut", "Setup"};
  // Without a script (no comment, or its copy failed) no pass has an effect.
  if (!g_sfx.scriptText) return;
  RunLog::Line("pass: %s", kPassNames[static_cast<int>(pass)]);
  steps_.RunScript(window, g_sfx.scriptText, pass);
}

StartAction SetupSession::Prepare(WindowHandle window) {
  UserInterface& ui = CurrentUi();
  char folder[kNameSize];
  if (!CurrentDirectory(folder, sizeof(folder))) folder[0] = 0;
  SetDestination(folder);
  g_sfx.messageAreaUsed = false;

  // The archive comment is the script.
  Crc32BuildTable();
  ErrorReporter::Reset();
  char* comment = nullptr;
  int32 length = steps_.ReadComment(g_sfx.modulePath, &comment);
  if (length > 0) {
    g_sfx.scriptLength = length;
    // A failed copy leaves the script null while its length is kept; the
    // passes then have no effect.
    g_sfx.scriptText = static_cast<char*>(MemAlloc(static_cast<size_t>(length) + 1));
    if (g_sfx.scriptText) {
      memcpy(g_sfx.scriptText, comment, static_cast<size_t>(length));
      g_sfx.scriptText[length] = 0;
    }
  }
  FreeBlock(comment);

  if (g_sfx.scriptLength > 0) RunPassNow(window, ScriptPass::Init);
  if (!g_sfx.messageAreaUsed && g_sfx.silentMode == 0) {
    char text[kLineSize];
    BuildDefaultText(text, sizeof(text));
    ui.ShowText(text);
  }
  if (g_sfx.scriptLength > 0) {
    RunPassNow(window, ScriptPass::Display);
    if (g_sfx.displayText) {
      if (g_sfx.silentMode == 0) ui.ShowText(g_sfx.displayText);
      MemFree(g_sfx.displayText);
      g_sfx.displayText = nullptr;
    }
    if (g_sfx.silentMode != 1) {
      RunPassNow(window, ScriptPass::License);
      if (g_sfx.licenseText) {
        bool accepted = ui.AskLicense(g_sfx.licenseTitle, g_sfx.licenseText);
        MemFree(g_sfx.licenseText);
        g_sfx.licenseText = nullptr;
        if (!accepted) {
          g_sfx.runState = RunState::CancelRequested;
          return StartAction::End;
        }
      }
    }
    RunPassNow(window, ScriptPass::Temp);
    // The temporary folder's question was answered with no.
    if (g_sfx.runState != RunState::Active) return StartAction::End;
  }
  ui.ShowStartPage();
  if (g_sfx.runState != RunState::Active) return StartAction::Show;
  // Unattended: nobody presses Install; the licence was still asked above.
  if (g_sfx.unattended) return StartAction::InstallNow;
  if (g_sfx.silentMode == 0) return StartAction::Show;
  return g_sfx.silentMode == 1 ? StartAction::InstallNow : StartAction::InstallWhenShown;
}

Installed SetupSession::Install(WindowHandle window) {
  UserInterface& ui = CurrentUi();
  if (g_sfx.finished) {
    // The button reads "close".
    if (g_sfx.fatalStop) g_sfx.runState = RunState::Closing;
    return Installed::Done;
  }
  char destination[kNameSize];
  ui.ReadDestination(destination);
  SetDestination(destination);
  if (RunLog::IsOpen()) {
    // In full: a name relative to the starting folder says little in a log.
    char full[kNameSize];
    FullPathName(destination, full, sizeof(full));
    RunLog::Line("destination: %s", full);
  }
  if (!steps_.EnterDestination(destination)) {
    char text[kLineSize];
    FormatText(text, sizeof(text), "\"%s\"\n%s", destination, LoadText(130));
    ShowBox(window, text, LoadText(kMsgErrorCaption), kBoxOk | kBoxIconWarning);
    ErrorReporter::SetCode(ExitCode::NonFatal);
    g_sfx.errorMessageCount++;
    return Installed::NotEntered;
  }
  g_sfx.extracting = true;
  ui.SetInstalling(true);
  RunPassNow(window, ScriptPass::Presetup);
  RunPassNow(window, ScriptPass::Delete);
  Crc32BuildTable();
  ErrorReporter::Reset();
  steps_.ExtractArchive(g_sfx.modulePath);
  RunPassNow(window, ScriptPass::Shortcut);
  ui.SetInstalling(false);
  g_sfx.extracting = false;
  if (g_sfx.errorMessageCount == 0) return Installed::Done;
  g_sfx.finished = true;
  ui.ShowFinished();
  ShowBox(window, LoadText(SummaryTextId()), LoadText(kMsgErrorCaption), kBoxOk | kBoxIconWarning);
  // Unattended: nobody closes the page.
  return g_sfx.unattended ? Installed::Done : Installed::KeepOpen;
}

bool SetupSession::Cancel() {
  if (g_sfx.extracting) g_sfx.runState = RunState::CancelRequested;
  if (g_sfx.extracting && g_sfx.errorMessageCount > 0) return false;
  g_sfx.runState = RunState::Closing;
  return true;
}

int32 SetupSession::FinalExitCode() {
  if (ErrorReporter::code == 0 && g_sfx.runState != RunState::Active) return ExitCode::Cancelled;
  return ErrorReporter::code;
}

void SetupSession::Finish() {
  g_sfx.mainWindow = nullptr;
  if (g_sfx.runState == RunState::Active && g_sfx.errorMessageCount == 0) {
    RunPassNow(nullptr, ScriptPass::Setup);
  }
  CurrentUi().DestroyViews();
  RichEditLoader::Release();
  if (g_sfx.tempMode) steps_.RemoveTempFolder();
  WipeMemory(g_sfx.password, sizeof(g_sfx.password));
  KeyCacheWipe();
  if (g_sfx.scriptLength > 0) {
    MemFree(g_sfx.scriptText);
    g_sfx.scriptText = nullptr;
  }
  CurrentUi().ReleaseImages();
  if (ErrorReporter::code == 0 && g_sfx.runState != RunState::Active) {
    ErrorReporter::SetCode(ExitCode::Cancelled);
  }
  g_sfx.runState = RunState::Closing;
  RunLog::Line("exit code: %d", ErrorReporter::code);
  RunLog::Close();
  ExitProcessWith(ErrorReporter::code);
}

void BuildDefaultText(char* buf, size_t size) {
  buf[0] = 0;
  for (uint32 id = 150; id <= 155; id++) {
    StrAppendBounded(buf, " ", size);
    StrAppendBounded(buf, LoadText(id), size);
  }
}

uint32 SummaryTextId() {
  if (ErrorReporter::code == ExitCode::CreateFailed) return 131;
  if (ErrorReporter::code == ExitCode::BadChecksum) return 132;
  return 127;
}
