// "A program that writes a marker", for the Setup and Presetup cases of the
// Windows tests: writes "<current folder>|<arguments 2..>" into the file
// named by its first argument. A window program, so that starting it opens
// no console.
#include <windows.h>
#include <stdio.h>
#include <stdlib.h>

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  if (__argc < 2) return 2;
  char folder[MAX_PATH] = "";
  GetCurrentDirectoryA(MAX_PATH, folder);
  FILE* f = fopen(__argv[1], "wb");
  if (!f) return 1;
  fputs(folder, f);
  fputc('|', f);
  for (int i = 2; i < __argc; i++) {
    if (i > 2) fputc(' ', f);
    fputs(__argv[i], f);
  }
  fclose(f);
  return 0;
}
