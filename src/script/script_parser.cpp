#include "script/script_parser.h"

#include "platform/system.h"

namespace {

const char* const kCommandNames[] = {
    "Delete",   "Text",     "Title",   "Path",    "Silent",   "Overwrite", "Setup",
    "TempMode", "License",  "Presetup", "ExtSign", "Shortcut", "SavePath",
};
static_assert(VYX_ARRAY_SIZE(kCommandNames) == size_t(ScriptCommand::SavePath) + 1,
              "one name per command");

inline bool IsBlank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

ScriptCommand FindScriptCommand(const char* name) {
  for (size_t i = 0; i < VYX_ARRAY_SIZE(kCommandNames); i++) {
    if (CompareNoCase(name, kCommandNames[i]) == 0) return ScriptCommand(i);
  }
  return ScriptCommand::None;
}

const char* ReadScriptLine(const char* pos, char* name, char* value, bool* hasValue) {
  if (hasValue) *hasValue = false;
  name[0] = 0;
  if (value) value[0] = 0;
  if (!pos || !*pos) return nullptr;
  // The whole line goes into `name`; the first "=" only marks where the
  // value starts. What does not fit is read over and dropped.
  size_t length = 0;
  size_t valueStart = 0;
  bool seenEquals = false;
  for (; *pos; pos++) {
    char c = *pos;
    if (c == '\r') {
      pos++;
      if (*pos) pos++;  // the character after CR goes with it, whatever it is
      break;
    }
    if (c == '\n') {
      pos++;
      break;
    }
    if (c == '=' && value && !seenEquals) {
      seenEquals = true;
      valueStart = length;
      continue;
    }
    if (length < size_t(kLineSize) - 1) name[length++] = c;
  }
  name[length] = 0;
  if (seenEquals) {
    if (hasValue) *hasValue = true;
    ExpandEnvVars(name + valueStart, value, kLineSize);
    name[valueStart] = 0;
  }
  return pos;
}

const char* NextScriptField(const char* pos, char* field) {
  field[0] = 0;
  if (!pos || !*pos) return nullptr;
  const char* start = pos;
  size_t length = 0;
  bool quoted = false;
  auto put = [&](char c) {
    if (length < size_t(kLineSize) - 1) field[length++] = c;
  };
  while (*pos) {
    char c = *pos;
    if (c == '"' && pos[1] == '"') {
      // '""' alone as a field is an empty quoted string; elsewhere it is one
      // literal quote.
      if (!(pos == start && !quoted && (pos[2] == ',' || pos[2] == 0))) put('"');
      pos += 2;
    } else if (c == '"') {
      if (quoted) {
        quoted = false;
      } else if (StrFind(pos + 1, '"')) {
        quoted = true;
      } else {
        put(c);  // no partner: an ordinary character
      }
      pos++;
    } else if (c == ',' && !quoted) {
      pos++;
      while (IsBlank(*pos)) pos++;
      break;
    } else {
      put(c);
      pos++;
    }
  }
  field[length] = 0;
  return pos;
}

void SplitScriptFields(const char* value, char (*fields)[kLineSize]) {
  const char* pos = value;
  for (int i = 0; i < kScriptFieldCount; i++) pos = NextScriptField(pos, fields[i]);
}

char* ReadScriptBlock(const char* pos) {
  char* block = static_cast<char*>(AllocOrDie(kScriptBlockSize));
  size_t length = 0;
  char line[kLineSize];
  while ((pos = ReadScriptLine(pos, line, nullptr, nullptr)) != nullptr) {
    if (line[0] == '{' && length == 0) continue;
    if (line[0] == '}') break;
    // Room for the line break and the terminator; a block that does not
    // fit is cut at the buffer's size.
    size_t room = kScriptBlockSize - 3 - length;
    size_t n = StrLength(line);
    if (n > room) n = room;
    memcpy(block + length, line, n);
    length += n;
    while (length > 0 && IsBlank(block[length - 1])) length--;
    block[length++] = '\r';
    block[length++] = '\n';
    if (length >= kScriptBlockSize - 3) break;
  }
  block[length] = 0;
  return block;
}

void UnescapeNewlines(char* text) {
  char* out = text;
  for (const char* in = text; *in; in++) {
    if (IsDbcsMode() && IsLeadByte(uint8(*in)) && in[1]) {
      // A double-byte character whose trail byte has the value of "\"
      // is not an escape.
      *out++ = *in++;
      *out++ = *in;
    } else if (in[0] == '\\' && in[1] == '\\') {
      *out++ = '\\';
      in++;
    } else if (in[0] == '\\' && in[1] == 'n') {
      *out++ = '\n';
      in++;
    } else {
      *out++ = *in;
    }
  }
  *out = 0;
}
