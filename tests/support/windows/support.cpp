#include "support/support.h"

#include "platform/platform.h"
#include "report/report.h"

#include <windows.h>
#include <sddl.h>
#include <fcntl.h>
#include <io.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace support {
namespace {

// Wine shows the Unix file system as drive Z:.
std::string FromUnixPath(const char* path) {
  std::string native = "Z:";
  for (const char* p = path; *p != '\0'; ++p) {
    native += *p == '/' ? '\\' : *p;
  }
  return native;
}

std::string UnixPath(const std::string& native) {
  std::string path = native.substr(2);
  std::replace(path.begin(), path.end(), '\\', '/');
  return path;
}

bool OnDriveZ(const std::string& path) {
  return path.compare(0, 3, "Z:\\") == 0;
}

// One argument of a command line for RunUnix: a folder may hold blanks.
std::string Quoted(const std::string& argument) {
  return "\"" + argument + "\"";
}

// Runs a Unix command through Wine's start, for what Wine cannot do itself:
// make a symbolic link, or remove one to a folder that holds files.
bool RunUnix(const std::string& command) {
  std::string line = "start.exe /wait /unix " + command;
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process = {};
  if (!CreateProcessA(nullptr, &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                      &process)) {
    return false;
  }
  WaitForSingleObject(process.hProcess, INFINITE);
  CloseHandle(process.hProcess);
  CloseHandle(process.hThread);
  return true;
}

std::string ScratchRoot() {
  const char* root = std::getenv("VELMORA_SCRATCH");
  if (root == nullptr)
    root = VELMORA_TEST_SCRATCH;
  if (root != nullptr && root[0] == '/') {
    return FromUnixPath(root);
  }
  char temp[MAX_PATH + 1];
  const DWORD length = GetTempPathA(sizeof temp, temp);
  return std::string(temp, length) + "velmora-tests";
}

std::string ProgramPath() {
  const char* program = std::getenv("VELMORA_MAINT");
  if (program == nullptr)
    program = VELMORA_TEST_MAINT;
  return program[0] == '/' ? FromUnixPath(program) : program;
}

std::string TestName() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = std::string(info->test_suite_name()) + "." + info->name();
  std::replace(name.begin(), name.end(), '/', '_');
  return name;
}

void Fail(const std::string& what) {
  throw std::runtime_error(what + ": error " + std::to_string(GetLastError()));
}

void RemoveAll(const std::string& path) {
  const DWORD attributes = GetFileAttributesA(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    return;
  }
  SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    DeleteFileA(path.c_str());
    return;
  }
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
    WIN32_FIND_DATAA entry;
    HANDLE find = FindFirstFileA((path + "\\*").c_str(), &entry);
    if (find != INVALID_HANDLE_VALUE) {
      do {
        const std::string name = entry.cFileName;
        if (name != "." && name != "..") {
          RemoveAll(path + "\\" + name);
        }
      } while (FindNextFileA(find, &entry));
      FindClose(find);
    }
  }
  if (!RemoveDirectoryA(path.c_str()) && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
      OnDriveZ(path)) {
    RunUnix("/bin/rm -f " + Quoted(UnixPath(path)));
  }
}

void ListInto(const std::string& folder, const std::string& relative,
              std::vector<std::string>* entries) {
  WIN32_FIND_DATAA entry;
  HANDLE find = FindFirstFileA((folder + relative + "*").c_str(), &entry);
  if (find == INVALID_HANDLE_VALUE) {
    return;
  }
  do {
    const std::string name = entry.cFileName;
    if (name == "." || name == "..")
      continue;
    const std::string path = relative + name;
    if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      entries->push_back(path.substr(1) + "\\");
      if ((entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
        ListInto(folder, path + "\\", entries);
      }
    } else {
      entries->push_back(path.substr(1));
    }
  } while (FindNextFileA(find, &entry));
  FindClose(find);
}

constexpr char kRecordKey[] = "Software\\Morlek\\Velmora";
constexpr char kUninstallKey[] =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\"
    "{4E1F7A20-93C6-4B5D-8E02-6A7C1D9F3B48}";

HKEY CreateKey(const char* path) {
  HKEY key;
  if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, path, 0, nullptr, REG_OPTION_NON_VOLATILE,
                      KEY_ALL_ACCESS | KEY_WOW64_32KEY, nullptr, &key, nullptr) != ERROR_SUCCESS) {
    Fail(std::string("RegCreateKeyExA ") + path);
  }
  return key;
}

bool KeyExists(const char* path) {
  HKEY key;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path, 0, KEY_READ | KEY_WOW64_32KEY, &key) !=
      ERROR_SUCCESS) {
    return false;
  }
  RegCloseKey(key);
  return true;
}

std::string WithoutCarriageReturns(const std::string& text) {
  std::string plain;
  for (size_t i = 0; i < text.size(); ++i) {
    if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) {
      plain += text[i];
    }
  }
  return plain;
}

struct Watchdog {
  HANDLE process;
  DWORD milliseconds;
};

