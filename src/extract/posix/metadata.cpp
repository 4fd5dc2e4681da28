// Security descriptors and alternate data streams exist only on Windows NT;
// on Linux "ACL" and "STM" sub-blocks change nothing and report nothing.
#include "extract/extract_run.h"

void RestoreSubBlock(ExtractOptions&, ArchiveReader&, const char*, const char16_t*) {}
