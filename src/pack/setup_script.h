// The setup script written from `vyx sfx` options: one command a line, in
// the installer's own syntax, as UTF-8 text (the archive comment writer
// turns non-ASCII text into UTF-16, which the installer reads in its
// system's code page).
#pragma once

#include <string>
#include <vector>

struct SetupScriptOptions {
  bool hasTitle = false;
  std::string title;
  bool hasPath = false;
  std::string path;
  bool savePath = false;
  int silent = -1;     // 0..9, -1 none
  int overwrite = -1;  // 0..2, -1 none
  bool tempMode = false;
  std::string tempModeQuestion;  // "question", "question@caption"
  std::vector<std::string> presetup, setup, deletes;
  // Location, target (with arguments), subfolder, description, name, icon;
  // missing trailing fields are empty.
  std::vector<std::vector<std::string>> shortcuts;
  bool hasText = false;
  std::string text;  // UTF-8, any line breaks
  bool hasLicense = false;
  std::string license;
};

// The script, lines ending in CR LF. False (with `error` naming the option)
// when a value cannot be written: a line break in a one-line value, a line
// longer than the installer reads, a field made only of double quotes.
bool MakeSetupScript(const SetupScriptOptions& options, std::string* script, std::string* error);

// One field of a comma-separated value, quoted so that the installer's
// field splitter gives it back unchanged. False when no writing can (a
// field made of double quotes only).
bool QuoteScriptField(const std::string& field, bool first, std::string* out);

// Splits a `--shortcut` value "LOCATION|TARGET|SUBFOLDER|
// DESCRIPTION|NAME|ICON" (from TARGET on optional) into its six fields.
bool SplitShortcutSpec(const std::string& spec, std::vector<std::string>* fields, std::string* error);