DWORD WINAPI TerminateWhenLate(void* parameter) {
  const Watchdog* watchdog = static_cast<const Watchdog*>(parameter);
  if (WaitForSingleObject(watchdog->process, watchdog->milliseconds) == WAIT_TIMEOUT) {
    TerminateProcess(watchdog->process, kKilledExitCode);
  }
  return 0;
}

// What a run wrote in text mode, where every line must end in CR LF, as the
// tests read it: with LF alone.
Run Captured(int exitCode, const std::string& output) {
  for (size_t i = 0; i < output.size(); ++i) {
    if (output[i] == '\n' && (i == 0 || output[i - 1] != '\r')) {
      ADD_FAILURE() << "a line ends in a bare LF: " << output;
      break;
    }
  }
  return {exitCode, WithoutCarriageReturns(output), true, ""};
}

std::wstring Wide(const std::string& text, UINT codePage) {
  std::wstring wide(text.size() + 1, L'\0');
  const int length = MultiByteToWideChar(codePage, 0, text.data(), static_cast<int>(text.size()),
                                         &wide[0], static_cast<int>(wide.size()));
  wide.resize(length > 0 ? static_cast<size_t>(length) : 0);
  return wide;
}

// Starts `program` with `commandLine`, both in UTF-16 as CreateProcessW
// takes them. With `capture` its standard output is a pipe read to the end;
// otherwise it is connected as `output` says. A `microseconds` above 0
// terminates it when it has not ended by then. With `lateReader` the pipe is
// in no-wait mode, one page large, and read only after a pause.
Run StartWide(const std::wstring& program, std::wstring commandLine, Output output, bool capture,
              long long microseconds = 0, bool lateReader = false) {
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  HANDLE readEnd;
  HANDLE writeEnd;
  if (!CreatePipe(&readEnd, &writeEnd, &inherit, lateReader ? 4096 : 0))
    Fail("CreatePipe");
  SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
  if (lateReader) {
    DWORD mode = PIPE_READMODE_BYTE | PIPE_NOWAIT;
    if (!SetNamedPipeHandleState(writeEnd, &mode, nullptr, nullptr))
      Fail("SetNamedPipeHandleState PIPE_NOWAIT");
  }
  const bool connected =
      capture || output == Output::kReaderGone || output == Output::kReaderGoneAtOnce;
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = INVALID_HANDLE_VALUE;
  startup.hStdOutput = connected ? writeEnd : INVALID_HANDLE_VALUE;
  startup.hStdError = connected ? writeEnd : INVALID_HANDLE_VALUE;
  PROCESS_INFORMATION process = {};
  // Under load Wine's server now and then refuses a process start with an
  // internal error (1359) and starts nothing: that start is tried again, a
  // little later, a few times. Any other failure ends the test.
  BOOL started = FALSE;
  for (int tries = 0; tries < 5; ++tries) {
    started = CreateProcessW(program.c_str(), &commandLine[0], nullptr, nullptr, TRUE, 0, nullptr,
                             nullptr, &startup, &process);
    if (started || GetLastError() != ERROR_INTERNAL_ERROR)
      break;
    Sleep(200);
  }
  if (!started) {
    const DWORD code = GetLastError();
    CloseHandle(readEnd);
    CloseHandle(writeEnd);
    throw std::runtime_error("CreateProcessW: error " + std::to_string(code));
  }
  if (lateReader) {
    Sleep(300);
  }
  CloseHandle(writeEnd);
  if (!capture && output == Output::kReaderGoneAtOnce) {
    CloseHandle(readEnd);  // gone before the first line
    readEnd = INVALID_HANDLE_VALUE;
  }
  Watchdog watchdog = {process.hProcess, static_cast<DWORD>((microseconds + 999) / 1000)};
  HANDLE watcher = microseconds > 0
                       ? CreateThread(nullptr, 0, TerminateWhenLate, &watchdog, 0, nullptr)
                       : nullptr;
  std::string output_text;
  char block[4096];
  DWORD got;
  while (readEnd != INVALID_HANDLE_VALUE &&
         ::ReadFile(readEnd, block, sizeof block, &got, nullptr) && got != 0) {
    output_text.append(block, got);
    if (!capture && output_text.find('\n') != std::string::npos) {
      break;
    }
  }
  if (readEnd != INVALID_HANDLE_VALUE)
    CloseHandle(readEnd);
  WaitForSingleObject(process.hProcess, INFINITE);
  if (watcher != nullptr) {
    WaitForSingleObject(watcher, INFINITE);
    CloseHandle(watcher);
  }
  DWORD exitCode = 255;
  GetExitCodeProcess(process.hProcess, &exitCode);
  CloseHandle(process.hProcess);
  CloseHandle(process.hThread);
  if (capture) {
    return Captured(static_cast<int>(exitCode), output_text);
  }
  return {static_cast<int>(exitCode), WithoutCarriageReturns(output_text), true, ""};
}

