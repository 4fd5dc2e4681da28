#include <gtest/gtest.h>

#include "run/sfx_state.h"

namespace {

TEST(CommandLine, TailAndSilentSwitch) {
  const struct {
    const char* line;
    const char* tail;
    bool silent;
  } cases[] = {
      {"\"C:\\p q\\setup.exe\" /s", " /s", true},
      {"\"C:\\p q\\setup.exe\"", "", false},
      {"\"C:\\p q\\setup.exe\"   ", "", false},      // blanks only: emptied
      {"\"C:\\p q\\setup.exe /s", "", false},        // no closing quote: no tail
      {"\"setup.exe\"/s", "/s", true},
      {"\"setup.exe\" -S", " -S", true},
      {"setup.exe /x -s", " /x -s", true},           // hyphen after a blank
      {"setup.exe /x \"-s\"", " /x \"-s\"", false},  // quoted: not examined
      {"setup.exe \"a b\" /s", " \"a b\" /s", true},
      {"setup.exe \" /s", " \" /s", false},          // open quote to the end
      {"setup.exe /sx", " /sx", false},              // s must end the switch
      {"setup.exe -s:x", " -s:x", false},
      {"setup.exe a-s", " a-s", false},              // hyphen inside a word
      {"setup.exe/S", "/S", true},                   // slash ends the name
      {"setup.exe/x/s", "/x/s", true},               // slash anywhere
      {"setup.exe-s", "", false},                    // no blank or slash at all
      {"setup.exe", "", false},
      {"setup.exe   ", "", false},
      {"setup.exe -s keep this", " -s keep this", true},
      {"", "", false},
  };
  for (auto& c : cases) {
    SfxState state = {};
    ParseCommandLine(c.line, &state);
    EXPECT_STREQ(state.commandTail, c.tail) << c.line;
    EXPECT_EQ(state.silentSwitch, c.silent) << c.line;
    EXPECT_EQ(state.silentMode, c.silent ? 1 : 0) << c.line;
  }
}

// Our own switches never reach the tail that setup programs receive.
TEST(CommandLine, OwnSwitchesAreTakenOutOfTheTail) {
  const struct {
    const char* line;
    const char* tail;
    const char* log;
    const char* passwordFile;
    bool unattended, accept, silent;
  } cases[] = {
      {"s.exe /log=C:\\l.txt /s", " /s", "C:\\l.txt", "", false, false, true},
      {"s.exe -LOG=\"C:\\my logs\\l.txt\" a", " a", "C:\\my logs\\l.txt", "", false, false, false},
      {"s.exe /unattended /password-file=p.txt /accept-license", "", "", "p.txt", true, true, false},
      {"s.exe /log=a/s", "", "a/s", "", false, false, false},  // the value is no switch
      {"s.exe /unattendedx", " /unattendedx", "", "", false, false, false},
      {"s.exe x/log=f", " x/log=f", "", "", false, false, false},  // not after a blank
      {"s.exe \"/log=f\"", " \"/log=f\"", "", "", false, false, false},  // quoted
      {"s.exe /unattended", "", "", "", true, false, false},
  };
  for (auto& c : cases) {
    SfxState state = {};
    ParseCommandLine(c.line, &state);
    EXPECT_STREQ(state.commandTail, c.tail) << c.line;
    EXPECT_STREQ(state.logFile, c.log) << c.line;
    EXPECT_STREQ(state.passwordFile, c.passwordFile) << c.line;
    EXPECT_EQ(state.unattended, c.unattended) << c.line;
    EXPECT_EQ(state.acceptLicense, c.accept) << c.line;
    EXPECT_EQ(state.silentSwitch, c.silent) << c.line;
  }
}

}  // namespace
