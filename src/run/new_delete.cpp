// Global operator new and delete for the module: no exceptions, and running
// out of memory ends the run with message 107 and exit code 8 like every
// other allocation, instead of a crash.
#include <new>

#include "base/base.h"

// Called by StartUp so that every program that runs the lifecycle links
// these definitions (a sanitizer runtime would otherwise supply its own).
void LinkModuleNewDelete() {}

void* operator new(size_t size) { return AllocOrDie(size); }
void* operator new[](size_t size) { return AllocOrDie(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept { return AllocOrDie(size); }
void* operator new[](size_t size, const std::nothrow_t&) noexcept { return AllocOrDie(size); }
void operator delete(void* p) noexcept { FreeBlock(p); }
void operator delete[](void* p) noexcept { FreeBlock(p); }
void operator delete(void* p, size_t) noexcept { FreeBlock(p); }
void operator delete[](void* p, size_t) noexcept { FreeBlock(p); }
