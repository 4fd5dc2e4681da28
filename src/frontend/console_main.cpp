// The console front end (Linux): the module's run in a terminal. Message
// lines go to stdout (errors to stderr), questions are asked on the terminal
// (ui/console_ui.h). "-s" shows no start page and prints only errors, but a
// password is still asked when there is a terminal. Interrupting (Ctrl-C) is
// the Cancel button.
#include <signal.h>
#include <unistd.h>

#include "run/error_reporter.h"
#include "run/session.h"
#include "run/sfx_state.h"
#include "ui/console_ui.h"
#include "ui/texts.h"

namespace {

SetupSession* g_session = nullptr;

void OnInterrupt(int) {
  // Before Install there is nothing to stop: the run ends here with the
  // cancel code. During the extraction the loops stop at their next check.
  bool extracting = g_sfx.extracting;
  g_session->Cancel();
  if (!extracting) _exit(ExitCode::Cancelled);
}

}  // namespace

int main() {
  static SetupSession session(ModuleSteps());
  g_session = &session;
  session.StartUp(nullptr);
  static ConsoleUi console(g_sfx.silentSwitch, isatty(STDIN_FILENO) != 0);
  session.UseInterface(console);
  signal(SIGINT, OnInterrupt);
  RichEditLoader::Load();

  StartAction start = session.Prepare(nullptr);
  if (start == StartAction::Show && !console.WaitForInstall()) {
    session.Cancel();  // input ended before Install
  } else if (start != StartAction::End) {
    session.Install(nullptr);
  }
  session.Finish();
}
