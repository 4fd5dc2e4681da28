#include "run/lifecycle.h"

#include "platform/memory.h"
#include "platform/system.h"
#include "run/error_reporter.h"
#include "run/front_end.h"
#include "ui/texts.h"

RunHooks g_runHooks;

namespace {
void OnNoMemory() { ErrorReporter::NoMemory(); }
}  // namespace

void StartUp(const char* commandLine) {
  SetNoMemoryHandler(OnNoMemory);
  InitDbcsTable();
  ParseCommandLine(commandLine ? commandLine : ProcessCommandLine(), &g_sfx);
  if (!ModuleFileName(g_sfx.modulePath, sizeof(g_sfx.modulePath))) g_sfx.modulePath[0] = 0;
  // Before anything that could start a program: started programs and the
  // script's %sfxname% see the module's name.
  SetEnvVar("sfxname", g_sfx.modulePath);
  MessageCatalog::Load(g_sfx.modulePath);
  MessageCatalog::DetectDirection();
}

void ReadScript() {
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
  FreeBlock(comment);
}

void RunPassNow(WindowHandle window, RunPass pass) {
  if (g_runHooks.runScript) g_runHooks.runScript(window, g_sfx.scriptText, pass);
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
  ErrorReporter::Reset();
  if (g_runHooks.extractArchive) g_runHooks.extractArchive(g_sfx.modulePath);
  RunPassNow(window, RunPass::Shortcut);
  g_sfx.extracting = false;
  return true;
}

int32 FinalExitCode() {
  if (ErrorReporter::code == 0 && g_sfx.runState != RunState::Active) return ExitCode::Cancelled;
  return ErrorReporter::code;
}

void ShutDown() {
  g_sfx.mainWindow = nullptr;
  if (g_sfx.runState == RunState::Active && g_sfx.errorMessageCount == 0) {
    RunPassNow(nullptr, RunPass::Setup);
  }
  CurrentFrontEnd().DestroyViews();
  RichEditLoader::Release();
  if (g_sfx.tempMode && g_runHooks.removeTempFolder) g_runHooks.removeTempFolder();
  WipeMemory(g_sfx.password, sizeof(g_sfx.password));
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
