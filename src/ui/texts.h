// User-visible texts: the string table, the message catalog that can
// translate them, and the small system services the dialogs share.
#pragma once

#include "base/base.h"
#include "platform/system.h"  // NtMajorVersion

// The string-table text of `id`, passed through the catalog. Eight results
// stay valid (rotating 256-byte buffers); an id the table lacks gives "".
const char* LoadText(uint32 id);

// The raw string-table text (at most size - 1 bytes, ANSI); false and "" for
// an unknown id. Windows reads the module's resources, Linux a table
// compiled in from the same source.
bool LoadStringResource(uint32 id, char* buf, int size);
// True when the module's resources hold a dialog template of that name.
bool HasDialogResource(const char* name);

// A translation block stored in the module file in front of the archive:
//   **\*messages**            (13-byte marker; must precede the archive)
//   1a2b3c4d="translated text"
// The key is the CRC-32 ("%08x") of kind + context + untranslated text, kind
// 's' for string-table texts (no context) and '$' for dialog texts (context:
// the dialog's template name).
class MessageCatalog {
 public:
  static char* text;  // unescaped catalog, lines separated by form feeds
  static int32 length;
  static bool rightToLeft;

  static constexpr int kMaxSize = 65536;  // bytes from the marker on
  static constexpr int kMaxEntry = 255;   // characters of one translation

  // Finds and reads the catalog in `fileName` (a name without a backslash is
  // taken from the module's folder).
  static void Load(const char* fileName);
  static void DetectDirection();
  // `out` (kTextSize bytes; may be `text` itself) receives the translation
  // or a copy of the text. context may be null.
  static void Translate(const char* text, char* out, const char* context, char kind);
  // Percentages from the entry "x*y" of the dialog; false when both are 100.
  static bool GetDialogScale(const char* dialogName, int* xPercent, int* yPercent);
  static void Free();

  // "%08x" of the key of a text.
  static void MakeKey(const char* text, const char* context, char kind, char key[9]);
};

// The rich edit libraries, the common controls and the shell's allocator for
// the time of a run. Linux: nothing to load.
class RichEditLoader {
 public:
  static void Load();
  static void Release();
};