// The program at its usual place, the line in the code page: what
// CreateProcessA would hand over.
Run Start(const std::string& commandLine, Output output, bool capture, long long microseconds = 0) {
  return StartWide(Wide(ProgramPath(), CP_ACP), Wide(commandLine, CP_ACP), output, capture,
                   microseconds);
}

}  // namespace

std::string ScratchFolder() {
  const std::string folder = ScratchRoot() + "\\" + TestName();
  RemoveAll(folder);
  if (Exists(folder) && OnDriveZ(folder)) {
    // Links Wine cannot remove, or cannot even see, go the Unix way.
    RunUnix("/bin/rm -rf " + Quoted(UnixPath(folder)));
    for (int tries = 0; tries < 100 && Exists(folder); ++tries)
      Sleep(20);
  }
  MakeFolder(folder);
  return folder;
}

std::string Join(const std::string& a, const std::string& b) {
  return a + "\\" + b;
}

void MakeFolder(const std::string& path) {
  for (size_t sep = path.find('\\', 3); sep != std::string::npos; sep = path.find('\\', sep + 1)) {
    CreateDirectoryA(path.substr(0, sep).c_str(), nullptr);
  }
  if (!CreateDirectoryA(path.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
    Fail("CreateDirectoryA " + path);
  }
}

void WriteFile(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  if (!out.good()) {
    const DWORD code = GetLastError();
    throw std::runtime_error("cannot write " + path + ": error " + std::to_string(code) +
                             ", attributes " + std::to_string(GetFileAttributesA(path.c_str())));
  }
}

bool Exists(const std::string& path) {
  return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

void SetReadOnly(const std::string& path, bool readOnly) {
  if (!SetFileAttributesA(path.c_str(),
                          readOnly ? FILE_ATTRIBUTE_READONLY : FILE_ATTRIBUTE_NORMAL)) {
    Fail("SetFileAttributesA " + path);
  }
}

bool IsLink(const std::string& path) {
  const DWORD attributes = GetFileAttributesA(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

// Wine's CreateSymbolicLinkA may claim success without making anything.
bool MakeFolderLink(const std::string& link, const std::string& target) {
  if (CreateSymbolicLinkA(link.c_str(), target.c_str(), SYMBOLIC_LINK_FLAG_DIRECTORY | 0x2) &&
      IsLink(link)) {
    return true;
  }
  if (!OnDriveZ(link) || !OnDriveZ(target) ||
      !RunUnix("/bin/ln -s " + Quoted(UnixPath(target)) + " " + Quoted(UnixPath(link)))) {
    return false;
  }
  // start /wait may come back before the Unix program is done.
  for (int tries = 0; tries < 100 && !IsLink(link); ++tries)
    Sleep(20);
  return IsLink(link);
}

// Wine's RemoveDirectoryA looks through a link to a folder and refuses it
// when the target holds anything; Windows removes the link itself.
bool RemovesFolderLinks() {
  return GetProcAddress(GetModuleHandleA("ntdll.dll"), "wine_get_version") == nullptr;
}

std::vector<std::string> ListTree(const std::string& folder) {
  std::vector<std::string> entries;
  ListInto(folder, "\\", &entries);
  std::sort(entries.begin(), entries.end());
  return entries;
}

// The program's own text, which the Windows layer test holds to the
// system's messages.
std::string Reason(std::uint32_t code) {
  return DescribeError(code);
}

std::string CaptureStdout(const std::function<void()>& work) {
  const std::string file = ScratchRoot() + "\\" + TestName() + ".stdout";
  FlushOutput();
  std::fflush(stdout);
  const int saved = _dup(1);
  const int fd = _open(file.c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY, 0644);
  if (saved < 0 || fd < 0)
    Fail("capture");
  _dup2(fd, 1);
  _close(fd);
  work();
  FlushOutput();
  std::fflush(stdout);
  _dup2(saved, 1);
  _close(saved);
  const std::string output = WithoutCarriageReturns(ReadFile(file));
  DeleteFileA(file.c_str());
  return output;
}

Run RunWithCommandLine(const std::string& commandLine) {
  return Start(commandLine, Output::kCaptured, true);
}

namespace {

Run NotArranged() {
  return {kNotArrangedExitCode, "", false, ""};
}

// A locale whose Windows code page is `codePage`, in its UTF-8 form: Wine
// takes the system code page from the locale a process starts in, and the
// Unix names of the files from its character set.
const char* LocaleOfCodePage(unsigned codePage) {
  switch (codePage) {
    case 932:
      return "ja_JP.UTF-8";
    case 936:
      return "zh_CN.UTF-8";
    case 949:
      return "ko_KR.UTF-8";
    case 950:
      return "zh_TW.UTF-8";
    case 1252:
      return "en_US.UTF-8";
    case CP_UTF8:
      return "hi_IN.UTF-8";  // Windows gives Hindi no code page of its own
    default:
      return nullptr;
  }
}

// Wine keeps a process's code page for every process it starts, so the
// program is started from the Unix side, by Wine's loader, in the locale.
// Its output goes to a file, and its exit status after it: start /wait may
// come back before the Unix command is done.
Run StartInCodePage(const std::string& arguments, unsigned codePage) {
  const char* locale = LocaleOfCodePage(codePage);
  const char* loader = std::getenv("WINELOADER");  // Wine's own, for its processes
  if (locale == nullptr || loader == nullptr || !OnDriveZ(ProgramPath()) ||
      !OnDriveZ(ScratchRoot())) {
    return NotArranged();
  }
  static int runs = 0;
  const std::string base =
      ScratchRoot() + "\\" + TestName() + ".code-page-" + std::to_string(++runs);
  const std::string output = UnixPath(base + ".out");
  const std::string status = UnixPath(base + ".status");
  const std::string script = base + ".sh";
  std::ofstream(script, std::ios::binary)
      << "status=125\n"
      << "if [ \"$(LC_ALL=" << locale << " locale charmap 2>/dev/null)\" = UTF-8 ]; then\n"
      << "  LC_ALL=" << locale << " timeout 120 '" << loader << "' '" << UnixPath(ProgramPath())
      << "' " << arguments << " </dev/null >'" << output << "' 2>/dev/null\n"
      << "  status=$?\n"
      << "fi\n"
      << "echo $status >'" << status << ".new' && mv '" << status << ".new' '" << status << "'\n";
  if (!RunUnix("/bin/sh " + Quoted(UnixPath(script)))) {
    return NotArranged();
  }
  const std::string statusFile = base + ".status";
  for (int tries = 0; tries < 9000 && !Exists(statusFile); ++tries) {
    Sleep(20);
  }
  const int exitCode = std::atoi(ReadFile(statusFile).c_str());
  if (!Exists(statusFile) || exitCode == 125) {
    return NotArranged();  // no such locale here (Debian's locales-all has them all)
  }
  return Captured(exitCode, ReadFile(base + ".out"));
}

// A byte-range lock from `offset` to far beyond the end of the file at
// `path`, held by the test while the program runs: its reads there fail with
// ERROR_LOCK_VIOLATION, every one of them, transient or not. The handle that
// holds it, or INVALID_HANDLE_VALUE where no read can be made to fail so.
HANDLE LockReadsFrom(const std::string& path, long offset) {
  HANDLE file = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE)
    return INVALID_HANDLE_VALUE;
  OVERLAPPED at = {};
  at.Offset = static_cast<DWORD>(offset);
  if (!LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 0x7fffffff, 0,
                  &at)) {
    CloseHandle(file);
    return INVALID_HANDLE_VALUE;
  }
  // Wine keeps byte-range locks for LockFile callers only: a read through
  // another handle goes ahead. Then nothing here can make a read fail.
  HANDLE probe = CreateFileA(path.c_str(), GENERIC_READ,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  char byte;
  DWORD got = 0;
  OVERLAPPED from = {};
  from.Offset = static_cast<DWORD>(offset);
  const bool refused = probe != INVALID_HANDLE_VALUE && !::ReadFile(probe, &byte, 1, &got, &from) &&
                       GetLastError() == ERROR_LOCK_VIOLATION;
  if (probe != INVALID_HANDLE_VALUE)
    CloseHandle(probe);
  if (!refused) {
    UnlockFileEx(file, 0, 0x7fffffff, 0, &at);
    CloseHandle(file);
    return INVALID_HANDLE_VALUE;
  }
  return file;  // closing it lets the lock go
}

// A run in every condition `options` sets but the failing reads.
Run StartAs(const std::string& arguments, const RunOptions& options) {
  if (options.codePage != 0)
    return StartInCodePage(arguments, options.codePage);
  long long microseconds = options.killAfterMicroseconds;
  if (microseconds == 0 && options.deadlineSeconds > 0)
    microseconds = options.deadlineSeconds * 1000000LL;
  std::wstring program = Wide(ProgramPath(), CP_ACP);
  std::wstring commandLine = Wide("\"" + ProgramPath() + "\" " + arguments, CP_ACP);
  if (options.wideTail) {
    if (!options.copyIntoUtf8.empty()) {
      const std::wstring copy = Wide(options.copyIntoUtf8, CP_UTF8) + L"\\velmora-maint.exe";
      MakeFolderUtf8(options.copyIntoUtf8);  // or there already
      if (!CopyFileW(program.c_str(), copy.c_str(), FALSE))
        Fail("copy the program into " + options.copyIntoUtf8);
      program = copy;
    }
    commandLine = L"\"" + program + L"\" " + Wide(arguments, CP_UTF8);
  }
  const bool capture = options.output == Output::kCaptured || options.output == Output::kLateReader;
  return StartWide(program, commandLine, options.output, capture, microseconds,
                   options.output == Output::kLateReader);
}

}  // namespace

// Limits, filters, other users and child hooks are POSIX's: a run that asks
// for one is not arranged. A planted temporary is the interposer's, in
// process: the run goes as a plain one.
Run RunProgram(const std::string& arguments, const RunOptions& options) {
  if (options.inChild != nullptr || options.limitDescriptors || options.addressSpaceMib > 0 ||
      options.fileSizeLimit > 0 || options.asOtherUser || options.refuseOpenat2 ||
      !options.refusedCalls.empty() || options.withoutProc || options.cloneError != 0 ||
      options.kernelCopyError != 0 || !CanConnect(options.output))
    return NotArranged();
  if (options.failReadsOf.empty())
    return StartAs(arguments, options);
  const HANDLE lock = LockReadsFrom(options.failReadsOf, options.failReadsFrom);
  if (lock == INVALID_HANDLE_VALUE)
    return NotArranged();
  const Run run = StartAs(arguments, options);
  CloseHandle(lock);
  return run;
}

bool MakeHardLink(const std::string& link, const std::string& target) {
  return CreateHardLinkA(link.c_str(), target.c_str(), nullptr) != 0;
}

bool IsRegularFile(const std::string& path) {
  const DWORD attributes = GetFileAttributesA(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES &&
         (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0;
}

bool SetPermissions(const std::string&, unsigned) {
  return false;
}

unsigned Permissions(const std::string&) {
  return 0;
}

bool CanSetCommandLine() {
  return true;
}

void RefuseOpenat2() {
  throw std::runtime_error("openat2 is Linux's");
}

void LeaveSpareDescriptors(int) {
  throw std::runtime_error("Windows has no descriptor limit to set");
}

int RunInChild(const std::function<void()>&, void (*)(), std::string*) {
  throw std::runtime_error("a Windows test cannot fork");
}

bool MountOverlay(const std::string&, const std::string&, const std::string&) {
  return false;
}

bool MountListingFileSystem(const std::string&, const std::string&, bool, bool) {
  return false;
}

bool MakeFifo(const std::string&) {
  return false;
}

std::string ChangeCurrentFolder(const std::string& folder) {
  char current[MAX_PATH * 4];
  const DWORD length = GetCurrentDirectoryA(sizeof current, current);
  if (!SetCurrentDirectoryA(folder.c_str()))
    Fail("SetCurrentDirectoryA " + folder);
  return length > 0 && length < sizeof current ? std::string(current, length) : "C:\\";
}

bool CanConnect(Output output) {
  return output != Output::kFullDevice && output != Output::kTryAgainFile;
}

bool CanRunAsOtherUser() {
  return false;
}

bool RenameAsOtherUser(const std::string&, const std::string&) {
  return false;
}

bool OtherUserCanRead(const std::string&) {
  return false;
}

bool ScratchWayIsTrusted() {
  return true;
}

bool SetAccessList(const std::string&, const std::string&) {
  return false;
}

std::string AccessList(const std::string&) {
  return "";
}

// Bytes free on the volume holding `folder`, as the program sees them.
bool FreeBytes(const std::string& folder, unsigned long long* free, unsigned long long* total) {
  ULARGE_INTEGER available;
  ULARGE_INTEGER size;
  if (!GetDiskFreeSpaceExA((folder + "\\").c_str(), &available, &size, nullptr))
    return false;
  *free = available.QuadPart;
  *total = size.QuadPart;
  return true;
}

namespace {
// The size of the volume holding `folder`, 0 where it cannot be read.
unsigned long long VolumeSize(const std::string& folder) {
  unsigned long long free = 0;
  unsigned long long total = 0;
  return FreeBytes(folder, &free, &total) ? total : 0;
}
}  // namespace

// A tmpfs mounted by a Unix mount at the folder's place on drive Z: (the
// suite runs as root in a mount namespace of its own); Wine reports its
// size as the volume's. start /wait comes back before a Unix program is
// done: the mount is there once the folder's volume has the small size.
bool MountSmallVolume(const std::string& folder, int kib) {
  if (!OnDriveZ(folder))
    return false;
  const unsigned long long small = static_cast<unsigned long long>(kib) * 1024;
  if (!RunUnix("/bin/mount -t tmpfs -o size=" + std::to_string(kib) + "k velmora-small " +
               Quoted(UnixPath(folder)))) {
    return false;
  }
  for (int tries = 0; tries < 100; ++tries) {
    const unsigned long long size = VolumeSize(folder);
    if (size != 0 && size <= small)
      return true;
    Sleep(20);
  }
  return false;
}

// Gone once the folder's volume is its parent's again; at once where
// nothing was mounted there.
void UnmountVolume(const std::string& folder) {
  const size_t cut = folder.find_last_of('\\');
  if (!OnDriveZ(folder) || cut == std::string::npos)
    return;
  const unsigned long long parent = VolumeSize(folder.substr(0, cut));
  if (VolumeSize(folder) == parent)
    return;
  RunUnix("/bin/umount -l " + Quoted(UnixPath(folder)));
  for (int tries = 0; tries < 100 && VolumeSize(folder) != parent; ++tries)
    Sleep(20);
}

bool MountImage(const std::string&, const std::string&, const std::string&) {
  return false;
}

bool BindMount(const std::string&, const std::string&) {
  return false;
}

bool FillVolume(const std::string& folder, size_t bytes) {
  unsigned long long free = 0;
  unsigned long long total = 0;
  if (!FreeBytes(folder, &free, &total) || free < bytes || (free - bytes) % 4096 != 0)
    return false;
  if (free > bytes && !TryWriteFile(folder + "\\filler", std::string(free - bytes, 'f')))
    return false;
  return FreeBytes(folder, &free, &total) && free == bytes;
}

void ClearRegistry() {
  RegDeleteKeyExA(HKEY_LOCAL_MACHINE, kRecordKey, KEY_WOW64_32KEY, 0);
  RegDeleteKeyExA(HKEY_LOCAL_MACHINE, kUninstallKey, KEY_WOW64_32KEY, 0);
}

void WriteRecordValue(std::uint32_t type, const std::string& data) {
  HKEY key = CreateKey(kRecordKey);
  const LONG status =
      RegSetValueExA(key, "installed_to", 0, type, reinterpret_cast<const BYTE*>(data.data()),
                     static_cast<DWORD>(data.size()));
  RegCloseKey(key);
  if (status != ERROR_SUCCESS)
    Fail("RegSetValueExA");
}

void WriteInstallFolder(const std::string& folder) {
  WriteRecordValue(REG_SZ, folder + std::string(1, '\0'));
}

void CreateRecordKey() {
  RegCloseKey(CreateKey(kRecordKey));
}

bool RecordKeyExists() {
  return KeyExists(kRecordKey);
}

void WriteUninstallEntry() {
  HKEY key = CreateKey(kUninstallKey);
  const char name[] = "Velmora";
  RegSetValueExA(key, "DisplayName", 0, REG_SZ, reinterpret_cast<const BYTE*>(name), sizeof name);
  RegCloseKey(key);
}

bool UninstallEntryExists() {
  return KeyExists(kUninstallKey);
}

namespace {
std::vector<HANDLE> g_heldFiles;

std::string DriveLink() {
  const char* prefix = std::getenv("WINEPREFIX");
  return prefix != nullptr ? std::string(prefix) + "/dosdevices/y:" : "";
}
}  // namespace

// Wine maps a drive letter to a Unix folder by a link in its prefix.
std::string MakeVolume(const std::string& folder) {
  const std::string link = DriveLink();
  if (link.empty() || !OnDriveZ(folder) ||
      !RunUnix("/bin/ln -sfn " + Quoted(UnixPath(folder)) + " " + Quoted(link))) {
    return "";
  }
  // start /wait may come back before the Unix program is done.
  for (int tries = 0; tries < 100; ++tries) {
    if (GetFileAttributesA("Y:\\") != INVALID_FILE_ATTRIBUTES)
      return "Y:";
    Sleep(20);
  }
  return "";
}

void RemoveVolume(const std::string&) {
  const std::string link = DriveLink();
  if (!link.empty())
    RunUnix("/bin/rm -f " + Quoted(link));
}

namespace {
// Writes `content` into the file just created, and closes it.
bool WriteAndClose(HANDLE file, const std::string& content) {
  if (file == INVALID_HANDLE_VALUE)
    return false;
  DWORD written = 0;
  const BOOL ok =
      ::WriteFile(file, content.data(), static_cast<DWORD>(content.size()), &written, nullptr);
  CloseHandle(file);
  return ok && written == content.size();
}
}  // namespace

bool TryWriteFile(const std::string& path, const std::string& content) {
  return WriteAndClose(CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                   FILE_ATTRIBUTE_NORMAL, nullptr),
                       content);
}

namespace {
// Whether the Unix shell command `test` succeeds. Its answer is a marker
// file outside the test's folder: start /wait may come back before the Unix
// program is done, and a late marker must land where no test looks.
bool UnixCommandSucceeds(const std::string& test) {
  static int commands = 0;
  const std::string marker =
      ScratchRoot() + "\\" + TestName() + ".unix-" + std::to_string(++commands);
  const std::string check = "/bin/sh -c \"" + test + " && touch '" + UnixPath(marker) + "'\"";
  for (int tries = 0; tries < 100; ++tries) {
    if (RunUnix(check) && Exists(marker)) {
      return true;
    }
    Sleep(20);
  }
  return false;
}
}  // namespace

bool MakeRawLink(const std::string& link, const std::string& target) {
  const std::string unixTarget = OnDriveZ(target) ? UnixPath(target) : target;
  if (!OnDriveZ(link) ||
      !RunUnix("/bin/ln -s " + Quoted(unixTarget) + " " + Quoted(UnixPath(link)))) {
    return false;
  }
  // Wine hides a link that leads nowhere; ask the Unix side instead.
  return UnixCommandSucceeds("test -L '" + UnixPath(link) + "'");
}

bool GiveLinkToOtherUser(const std::string& link) {
  return OnDriveZ(link) && UnixCommandSucceeds("chown -h 65534:65534 '" + UnixPath(link) +
                                               "' && test -L '" + UnixPath(link) + "'");
}

bool RenameExactly(const std::string& from, const std::string& to) {
  return OnDriveZ(from) && OnDriveZ(to) &&
         UnixCommandSucceeds("mv -T '" + UnixPath(from) + "' '" + UnixPath(to) + "' || test -d '" +
                             UnixPath(to) + "' && test ! -e '" + UnixPath(from) + "'");
}

bool ReportsTrailingDotsInPaths() {
  return RemovesFolderLinks();  // Windows itself; not Wine
}

bool ReadsLinkOwners() {
  return RemovesFolderLinks();  // Windows itself; not Wine
}

bool MakeFolderRaw(const std::string& path) {
  if (!OnDriveZ(path) || !RunUnix("/bin/mkdir -p " + Quoted(UnixPath(path)))) {
    return false;
  }
  // start /wait may come back before the Unix program is done.
  for (int tries = 0; tries < 100 && !Exists(path); ++tries)
    Sleep(20);
  return Exists(path);
}

bool KeepsTrailingDots() {
  return false;
}

bool ListsBrokenLinks() {
  return false;
}

bool DeletesFileLinksAsLinks() {
  return RemovesFolderLinks();
}

bool HoldOpenExclusively(const std::string& path) {
  HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE)
    return false;
  g_heldFiles.push_back(file);
  return true;
}

bool HoldOpenAgainstReading(const std::string& path) {
  HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE)
    return false;
  g_heldFiles.push_back(file);
  return true;
}

bool HoldAsRunningCopy(const std::string& path) {
  return HoldOpenExclusively(path);
}

bool HoldOpenSharingDelete(const std::string& path) {
  HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE)
    return false;
  g_heldFiles.push_back(file);
  return true;
}

bool Owner(const std::string&, unsigned*, unsigned*) {
  return false;
}

namespace {

void AppendHex(std::wstring* text, unsigned long long value, int digits) {
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) {
    text->push_back(L"0123456789abcdef"[(value >> shift) & 0xF]);
  }
}

// The name of `folder`'s lock, as anyone who may query the folder works it
// out: its volume serial number and file id (on Windows 7 the 32-bit serial
// and the file index).
bool InstallLockName(const std::string& folder, std::wstring* name) {
  const HANDLE handle = CreateFileA(folder.c_str(), FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE)
    return false;
  *name = L"Global\\velmora-maint-";
  // FILE_ID_INFO and its class, FileIdInfo (18), of Windows 8 and later.
  struct {
    ULONGLONG VolumeSerialNumber;
    BYTE FileId[16];
  } id;
  BY_HANDLE_FILE_INFORMATION info;
  bool named = true;
  if (GetFileInformationByHandleEx(handle, static_cast<FILE_INFO_BY_HANDLE_CLASS>(18), &id,
                                   sizeof id)) {
    AppendHex(name, id.VolumeSerialNumber, 16);
    name->push_back(L'-');
    for (BYTE byte : id.FileId)
      AppendHex(name, byte, 2);
  } else if (GetFileInformationByHandle(handle, &info)) {
    AppendHex(name, info.dwVolumeSerialNumber, 8);
    name->push_back(L'-');
    AppendHex(name,
              (static_cast<unsigned long long>(info.nFileIndexHigh) << 32) | info.nFileIndexLow,
              16);
  } else {
    named = false;
  }
  CloseHandle(handle);
  return named;
}

// A mutex under `name` that this thread owns, with the access list `sddl`.
HANDLE MakeOwnedMutex(const std::wstring& name, const wchar_t* sddl) {
  SECURITY_ATTRIBUTES attributes = {sizeof attributes, nullptr, FALSE};
  PSECURITY_DESCRIPTOR security = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, &security,
                                                            nullptr))
    return nullptr;
  attributes.lpSecurityDescriptor = security;
  const HANDLE mutex = CreateMutexW(&attributes, TRUE, name.c_str());
  const bool made = mutex != nullptr && GetLastError() != ERROR_ALREADY_EXISTS;
  LocalFree(security);
  if (!made && mutex != nullptr) {
    CloseHandle(mutex);
    return nullptr;
  }
  return mutex;
}

}  // namespace

