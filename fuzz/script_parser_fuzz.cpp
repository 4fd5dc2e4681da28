// Arbitrary text as a setup script, read the way the interpreter reads it in
// each pass: every line split into name and value (with %NAME% expansion),
// the command looked up, the value split into its fields, Text and License
// blocks read, and escapes undone. Each buffer must stay terminated within
// its size, and every position handed back must lie inside the text.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "script/script_parser.h"

namespace {

void CheckTerminated(const char* buffer, size_t size) {
  if (strnlen(buffer, size) == size) abort();
}

void CheckInside(const char* pos, const char* text, size_t size) {
  if (pos && (pos < text || pos > text + size)) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 0x20000) return 0;
  // Some variables for %NAME%, one of them long enough to fill a line.
  static bool once = [] {
    setenv("VYXFUZZ", "C:\\Program Files\\%VYXFUZZ%", 1);
    setenv("VYXLONG", std::string(3000, 'x').c_str(), 1);
    return true;
  }();
  (void)once;
  char* text = static_cast<char*>(malloc(size + 1));
  memcpy(text, data, size);
  text[size] = 0;

  static char name[kLineSize], value[kLineSize], fields[kScriptFieldCount][kLineSize];
  const char* pos = text;
  bool hasValue = false;
  for (int lines = 0; pos && lines < 4096; lines++) {
    const char* next = ReadScriptLine(pos, name, value, &hasValue);
    CheckInside(next, text, size);
    CheckTerminated(name, sizeof name);
    CheckTerminated(value, sizeof value);
    if (!next) break;
    ScriptCommand command = FindScriptCommand(name);
    if (hasValue) {
      SplitScriptFields(value, fields);
      for (auto& f : fields) CheckTerminated(f, sizeof f);
      UnescapeNewlines(value);
      CheckTerminated(value, sizeof value);
    } else if (command == ScriptCommand::Text || command == ScriptCommand::License) {
      char* block = ReadScriptBlock(next);
      if (strnlen(block, kScriptBlockSize) == kScriptBlockSize) abort();
      UnescapeNewlines(block);
      FreeBlock(block);
    }
    // The same line once more without a value: "=" is then ordinary.
    if (ReadScriptLine(pos, name, nullptr, &hasValue) != next) abort();
    CheckTerminated(name, sizeof name);
    pos = next;
  }
  free(text);
  return 0;
}
