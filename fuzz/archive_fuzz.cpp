// Arbitrary bytes as an archive: the comment reader and a whole extraction
// run in test mode (nothing is written) over them. The first input byte
// picks whether a password is known up front, as a user of the builder's
// -p option would give it; the archive is the rest.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "archive/archive_reader.h"
#include "extract/extract_run.h"
#include "run/error_reporter.h"
#include "run/sfx_state.h"

namespace {

char g_dir[256];

void Prepare() {
  if (g_dir[0]) return;
  InitDbcsTable();
  const char* tmp = getenv("TMPDIR");
  snprintf(g_dir, sizeof g_dir, "%s/vyx_fuzz_XXXXXX", tmp && *tmp ? tmp : "/tmp");
  if (!mkdtemp(g_dir)) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Prepare();
  if (size < 1) return 0;
  bool withPassword = (data[0] & 1) != 0;
  char path[300];
  snprintf(path, sizeof path, "%s/in.vyx", g_dir);
  FILE* f = fopen(path, "wb");
  if (!f) return 0;
  fwrite(data + 1, 1, size - 1, f);
  fclose(f);

  ResetSfxState();
  ErrorReporter::code = 0;
  ErrorReporter::exitOnCancel = false;
  

  char* comment = nullptr;
  ReadArchiveComment(path, &comment);
  FreeBlock(comment);

  ExtractOptions* options = new ExtractOptions();
  options->command = 'T';
  options->masks.Add("*", nullptr);
  options->archives.Add(path, nullptr);
  if (withPassword) strcpy(options->password, "fuzz");
  RunExtraction(*options);
  delete options;
  unlink(path);
  return 0;
}
