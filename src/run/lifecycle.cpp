/*
 * Drives one run from start-up to exit and is shared by the windowed and console front ends. State
 * lives in g_sfx and ErrorReporter, while the archive, script and temporary-folder work goes
 * through g_runHooks, where a null hook is skipped. ReadScript must come before the passes,
 * Install runs the extraction and its passes, and ShutDown runs the Setup pass, cleans up and ends
 * the process with the recorded code.
 */
#include "run/lifecycle.h"

#include "crypt/crc32.h"
#include "crypt/password_key.h"
#include "platform/memory.h"
#include "platform/strings.h"
#include "platform/system.h"
#include "run/error_reporter.h"
#include "run/front_end.h"
#include "ui/texts.h"

RunHooks g_runHooks;

namespace {
void OnNoMemory() { ErrorReporter::NoMemory(); }

// Passwords reach the key derivation in the system's ANSI code page; the
// derivation hashes their UTF-16 form.
bool PasswordToWide(const char* ansi, uint16* out, int maxUnits) {
  char16_t wide[130];
  // The copy stops at the smaller of maxUnits and the local buffer, or at the first terminator.
  size_t limit = maxUnits < 130 ? size_t(maxUnits) : 130;
  bool ok = AnsiToWide(ansi, wide, limit);
  for (size_t i = 0; i < limit; i++) {
    out[i] = wide[i];
    if (!wide[i]) break;
  }
  // The UTF-16 password on the stack is wiped before returning.
  WipeMemory(wide, sizeof wide);
  return ok;
}
}  // namespace

void LinkModuleNewDelete();  // run/new_delete.cpp
void InstallFileErrorHandler();  // run/file_error_bridge.cpp

void StartUp(const char* commandLine) {
  // The handlers are installed before the command line is parsed and the catalog loaded, so
  // failures in those steps already reach the reporter.
  LinkModuleNewDelete();
  SetNoMemoryHandler(OnNoMemory);
  InstallFileErrorHandler();
  InitDbcsTable();
  SetPasswordConverter(PasswordToWide);
  ParseCommandLine(commandLine ? commandLine : ProcessCommandLine(), &g_sfx);
  if (!ModuleFileName(g_sfx.modulePath, sizeof(g_sfx.modulePath))) g_sfx.modulePath[0] = 0;
  // Before anything that could start a program: started programs and the
  // script's %sfxname% see the module's name.
  SetEnvVar("sfxname", g_sfx.modulePath);
  MessageCatalog::Load(g_sfx.modulePath);
  MessageCatalog::DetectDirection();
}

void ReadScript() {
  Crc32BuildTable();
  // Reset turns exitOnCancel on, so a cancel seen while the comment is read ends the process.
  ErrorReporter::Reset();
  if (!g_runHooks.readComment) return;
  char* comment = nullptr;
  int32 length = g_runHooks.readComment(g_sfx.modulePath, &comment);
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
  // The comment block is freed in every case; only the terminated copy is kept.
  FreeBlock(comment);
}

void RunPassNow(WindowHandle window, RunPass pass) {
  // Without a script (no comment, or its copy failed) no pass has an effect.
  if (g_sfx.scriptText && g_runHooks.runScript) {
    g_runHooks.runScript(window, g_sfx.scriptText, pass);
  }
}

bool Install(WindowHandle window, const char* destination) {
  if (g_runHooks.enterDestination && !g_runHooks.enterDestination(destination)) {
    char text[kLineSize];
    FormatText(text, sizeof(text), "\"%s\"\n%s", destination, LoadText(130));
    ShowBox(window, text, LoadText(kMsgErrorCaption), kBoxOk | kBoxIconWarning);
    ErrorReporter::SetCode(ExitCode::NonFatal);
    g_sfx.errorMessageCount++;
    return false;
  }
  g_sfx.extracting = true;
  RunPassNow(window, RunPass::Presetup);
  RunPassNow(window, RunPass::Delete);
  Crc32BuildTable();
  // Codes recorded by the Presetup and Delete passes are cleared here, so the exit code counts
  // from the extraction onwards.
  ErrorReporter::Reset();
  if (g_runHooks.extractArchive) g_runHooks.extractArchive(g_sfx.modulePath);
  RunPassNow(window, RunPass::Shortcut);
  g_sfx.extracting = false;
  return true;
}

