// The program's entry on Windows: a windowed program that opens no window.

#include <windows.h>

#include <cwchar>
#include <new>

#include "platform/windows/exact_text.h"
#include "report/report.h"
#include "run/run.h"

namespace {

bool IsSystemLeadByte(unsigned char c) {
  return IsDBCSLeadByte(c) != 0;
}

// The program usually runs elevated, often from a folder that others can
// write; a DLL that a system call loads by name at run time (GetSecurityInfo
// does) must come from System32 alone, never from the program's folder or
// the current one. Windows 7 has the call only with its update KB2533623,
// so it is looked up; without it, the current folder at least leaves the
// search.
void LoadDllsFromSystem32Only() {
  typedef BOOL(WINAPI * SetDirectories)(DWORD);
  const FARPROC found =
      GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "SetDefaultDllDirectories");
  const auto setDefaultDllDirectories =
      reinterpret_cast<SetDirectories>(reinterpret_cast<void (*)()>(found));
  if (setDefaultDllDirectories == nullptr ||
      !setDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32)) {
    SetDllDirectoryW(L"");
  }
}

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  LoadDllsFromSystem32Only();
  // Before anything touches a file: a record that names a drive without its
  // medium must fail with an error code, not raise a dialog that a silent
  // uninstaller, waiting for this run, would wait on forever.
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX | SEM_NOGPFAULTERRORBOX);
  // The command line as it was given, in UTF-16: the 8-bit line the system
  // offers is converted with best fit, which makes "-g" of a fullwidth
  // "－ｇ" and ends a quoted name at a U+FF02 inside it. Converted here
  // exactly, a character without its own form in the code page is "?", which
  // is no switch, quote or blank. The C runtime's own tail treats quotes and
  // bytes above 127 otherwise than we must, so the tail is formed here from
  // the whole line.
  //
  // Memory running out ends the work where it stands, wherever that is: in
  // converting a long command line, deep in a purge, in the last write. What
  // was done stays done, and the run still ends with status 0: an uncaught
  // exception would end in the runtime's abort, with its message and
  // status 3.
  const wchar_t* line = GetCommandLineW();
  try {
    RunMaintenance(
        FormCommandTail(ExactText(line, std::wcslen(line), CP_ACP).c_str(), IsSystemLeadByte));
  } catch (const std::bad_alloc&) {
  }
  try {
    FlushOutput();
  } catch (const std::bad_alloc&) {
  }
  return 0;
}
