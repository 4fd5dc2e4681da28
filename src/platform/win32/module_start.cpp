// Process entry of the Windows module, in place of the toolchain's start-up
// objects. Those bring pseudo-relocation processing, thread-local callbacks,
// an exception filter, argument vectors and their imports: about 10 KiB the
// module never uses (it reads its own command line and links statically, so
// nothing is auto-imported; a link that would need that now fails instead).
// The C library is the system's DLL, which initialises itself on load.
// Only the module's link names this file (as its entry point); test programs
// keep the usual start-up.
#include <windows.h>

#include <stdlib.h>

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR commandTail, int show);

typedef void (*StaticInit)();
extern "C" StaticInit __CTOR_LIST__[];  // from the linker: -1, functions, 0

// Objects with static storage that need destroying register here; the C
// library runs the list in exit().
extern "C" int atexit(void (*function)()) {
  return _onexit(reinterpret_cast<_onexit_t>(function)) ? 0 : -1;
}

// Windows enters with the stack aligned to 4 bytes only.
extern "C" __attribute__((force_align_arg_pointer, noreturn)) void VyxModuleStart() {
  // Constructors of objects with static storage, in the order the compiler
  // expects: last entry first.
  int count = 0;
  while (__CTOR_LIST__[count + 1]) count++;
  for (; count > 0; count--) __CTOR_LIST__[count]();

  // WinMain gets what follows the program name, as usual.
  // Bytes are compared unsigned: names may hold multibyte characters.
  unsigned char* tail = reinterpret_cast<unsigned char*>(GetCommandLineA());
  bool quoted = false;
  for (; *tail > ' ' || (*tail && quoted); tail++) {
    if (*tail == '"') quoted = !quoted;
  }
  while (*tail && *tail <= ' ') tail++;
  exit(WinMain(GetModuleHandleA(nullptr), nullptr, reinterpret_cast<char*>(tail), SW_SHOWDEFAULT));
}