int32 FinalExitCode() {
  // A run that was stopped without any recorded code still exits as cancelled, with 255.
  if (ErrorReporter::code == 0 && g_sfx.runState != RunState::Active) return ExitCode::Cancelled;
  return ErrorReporter::code;
}

void ShutDown() {
  g_sfx.mainWindow = nullptr;
  // The Setup pass is skipped when the run was stopped or any error line was shown.
  if (g_sfx.runState == RunState::Active && g_sfx.errorMessageCount == 0) {
    RunPassNow(nullptr, RunPass::Setup);
  }
  // The views are destroyed before the rich edit libraries are released, as FrontEnd requires.
  CurrentFrontEnd().DestroyViews();
  RichEditLoader::Release();
  if (g_sfx.tempMode && g_runHooks.removeTempFolder) g_runHooks.removeTempFolder();
  WipeMemory(g_sfx.password, sizeof(g_sfx.password));
  KeyCacheWipe();
  // A positive length marks a script block, which may be null when its copy failed.
  if (g_sfx.scriptLength > 0) {
    MemFree(g_sfx.scriptText);
    g_sfx.scriptText = nullptr;
  }
  CurrentFrontEnd().ReleaseImages();
  if (ErrorReporter::code == 0 && g_sfx.runState != RunState::Active) {
    ErrorReporter::SetCode(ExitCode::Cancelled);
  }
  g_sfx.runState = RunState::Closing;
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

void RunWithoutWindows() {
  FrontEnd& ui = CurrentFrontEnd();
  char destination[kNameSize];
  // The current folder is the starting destination; an empty one is used when it cannot be read.
  if (!CurrentDirectory(destination, sizeof(destination))) destination[0] = 0;

  // What the start dialog's initialisation does.
  g_sfx.messageAreaUsed = false;
  ReadScript();
  if (g_sfx.scriptLength > 0) RunPassNow(nullptr, RunPass::Init);
  // The default help text appears only when the Init pass wrote nothing to the message area and
  // silent mode is 0.
  if (!g_sfx.messageAreaUsed && g_sfx.silentMode == 0) {
    char text[kLineSize];
    BuildDefaultText(text, sizeof(text));
    ui.ShowText(text);
  }
  if (g_sfx.scriptLength > 0) {
    RunPassNow(nullptr, RunPass::Display);
    if (g_sfx.displayText) {
      if (g_sfx.silentMode == 0) ui.ShowText(g_sfx.displayText);
      MemFree(g_sfx.displayText);
      g_sfx.displayText = nullptr;
    }
    // Silent mode 1 skips the licence; a decline ends the run through ShutDown, which does not
    // return.
    if (g_sfx.silentMode != 1) {
      bool accepted = true;
      if (g_runHooks.licenseDialog) {
        accepted = g_runHooks.licenseDialog(nullptr);
      } else {
        RunPassNow(nullptr, RunPass::License);
      }
      if (!accepted) {
        g_sfx.runState = RunState::CancelRequested;
        ShutDown();
      }
    }
    RunPassNow(nullptr, RunPass::Temp);
  }
  if (g_runHooks.proposeDestination) g_runHooks.proposeDestination(destination);

  // Install, at once in silent mode, after the user's word otherwise.
  if (g_sfx.runState == RunState::Active) {
    // A declined destination sets Closing, so ShutDown records 255 when no code was set.
    if (g_sfx.silentMode == 0 && !ui.ChooseDestination(destination)) {
      g_sfx.runState = RunState::Closing;  // cancelled before Install
    } else if (Install(nullptr, destination) && g_sfx.errorMessageCount > 0) {
      g_sfx.finished = true;
      ShowBox(nullptr, LoadText(SummaryTextId()), LoadText(kMsgErrorCaption),
              kBoxOk | kBoxIconWarning);
    }
  }
  ShutDown();
}
