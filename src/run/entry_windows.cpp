// The program's entry on Windows: a windowed program that opens no window.

#include <windows.h>

#include <cstdio>

#include "run/run.h"

namespace {

bool IsSystemLeadByte(unsigned char c) {
  return IsDBCSLeadByte(c) != 0;
}

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  // The C runtime's own tail treats quotes and bytes above 127 otherwise than
  // we must, so the tail is formed here from the whole command line.
  RunMaintenance(FormCommandTail(GetCommandLineA(), IsSystemLeadByte));
  std::fflush(stdout);
  return 0;
}
