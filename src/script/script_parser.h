// The setup script's syntax: the archive comment read line by line, each
// line "Name" or "Name=value", values split into comma-separated fields.
// There is no parse tree: RunScript reads the text again in every pass with
// these functions. Nothing here touches the file system; the only outside
// input is the environment (%NAME% in values).
#pragma once

#include "base/base.h"
#include "platform/strings.h"

// Six fields per value; each field, name and value buffer holds kLineSize
// bytes (longer text is cut). A block (Text without "=", License) is cut at
// kScriptBlockSize bytes, line breaks and terminator included.
constexpr int kScriptFieldCount = 6;
constexpr size_t kScriptBlockSize = 65536;

// The command table; the order is the lookup order.
enum class ScriptCommand : int {
  None = -1,  // not a command: the line is ignored
  Delete = 0,
  Text,
  Title,
  Path,
  Silent,
  Overwrite,
  Setup,
  TempMode,
  License,
  Presetup,
  ExtSign,
  Shortcut,
  SavePath,
};

// The command called `name` (whole name, locale-aware, without regard to
// case); None for anything else, including names with blanks around them.
ScriptCommand FindScriptCommand(const char* name);

// Reads the line at `pos` into `name` (kLineSize). With `value` (kLineSize)
// the first "=" splits the line: `name` is cut there and the rest, with
// %NAME% expanded from the environment, goes to `value`; without it "=" is
// an ordinary character. Nothing is trimmed. CR ends a line and takes the
// next character with it; LF alone ends a line too. Returns the position
// after the line, or null at the end of the text (name and value empty).
const char* ReadScriptLine(const char* pos, char* name, char* value, bool* hasValue);

// Copies the next field of a value into `field` (kLineSize): commas outside
// double quotes separate fields; a quoted part keeps its commas and loses its
// quotes; "" is a literal quote (or, alone as a field, an empty string); a
// quote with no partner later in the text is an ordinary character. Blanks
// after a comma are skipped. Returns the next field's position, or null when
// `pos` was null or at the end (the field is then empty).
const char* NextScriptField(const char* pos, char* field);

// Splits a value into the kScriptFieldCount fields; missing ones are empty.
void SplitScriptFields(const char* value, char (*fields)[kLineSize]);

// The block that follows a Text or License line, from `pos` (the line after
// the command) up to a line starting with "}": a leading "{" line is
// skipped, "=" is an ordinary character, nothing is expanded, each line loses
// its trailing blanks and ends with "\r\n". Returns a new block (AllocOrDie)
// that the caller frees.
char* ReadScriptBlock(const char* pos);

// In place: "\\" becomes "\", "\n" a line feed; everything else stays.
void UnescapeNewlines(char* text);
