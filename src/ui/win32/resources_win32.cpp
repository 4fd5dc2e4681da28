/*
 * Reads string and dialog resources from the executable's own image; a string load empties the
 * buffer first.
 */
#include <windows.h>

#include "ui/texts.h"

bool LoadStringResource(uint32 id, char* buf, int size) {
  buf[0] = 0;
  return LoadStringA(GetModuleHandleA(nullptr), id, buf, size) > 0;
}

bool HasDialogResource(const char* name) {
  return FindResourceA(GetModuleHandleA(nullptr), name, RT_DIALOG) != nullptr;
}
