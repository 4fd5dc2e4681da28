// Command line of the vyx builder: shared between the parser and the commands.
#pragma once

#include <string>
#include <vector>

#include "pack/filter_encode.h"
#include "pack/method29.h"

// Process exit codes.
enum VyxExit : int {
  kExitOk = 0,
  kExitWarning = 1,  // done, but something was skipped or reported
  kExitFatal = 2,    // the command failed; nothing (or nothing usable) written
  kExitUsage = 7,    // bad command line
  kExitNoMemory = 8,
};

struct CliOptions {
  char command = 0;  // 'a', 'l', 't', 'x'
  std::string archive;
  std::vector<std::string> paths;

  int level = 3;  // 0 = store
  bool levelGiven = false;
  bool solid = false;
  int threads = 1;
  bool filters = true;
  FilterOptions filter;  // -f=SPEC
  PpmMode ppm = PpmMode::Off;  // -m4 and -m5 choose Auto unless -mc is given
  bool ppmGiven = false;
  int ppmOrder = 6;
  int ppmMemoryMb = 24;

  bool encrypt = false;
  bool encryptHeaders = false;
  bool passwordGiven = false;  // -p without text asks
  bool passwordFromFile = false;  // --password-file
  std::string password;

  std::string commentFile;
  std::string sfxModule;
  // vyx sfx: the script made from its options (UTF-8), the module as
  // prepared (instead of reading sfxModule), and the PE checksum field to
  // fix over the whole installer (0: none).
  bool commentTextGiven = false;
  std::string commentText;
  bool moduleGiven = false;
  std::vector<uint8_t> moduleBytes;
  size_t moduleChecksumOffset = 0;
  uint64_t volumeSize = 0;

  std::string outputDir;
  bool assumeYes = false;
  bool quiet = false;
};

// Prints to stderr with the program prefix.
void Complain(const std::string& text);

// Reads a password from the terminal without echo (twice when `confirm`).
// The first line of FILE (a descriptor as /dev/fd/N); complains and is false
// when there is none.
bool ReadPasswordFile(const std::string& path, std::string* password);
bool AskPasswordOnTerminal(bool confirm, std::string* password);

// The option parser of the commands a, l, t and x (argv[1] is the command).
int ParseCliOptions(int argc, char** argv, CliOptions* options);

int RunAdd(CliOptions& options);
int RunSfx(int argc, char** argv);
int RunComment(int argc, char** argv);
int RunList(CliOptions& options);
int RunExtract(CliOptions& options);  // 'x' and 't'
