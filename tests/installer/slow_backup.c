/* A stand-in for the helper, for scripts/check-installer.sh: an update that
   is still running while a second one starts. Its back-up makes
   C:\logs\slow-backup.started, waits (at most a minute) until
   C:\logs\slow-backup.gate exists, then copies the five release files of
   its current folder (the update runs it from the install folder) to their
   .old files, as a back-up that went through. */
#include <stdio.h>
#include <string.h>
#include <windows.h>

static const char *const rows[][2] = {
    {"Velmora.exe", "Velmora.old"}, {"Zorvent.exe", "Zorvent.old"},
    {"Quibra.txt", "Quibra.old"},   {"TandorUp.cfg", "TandorUp.old"},
    {"Tandor.inf", "Tandor.old"},
};

int main(void) {
  if (!strstr(GetCommandLineA(), "-rename")) return 0;
  HANDLE started = CreateFileA("C:\\logs\\slow-backup.started", GENERIC_WRITE, 0, NULL,
                               CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
  if (started != INVALID_HANDLE_VALUE) CloseHandle(started);
  for (int i = 0; i < 600 && GetFileAttributesA("C:\\logs\\slow-backup.gate") ==
                                 INVALID_FILE_ATTRIBUTES;
       i++)
    Sleep(100);
  for (size_t i = 0; i < sizeof rows / sizeof rows[0]; i++)
    if (!CopyFileA(rows[i][0], rows[i][1], FALSE))
      printf("Could not remove file %s:(%lu)\n", rows[i][1], GetLastError());
  return 0;
}