bool HoldInstallLockAsAnother(const std::string& folder, bool shut) {
  std::wstring name;
  if (!InstallLockName(folder, &name))
    return false;
  // "D:" is an access list without entries: nobody but its maker's open
  // handle reaches the object.
  const HANDLE mutex = MakeOwnedMutex(name, shut ? L"D:" : L"D:(A;;GA;;;WD)");
  if (mutex == nullptr)
    return false;
  g_heldFiles.push_back(mutex);
  return true;
}

bool IsInstallLockFree(const std::string&) {
  return false;
}

bool AbandonInstallLock(const std::string& folder) {
  std::wstring name;
  if (!InstallLockName(folder, &name))
    return false;
  HANDLE mutex = nullptr;
  std::thread owner([&] {
    const HANDLE made = MakeOwnedMutex(name, L"D:(A;;GA;;;WD)");
    if (made != nullptr && !DuplicateHandle(GetCurrentProcess(), made, GetCurrentProcess(), &mutex,
                                            0, FALSE, DUPLICATE_SAME_ACCESS))
      mutex = nullptr;
    if (made != nullptr)
      CloseHandle(made);
  });
  owner.join();
  if (mutex == nullptr)
    return false;
  g_heldFiles.push_back(mutex);
  return true;
}

void ReleaseHeldFiles() {
  for (HANDLE file : g_heldFiles)
    CloseHandle(file);
  g_heldFiles.clear();
}

