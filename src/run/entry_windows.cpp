// The program's entry on Windows: a windowed program that opens no window.

#include <windows.h>

#include <cstdio>
#include <cstdlib>

#include "run/run.h"

namespace {

bool IsSystemLeadByte(unsigned char c) {
  return IsDBCSLeadByte(c) != 0;
}

}  // namespace

// The C++ runtime's own terminate handler demangles the type of the exception
// and prints it on standard error, which this program does not have; its
// demangler is a sixth of the stripped exe. Ending the same way without the
// text keeps the release exe within its size.
namespace __gnu_cxx {                 // NOLINT(bugprone-reserved-identifier)
void __verbose_terminate_handler() {  // NOLINT(bugprone-reserved-identifier)
  std::abort();
}
}  // namespace __gnu_cxx

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  // Before anything touches a file: a record that names a drive without its
  // medium must fail with an error code, not raise a dialog that a silent
  // uninstaller, waiting for this run, would wait on forever.
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX | SEM_NOGPFAULTERRORBOX);
  // The C runtime's own tail treats quotes and bytes above 127 otherwise than
  // we must, so the tail is formed here from the whole command line.
  RunMaintenance(FormCommandTail(GetCommandLineA(), IsSystemLeadByte));
  std::fflush(stdout);
  return 0;
}
