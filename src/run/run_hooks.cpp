// The subsystems this program links, plugged into the run.
#include "archive/archive_reader.h"
#include "extract/extract_run.h"
#include "run/lifecycle.h"

void WireRunHooks() {
  g_runHooks.readComment = ReadArchiveComment;
  g_runHooks.extractArchive = ExtractModuleArchive;
}