void GiveToOtherUser(const std::string&) {}

size_t LongestCommandLine() {
  return 30000;
}

// Below "\\?\" the wide calls take paths far beyond MAX_PATH (the narrow
// ones stop there, as the program's own do).
bool MakeDeepChain(const std::string& folder, const std::string& name, int levels) {
  std::wstring path = L"\\\\?\\" + std::wstring(folder.begin(), folder.end());
  const std::wstring wideName(name.begin(), name.end());
  for (int level = 0; level < levels; ++level) {
    path += L"\\" + wideName;
    if (!CreateDirectoryW(path.c_str(), nullptr))
      return false;
    HANDLE file = CreateFileW((path + L"\\f.txt").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
      return false;
    CloseHandle(file);
  }
  return true;
}

size_t PathLimit() {
  return MAX_PATH;
}

bool ListsLinksAsFolders() {
  return true;
}

namespace {
// The three bytes that UTF-8 would give a surrogate (ED A0 80 to ED BF BF,
// which UTF-8 itself refuses) stand for that one unit alone, as WTF-8 writes
// it: a name or a record may hold one on Windows.
std::wstring WideFromUtf8(const std::string& text) {
  const auto byte = [&text](size_t i) { return static_cast<unsigned char>(text[i]); };
  std::wstring wide;
  size_t from = 0;
  for (size_t at = 0; at + 2 < text.size(); ++at) {
    if (byte(at) == 0xED && byte(at + 1) >= 0xA0 && byte(at + 1) <= 0xBF &&
        (byte(at + 2) & 0xC0) == 0x80) {
      wide += Wide(text.substr(from, at - from), CP_UTF8);
      wide += static_cast<wchar_t>(0xD000 | ((byte(at + 1) & 0x3F) << 6) | (byte(at + 2) & 0x3F));
      at += 2;
      from = at + 1;
    }
  }
  return wide + Wide(text.substr(from), CP_UTF8);
}

std::wstring LongPathFromUtf8(const std::string& path) {
  return L"\\\\?\\" + WideFromUtf8(path);
}
}  // namespace

bool MakeFolderUtf8(const std::string& path) {
  return CreateDirectoryW(LongPathFromUtf8(path).c_str(), nullptr) != 0;
}

void SetReadOnlyUtf8(const std::string& path) {
  if (!SetFileAttributesW(LongPathFromUtf8(path).c_str(), FILE_ATTRIBUTE_READONLY)) {
    Fail("SetFileAttributesW " + path);
  }
}

bool WriteFileUtf8(const std::string& path, const std::string& content) {
  return WriteAndClose(CreateFileW(LongPathFromUtf8(path).c_str(), GENERIC_WRITE, 0, nullptr,
                                   CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr),
                       content);
}

bool HoldsUtf8(const std::string& folder, const std::string& name) {
  const std::wstring wanted = WideFromUtf8(name);
  WIN32_FIND_DATAW entry;
  HANDLE find = FindFirstFileW((LongPathFromUtf8(folder) + L"\\*").c_str(), &entry);
  if (find == INVALID_HANDLE_VALUE)
    return false;
  bool found = false;
  do {
    found = found || wanted == entry.cFileName;
  } while (FindNextFileW(find, &entry));
  FindClose(find);
  return found;
}

std::string VolumeRoot() {
  return "C:\\";
}

namespace {
std::string Utf8FromWide(const std::wstring& text) {
  std::string narrow(text.size() * 4 + 1, '\0');
  const int length =
      WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &narrow[0],
                          static_cast<int>(narrow.size()), nullptr, nullptr);
  narrow.resize(length > 0 ? static_cast<size_t>(length) : 0);
  return narrow;
}
}  // namespace

void WriteInstallFolderUtf8(const std::string& folder) {
  const std::wstring text = WideFromUtf8(folder);
  HKEY key = CreateKey(kRecordKey);
  const LONG status =
      RegSetValueExW(key, L"installed_to", 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                     static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(key);
  if (status != ERROR_SUCCESS)
    Fail("RegSetValueExW");
}

std::string ShortPath(const std::string& path) {
  const std::wstring wide = WideFromUtf8(path);
  std::wstring shortForm(32768, L'\0');
  const DWORD length =
      GetShortPathNameW(wide.c_str(), &shortForm[0], static_cast<DWORD>(shortForm.size()));
  if (length == 0 || length >= shortForm.size())
    return "";
  shortForm.resize(length);
  return Utf8FromWide(shortForm);
}

}  // namespace support
