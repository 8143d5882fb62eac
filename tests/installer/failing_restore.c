/* A stand-in for the helper, for scripts/check-installer.sh: an update whose
   roll-back fails. Its back-up copies the five release files of its current
   folder (the update runs it from the install folder) to their .old files
   and writes nothing, as a back-up that went through; its restore changes
   nothing and writes, for every row, the line the helper writes for a copy
   back that failed. The real helper cannot be made to fail that way from
   outside once its back-up went through. */
#include <stdio.h>
#include <string.h>
#include <windows.h>

static const char *const rows[][2] = {
    {"Velmora.exe", "Velmora.old"}, {"Zorvent.exe", "Zorvent.old"},
    {"Quibra.txt", "Quibra.old"},   {"TandorUp.cfg", "TandorUp.old"},
    {"Tandor.inf", "Tandor.old"},
};

int main(void) {
  const char *line = GetCommandLineA();
  char folder[MAX_PATH];
  if (GetCurrentDirectoryA(sizeof folder, folder) == 0) return 0;
  for (size_t i = 0; i < sizeof rows / sizeof rows[0]; i++) {
    if (strstr(line, "-rename")) {
      if (!CopyFileA(rows[i][0], rows[i][1], FALSE))
        printf("Could not remove file %s\\%s:(%lu)\n", folder, rows[i][1], GetLastError());
    } else if (strstr(line, "-revert")) {
      printf("Could not remove file %s\\%s:Access is denied.(5)\n", folder, rows[i][1]);
    }
  }
  return 0;
}
