// The Linux build has no resource section: the string table is compiled in
// from the same source as the Windows resource script.
#include "ui/texts.h"

#include "platform/strings.h"

namespace {

struct StringEntry {
  uint32 id;
  const char* text;
};

#define VYX_STRING(id, text) {id, text},
// The console's own wording is looked up first.
const StringEntry kStrings[] = {
#include "ui/res/console_strings.inc"
#include "ui/res/string_table.inc"
};
#undef VYX_STRING

}  // namespace

bool LoadStringResource(uint32 id, char* buf, int size) {
  buf[0] = 0;
  for (const StringEntry& e : kStrings) {
    if (e.id == id) {
      StrCopyBounded(buf, e.text, static_cast<size_t>(size));
      return true;
    }
  }
  return false;
}

bool HasDialogResource(const char*) { return false; }
