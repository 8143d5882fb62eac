// The program's entry on Windows: a windowed program that opens no window.

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <new>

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

// The same for the runtime's throw helpers: the library's own build of them
// brings a second, reference-counted string and the exception classes that
// use it, a quarter of the 32-bit exe. Memory running out still throws, for
// the run to end as every run does; the errors that only a broken program
// makes end it at once, as they would uncaught.
namespace std {
void __throw_bad_alloc() {  // NOLINT(bugprone-reserved-identifier)
  throw std::bad_alloc();
}
void __throw_bad_array_new_length() {  // NOLINT(bugprone-reserved-identifier)
  throw std::bad_array_new_length();
}
void __throw_logic_error(const char*) {  // NOLINT(bugprone-reserved-identifier)
  std::abort();
}
void __throw_length_error(const char*) {  // NOLINT(bugprone-reserved-identifier)
  std::abort();
}
void __throw_out_of_range_fmt(const char*, ...) {  // NOLINT(bugprone-reserved-identifier)
  std::abort();
}
}  // namespace std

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
