/*
 * Keeps names end to end in an ANSI pool, their non-empty UTF-16 companions in a second pool, and
 * the ANSI offsets of names that have one in an index. Next walks all three with cursors kept in
 * step, so names come back in insertion order after Rewind. Its pointers point into the pools, so
 * an Add that grows them, or a Clear, leaves them dangling.
 */
#include "platform/grow_array.h"
#include "platform/strings.h"

size_t NameList::Add(const char* name, const char16_t* wideName) {
  size_t offset = ansiPool_.size;
  ansiPool_.Append(name, StrLength(name) + 1);
  if (wideName && *wideName) {
    index_.Push(static_cast<uint32>(offset));
    widePool_.Append(wideName, WStrLength(wideName) + 1);
  }
  count_++;
  return offset;
}

void NameList::Rewind() { ansiCursor_ = wideCursor_ = indexCursor_ = 0; }

bool NameList::Next(const char** name, const char16_t** wideName) {
  if (ansiCursor_ >= ansiPool_.size) {
    *name = nullptr;
    if (wideName) *wideName = nullptr;
    return false;
  }
  const char* ansi = ansiPool_.data + ansiCursor_;
  const char16_t* wide = nullptr;
  // Offsets rise with each Add, so one comparison with the next index entry tells whether this
  // name has a companion.
  if (indexCursor_ < index_.size && index_[indexCursor_] == ansiCursor_) {
    wide = widePool_.data + wideCursor_;
    wideCursor_ += WStrLength(wide) + 1;
    indexCursor_++;
  }
  ansiCursor_ += StrLength(ansi) + 1;
  *name = ansi;
  if (wideName) *wideName = wide;
  return true;
}

bool NameList::NextCopy(char* name, char16_t* wideName, size_t limit) {
  const char* ansi;
  const char16_t* wide;
  if (!name || !Next(&ansi, &wide)) return false;
  StrCopyN(name, ansi, limit);
  if (wideName) WStrCopyN(wideName, wide ? wide : u"", limit);
  return true;
}

void NameList::Clear() {
  ansiPool_.Free();
  widePool_.Free();
  index_.Free();
  Rewind();
  count_ = 0;
}
