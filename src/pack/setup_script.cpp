#include "pack/setup_script.h"

#include <cstring>

namespace {

// The installer's line and field buffers hold 4095 characters.
constexpr size_t kMaxLine = 4095;

const char* const kCommands[] = {"Delete",    "Text",     "Title",   "Path",     "Silent",  "Overwrite", "Setup",
                                 "TempMode",  "License",  "Presetup", "ExtSign", "Shortcut", "SavePath"};

bool SameNoCase(const std::string& a, const char* b) {
  if (a.size() != std::strlen(b)) return false;
  for (size_t i = 0; i < a.size(); i++) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = char(x + 32);
    if (y >= 'A' && y <= 'Z') y = char(y + 32);
    if (x != y) return false;
  }
  return true;
}

// Would the installer take this line, read again as a script line, for a
// command? (The lines of a text block are read once more as commands.)
bool ReadsAsCommand(const std::string& line) {
  const std::string name = line.substr(0, line.find('='));
  for (const char* c : kCommands) {
    if (SameNoCase(name, c)) return true;
  }
  return false;
}

// A text block: "{", the lines, "}". A line that would end or open the
// block, or that would act as a command when the script is read again, gets
// a leading blank, which the HTML view does not show.
std::string Block(const std::string& text) {
  std::string out = "{\r\n";
  size_t p = 0;
  while (p <= text.size()) {
    size_t end = text.find_first_of("\r\n", p);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(p, end - p);
    if (!line.empty() && (line[0] == '{' || line[0] == '}' || ReadsAsCommand(line))) line.insert(0, " ");
    if (end == text.size() && line.empty()) break;  // no empty line for a final line break
    out += line + "\r\n";
    if (end < text.size() && text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n') end++;
    p = end + 1;
  }
  return out + "}\r\n";
}

bool OneLine(const char* option, const std::string& value, std::string* error) {
  if (value.find_first_of("\r\n") != std::string::npos) {
    *error = std::string(option) + ": the value must be one line";
    return false;
  }
  return true;
}

}  // namespace

bool QuoteScriptField(const std::string& field, bool first, std::string* out) {
  // The splitter skips blanks after a comma, ends a field at a comma
  // outside quotes, and pairs every double quote with a later one.
  const bool plain = field.find_first_of(",\"") == std::string::npos &&
                     (first || field.empty() || (field[0] != ' ' && field[0] != '\t'));
  if (plain) {
    *out = field;
    return true;
  }
  // Inside quotes a doubled quote is one quote. A quote right after the
  // opening one is read as such a pair, so a field of nothing but quotes
  // has no written form.
  if (field.find_first_not_of('"') == std::string::npos) return false;
  *out = "\"";
  for (char c : field) {
    *out += c;
    if (c == '"') *out += '"';
  }
  *out += '"';
  return true;
}

bool SplitShortcutSpec(const std::string& spec, std::vector<std::string>* fields, std::string* error) {
  fields->clear();
  size_t p = 0;
  for (;;) {
    const size_t bar = spec.find('|', p);
    fields->push_back(spec.substr(p, bar == std::string::npos ? std::string::npos : bar - p));
    if (bar == std::string::npos) break;
    p = bar + 1;
  }
  if (fields->size() > 6) {
    *error = "--shortcut: at most six fields (LOCATION|TARGET|SUBFOLDER|DESCRIPTION|NAME|ICON)";
    return false;
  }
  if (fields->size() < 2 || (*fields)[1].empty()) {
    *error = "--shortcut: no target (LOCATION|TARGET[|SUBFOLDER|DESCRIPTION|NAME|ICON])";
    return false;
  }
  fields->resize(6);
  return true;
}

bool MakeSetupScript(const SetupScriptOptions& o, std::string* script, std::string* error) {
  std::vector<std::pair<const char*, std::string>> lines;  // option, line
  auto add = [&](const char* option, const std::string& line, const std::string& value) {
    if (!OneLine(option, value, error)) return false;
    lines.emplace_back(option, line);
    return true;
  };
  script->clear();
  std::string blocks;
  if (o.hasTitle && !add("--title", "Title=" + o.title, o.title)) return false;
  if (o.hasText) blocks += "Text\r\n" + Block(o.text);
  if (o.hasLicense) blocks += "License\r\n" + Block(o.license);
  if (o.hasPath && !add("--path", "Path=" + o.path, o.path)) return false;
  if (o.savePath) lines.emplace_back("--save-path", "SavePath");
  if (o.silent >= 0) lines.emplace_back("--silent", "Silent=" + std::to_string(o.silent));
  if (o.overwrite >= 0) lines.emplace_back("--overwrite", "Overwrite=" + std::to_string(o.overwrite));
  if (o.tempMode) {
    const std::string& q = o.tempModeQuestion;
    if (!OneLine("--temp-mode", q, error)) return false;
    std::string value = q;
    // With a comma in the question the caption can only be a second field.
    if (q.find(',') != std::string::npos) {
      const size_t at = q.find('@');
      std::string question, caption;
      bool ok = QuoteScriptField(q.substr(0, at), true, &question);
      if (ok && at != std::string::npos) ok = QuoteScriptField(q.substr(at + 1), false, &caption);
      if (!ok) {
        *error = "--temp-mode: the question cannot be written";
        return false;
      }
      value = question + (at != std::string::npos ? "," + caption : "");
    }
    lines.emplace_back("--temp-mode", value.empty() ? "TempMode" : "TempMode=" + value);
  }
  for (const std::string& c : o.presetup) {
    if (!add("--presetup", "Presetup=" + c, c)) return false;
  }
  for (const std::string& m : o.deletes) {
    if (!add("--delete", "Delete=" + m, m)) return false;
  }
  for (const std::vector<std::string>& fields : o.shortcuts) {
    std::string value;
    size_t last = fields.size();
    while (last > 2 && fields[last - 1].empty()) last--;
    for (size_t i = 0; i < last; i++) {
      std::string q;
      if (!OneLine("--shortcut", fields[i], error)) return false;
      if (!QuoteScriptField(fields[i], i == 0, &q)) {
        *error = "--shortcut: a field made only of double quotes cannot be written";
        return false;
      }
      value += (i ? "," : "") + q;
    }
    lines.emplace_back("--shortcut", "Shortcut=" + value);
  }
  for (const std::string& c : o.setup) {
    if (!add("--setup", "Setup=" + c, c)) return false;
  }
  for (const auto& [option, line] : lines) {
    if (line.size() > kMaxLine) {
      *error = std::string(option) + ": the line is longer than the installer reads (" + std::to_string(kMaxLine) +
               " bytes)";
      return false;
    }
  }
  // Title first, then the text blocks, then the other commands.
  size_t i = 0;
  if (o.hasTitle) *script += lines[i++].second + "\r\n";
  *script += blocks;
  for (; i < lines.size(); i++) *script += lines[i].second + "\r\n";
  return true;
}
