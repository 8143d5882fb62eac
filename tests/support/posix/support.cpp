/*
 * Gives tests on Linux their scratch folders, planted file-system states and runs of the program
 * under test. A run goes from RunProgram to Start, which forks: the child sets its output in
 * Connect and its limits, mounts and seccomp filters in Arrange, then calls execv, while the
 * parent reads a pipe and collects the exit code. Where a system call needs an answer decided at
 * run time, a supervisor thread in the parent gives it. Scratch paths are built from ScratchRoot
 * and the running test's name, so the helpers that use them need a current gtest test. Locks taken
 * for a test stay in g_heldFiles and g_holders until ReleaseHeldFiles lets them go.
 */
#include "support/support.h"

#include "report/report.h"

#include "support/posix/remove_all.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/fs.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <sys/file.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace support {
namespace {

// The environment variable comes before the compiled-in folder. A variable that is set but empty
// skips the compiled-in folder too and ends at the /tmp one, since only an unset variable is null.
std::string ScratchRoot() {
  const char* root = std::getenv("VELMORA_SCRATCH");
  if (root == nullptr)
    root = VELMORA_TEST_SCRATCH;
  return root != nullptr && root[0] != '\0' ? root : "/tmp/velmora-tests";
}

// Parameterised tests have slashes in their names, which would read as folders in a path:
// "All/Copy.Works/0" becomes "All_Copy.Works_0". gtest has no current test info outside a running
// test, so this must be called from within one.
std::string TestName() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = std::string(info->test_suite_name()) + "." + info->name();
  std::replace(name.begin(), name.end(), '/', '_');
  return name;
}

// Throws with the text of errno as the failed call left it, so nothing that may set errno should
// run between that call and this one.
void Fail(const std::string& what) {
  throw std::runtime_error(what + ": " + std::strerror(errno));
}

// Here `relative` begins and ends with a slash, which makes `folder + relative` a path and lets
// substr(1) cut the leading slash off the entry: with "/a/" and a file "b", the name is "/a/b" and
// the entry "a/b". A folder that cannot be opened adds nothing of what it holds.
void ListInto(const std::string& folder, const std::string& relative,
              std::vector<std::string>* entries) {
  DIR* dir = opendir((folder + relative).c_str());
  if (dir == nullptr) {
    return;
  }
  while (const dirent* entry = readdir(dir)) {
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) {
      continue;
    }
    const std::string name = relative + entry->d_name;
    struct stat status;
    struct stat target;
    // lstat keeps the descent to real folders. A link to a folder gets its trailing slash below
    // but is not entered, so a link that points back up the tree cannot make this recurse without
    // end.
    if (lstat((folder + name).c_str(), &status) == 0 && S_ISDIR(status.st_mode)) {
      entries->push_back(name.substr(1) + "/");
      ListInto(folder, name + "/", entries);
    } else if (S_ISLNK(status.st_mode) && stat((folder + name).c_str(), &target) == 0 &&
               S_ISDIR(target.st_mode)) {
      entries->push_back(name.substr(1) + "/");  // a folder link, as Windows lists it
    } else {
      entries->push_back(name.substr(1));
    }
  }
  closedir(dir);
}

// Lies beside the test's scratch folder, not in it, so the wipe in ScratchFolder leaves the hive
// alone.
std::string HiveFolder() {
  return ScratchRoot() + "/" + TestName() + ".hive";
}

// Turns a registry path into a folder path, one folder for each part of the key: "Software\A" ends
// in "/HKEY_LOCAL_MACHINE/Software/A". Letter case is kept as written.
std::string HiveKey(const std::string& keyPath) {
  std::string folder = HiveFolder() + "/HKEY_LOCAL_MACHINE/";
  for (char c : keyPath) {
    folder += c == '\\' ? '/' : c;
  }
  return folder;
}

constexpr char kRecordKey[] = "Software\\Morlek\\Velmora";
constexpr char kUninstallKey[] =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\"
    "{4E1F7A20-93C6-4B5D-8E02-6A7C1D9F3B48}";

}  // namespace

// Wipes whatever an earlier run or an earlier call left under the same name, so a second call
// within one test discards the files of the first.
std::string ScratchFolder() {
  const std::string folder = ScratchRoot() + "/" + TestName();
  RemoveAll(folder);
  MakeFolder(folder);
  return folder;
}

std::string Join(const std::string& a, const std::string& b) {
  return a + "/" + b;
}

// Expects an absolute path and makes each parent in turn: for "/tmp/a/b" it tries "/", "/tmp" and
// "/tmp/a", then the whole path. Failures on the parents are ignored, since most exist already and
// a real obstacle shows up at the last mkdir. There EEXIST passes, even when what exists is a
// file.
void MakeFolder(const std::string& path) {
  for (size_t slash = 1; slash != std::string::npos; slash = path.find('/', slash + 1)) {
    mkdir(path.substr(0, slash).c_str(), 0755);
  }
  if (mkdir(path.c_str(), 0755) != 0 && errno != EEXIST)
    Fail("mkdir " + path);
}

void WriteFile(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  if (!out.good())
    throw std::runtime_error("cannot write " + path);
}

// Asks about the name itself and not what it leads to, so a link whose target is gone still
// exists.
bool Exists(const std::string& path) {
  struct stat status;
  return lstat(path.c_str(), &status) == 0;
}

// Both modes clear the execute bits, so a script or program does not get them back when it is made
// writable again.
void SetReadOnly(const std::string& path, bool readOnly) {
  if (chmod(path.c_str(), readOnly ? 0444 : 0644) != 0)
    Fail("chmod " + path);
}

// The target is stored as given and not looked up, so the link may point to nothing.
bool MakeFolderLink(const std::string& link, const std::string& target) {
  return symlink(target.c_str(), link.c_str()) == 0;
}

bool RemovesFolderLinks() {
  return true;
}

// Sorted because readdir promises no order. `folder` comes without a trailing slash, as the walk
// starts with "/" of its own.
std::vector<std::string> ListTree(const std::string& folder) {
  std::vector<std::string> entries;
  ListInto(folder, "/", &entries);
  std::sort(entries.begin(), entries.end());
  return entries;
}

// These are Windows system error codes with their messages. strerror cannot stand in for the
// table: it reads the same numbers as errno values, where 5 is an input/output error and 32 a
// broken pipe.
std::string Reason(std::uint32_t code) {
  switch (code) {
    case 2:
      return "The system cannot find the file specified.";
    case 3:
      return "The system cannot find the path specified.";
    case 4:
      return "The system cannot open the file.";
    case 5:
      return "Access is denied.";
    case 19:
      return "The media is write protected.";
    case 31:
      return "A device attached to the system is not functioning.";
    case 32:
      return "The process cannot access the file because it is being used by another process.";
    case 112:
      return "There is not enough space on the disk.";
    case 145:
      return "The directory is not empty.";
    case 170:
      return "The requested resource is in use.";
    case 206:
      return "The filename or extension is too long.";
    case 223:
      return "The file size exceeds the limit allowed and cannot be saved.";
    case 267:
      return "The directory name is invalid.";
    case 1117:
      return "The request could not be performed because of an I/O device error.";
    case 1921:
      return "The name of the file cannot be resolved by the system.";
    default:
      return "Unknown error.";
  }
}

// Swaps descriptor 1 for a file while `work` runs in this process, so it catches direct writes to
// the descriptor as well as what goes through the stream buffers.
std::string CaptureStdout(const std::function<void()>& work) {
  const std::string file = ScratchRoot() + "/" + TestName() + ".stdout";
  // Text still buffered from before has to leave while descriptor 1 is the old output, or it would
  // turn up at the head of the capture.
  FlushOutput();
  std::fflush(stdout);
  const int saved = dup(1);
  const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (saved < 0 || fd < 0)
    Fail("capture");
  dup2(fd, 1);
  close(fd);
  work();
  // What `work` left in the buffers must reach the file before the old output is put back on
  // descriptor 1.
  FlushOutput();
  std::fflush(stdout);
  dup2(saved, 1);
  close(saved);
  const std::string output = ReadFile(file);
  unlink(file.c_str());
  return output;
}

// Installs a filter that makes each call in `calls` fail with `error` without being carried out.
// It cannot be taken off again and is kept across exec, so it belongs in a child process. Programs
// of another architecture pass unfiltered, as the call numbers would mean something else there.
bool FailCalls(const std::vector<long>& calls, int error) {
  std::vector<sock_filter> filter = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
  };
  // Each call adds two instructions. A match falls through to the one that returns the error, and
  // a mismatch skips that one to the next comparison. One call thus gives a filter of 4 + 2 + 1 =
  // 7 instructions, the last letting everything else through.
  for (long call : calls) {
    filter.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<unsigned>(call), 0, 1));
    filter.push_back(BPF_STMT(
        BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (static_cast<unsigned>(error) & SECCOMP_RET_DATA)));
  }
  filter.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
  struct sock_fprog program = {static_cast<unsigned short>(filter.size()), filter.data()};
  // Without CAP_SYS_ADMIN the kernel accepts a filter only from a process that has given up
  // gaining privileges at exec, so this step comes first.
  return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

// Takes no arguments so that it can serve as the `inChild` of RunInChild, which then returns 125
// when the filter could not be installed.
void RefuseOpenat2() {
  if (!FailCalls({SYS_openat2}, EPERM)) {
    _exit(125);
  }
}

// Lowers only the soft limit, and descriptors already open above it stay usable. With 0, 1, 2 and
// 5 open and `spare` 2, the loop finds 3 and 4 free and sets the limit to 5.
void LeaveSpareDescriptors(int spare) {
  // New descriptors take the lowest free numbers: the limit is set where
  // `spare` of them are free below it, whatever stands open far above.
  int limit = 0;
  for (int free = 0; free < spare; ++limit) {
    if (fcntl(limit, F_GETFD) == -1)
      ++free;
  }
  struct rlimit current;
  getrlimit(RLIMIT_NOFILE, &current);
  current.rlim_cur = static_cast<rlim_t>(limit);
  setrlimit(RLIMIT_NOFILE, &current);
}

// Runs `work` in a forked copy, so limits, filters and changes to memory end with the child and do
// not reach the test. Returns 0 once `work` has come back, 126 when the child's output could not
// be opened, and 128 plus the signal number when a signal ended it, so 137 for SIGKILL.
int RunInChild(const std::function<void()>& work, void (*inChild)(), std::string* output) {
  const std::string file = ScratchRoot() + "/" + TestName() + ".child-stdout";
  FlushOutput();
  // The child inherits every stdio buffer and flushes its own copies later, so text left in them
  // here would be written twice.
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child < 0)
    Fail("fork");
  if (child == 0) {
    // Opened before `inChild` runs, as that may use up the descriptors or refuse the calls this
    // needs.
    const int into = output == nullptr ? open("/dev/null", O_WRONLY)
                                       : open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (into < 0)
      _exit(126);
    dup2(into, 1);
    close(into);
    if (inChild != nullptr)
      inChild();
    work();
    FlushOutput();
    std::fflush(nullptr);
    // _exit skips the exit handlers and static destructors inherited from the test process, and
    // the stdio flush with them, which is why the flushes stand just above.
    _exit(0);
  }
  int status = 0;
  // The child has to end before its file is read, or the output could be cut short.
  waitpid(child, &status, 0);
  if (output != nullptr) {
    *output = ReadFile(file);
    unlink(file.c_str());
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

bool MakeFifo(const std::string& path) {
  return mkfifo(path.c_str(), 0644) == 0;
}

// Returns the folder to go back to, or "/" when the current one has no readable name. The change
// holds for the whole process, so it lasts beyond the test unless it is undone. getcwd with a null
// buffer allocates the result, hence the free.
std::string ChangeCurrentFolder(const std::string& folder) {
  char* current = getcwd(nullptr, 0);
  const std::string previous = current != nullptr ? current : "/";
  std::free(current);
  if (chdir(folder.c_str()) != 0)
    Fail("chdir " + folder);
  return previous;
}

// The parameter `link` hides the system call of the same name, so the call has to be written with
// `::`.
bool MakeHardLink(const std::string& link, const std::string& target) {
  return ::link(target.c_str(), link.c_str()) == 0;
}

bool IsRegularFile(const std::string& path) {
  struct stat status;
  return lstat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

bool SetPermissions(const std::string& path, unsigned mode) {
  return chmod(path.c_str(), static_cast<mode_t>(mode)) == 0;
}

// Includes the set-user-ID, set-group-ID and sticky bits. A result of 0 stands both for a path
// that cannot be examined and for mode 0000.
unsigned Permissions(const std::string& path) {
  struct stat status;
  return lstat(path.c_str(), &status) == 0 ? static_cast<unsigned>(status.st_mode & 07777) : 0;
}

namespace {

// Starts the FUSE file system `program` with `arguments` in the foreground
// and waits until it is mounted at `folder`; it ends, and so unmounts, with
// the test that started it; `environment` holds NAME=value settings for it,
// and with `asOtherUser` it runs as the other user.
// Its process number, or -1.
pid_t MountFuse(const std::string& program, const std::vector<std::string>& arguments,
                const std::string& folder, const std::vector<std::string>& environment = {},
                bool asOtherUser = false) {
  // Fails early and without a child when there is no program to run, no root rights or no usable
  // /dev/fuse, so that callers can treat the mount as something this machine lacks.
  if (program.empty() || geteuid() != 0 || access("/dev/fuse", R_OK | W_OK) != 0)
    return -1;
  const pid_t child = fork();
  if (child < 0)
    return -1;
  if (child == 0) {
    // This setting is kept across execv, so the server gets SIGTERM even when the test process
    // dies without cleaning up.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    const int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    // putenv stores the pointer and not a copy. That holds here because `environment` lives until
    // execv replaces the process.
    for (const std::string& setting : environment)
      putenv(const_cast<char*>(setting.c_str()));
    // The mount is then its real user's, the other user's; it keeps root's
    // effective rights to mount and to reach the backing folder.
    if (asOtherUser && (setresgid(65534, 0, 0) != 0 || setresuid(65534, 0, 0) != 0))
      _exit(127);
    std::vector<char*> argv = {const_cast<char*>(program.c_str())};
    for (const std::string& argument : arguments)
      argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  constexpr long kFuseMagic = 0x65735546;
  // Tries 500 times, 10 ms apart, so about 5 seconds in all. Until the mount is up, statfs
  // describes the file system underneath `folder`, which is why the type is checked and not just
  // the success of the call.
  for (int tries = 0; tries < 500; ++tries) {
    struct statfs status;
    if (statfs(folder.c_str(), &status) == 0 && status.f_type == kFuseMagic)
      return child;
    int exited;
    if (waitpid(child, &exited, WNOHANG) == child)
      return -1;  // it could not mount
    usleep(10000);
  }
  kill(child, SIGTERM);
  waitpid(child, nullptr, 0);
  return -1;
}

// The folder that the EAGAIN file system is mounted at, for the test.
std::string TryAgainFolder() {
  return ScratchRoot() + "/" + TestName() + ".again";
}

}  // namespace

// Finds out by doing it: mounts the file system once and takes it down again. The other kinds of
// output need nothing that a machine might lack.
bool CanConnect(Output output) {
  if (output != Output::kTryAgainFile)
    return true;
  const std::string folder = TryAgainFolder();
  mkdir(folder.c_str(), 0755);
  const pid_t server = MountFuse(VELMORA_TEST_AGAIN_FS, {folder}, folder);
  if (server < 0)
    return false;
  // No signal is sent: the server's loop ends once its mount is gone, and waitpid then collects
  // the process.
  umount2(folder.c_str(), MNT_DETACH);
  waitpid(server, nullptr, 0);
  return true;
}

// Root with setpriv, and a scratch folder the other user can reach.
bool CanRunAsOtherUser() {
  // The probe runs `test -x` as the other user, because reaching the scratch folder takes search
  // permission on every folder above it, which the mode of the folder alone does not tell.
  if (geteuid() != 0 || access("/usr/bin/setpriv", X_OK) != 0)
    return false;
  const std::string probe =
      "/usr/bin/setpriv --reuid=65534 --regid=65534 --clear-groups -- /bin/test -x '" +
      ScratchRoot() + "'";
  return system(probe.c_str()) == 0;
}

// With -T, mv takes `to` as the new name itself. Without it, a folder that already stands at `to`
// would receive `from` inside it.
bool RenameAsOtherUser(const std::string& from, const std::string& to) {
  if (!CanRunAsOtherUser())
    return false;
  const std::string command =
      "/usr/bin/setpriv --reuid=65534 --regid=65534 --clear-groups -- "
      "/bin/mv -T -- '" +
      from + "' '" + to + "'";
  return system(command.c_str()) == 0;
}

// Opens the file for real as the other user, so every folder on the way and any access list count
// too. The path reaches the inner shell as $0 and is not parsed again as script text. The result
// is also false where setpriv cannot run.
bool OtherUserCanRead(const std::string& path) {
  const std::string command =
      "/usr/bin/setpriv --reuid=65534 --regid=65534 --clear-groups -- "
      "/bin/sh -c 'exec 3<\"$0\"' '" +
      path + "' 2>/dev/null";
  return system(command.c_str()) == 0;
}

// Checks the scratch root and every folder above it: each must belong to root or to the effective
// user, and may be writable by group or others only with the sticky bit set. For
// "/tmp/velmora-tests" it looks at that folder, then "/tmp", then "/", which the emptied string
// stands for. The root has to be an absolute path, as each round cuts at the last slash.
bool ScratchWayIsTrusted() {
  std::string way = ScratchRoot();
  for (;;) {
    struct stat status;
    if (stat(way.empty() ? "/" : way.c_str(), &status) != 0 ||
        (status.st_uid != 0 && status.st_uid != geteuid()) ||
        ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (status.st_mode & S_ISVTX) == 0))
      return false;
    if (way.empty())
      return true;
    way.erase(way.rfind('/'));
  }
}

// `arguments` goes to the shell unquoted so that it can hold several options, while the path is
// quoted as one word. False also covers a missing setfacl and a file system without access lists.
bool SetAccessList(const std::string& path, const std::string& arguments) {
  const std::string command = "setfacl " + arguments + " -- '" + path + "' 2>/dev/null";
  return system(command.c_str()) == 0;
}

// Names come out as numbers, so the text does not depend on the machine's user database. Only
// pclose tells whether getfacl succeeded, after its text was read, so a failed run gives "" and
// not a partial list.
std::string AccessList(const std::string& path) {
  FILE* pipe =
      popen(("getfacl --omit-header --numeric -- '" + path + "' 2>/dev/null").c_str(), "r");
  if (pipe == nullptr)
    return "";
  std::string text;
  char block[512];
  size_t got;
  while ((got = fread(block, 1, sizeof block, pipe)) > 0)
    text.append(block, got);
  return pclose(pipe) == 0 ? text : "";
}

// Needs the right to mount and an existing `folder`. tmpfs rounds the size up to whole pages, so 5
// KiB becomes 8 KiB where pages are 4 KiB.
bool MountSmallVolume(const std::string& folder, int kib) {
  const std::string options = "size=" + std::to_string(kib) + "k";
  return mount("tmpfs", folder.c_str(), "tmpfs", 0, options.c_str()) == 0;
}

// overlayfs wants its upper and work folders on one file system, so both are made next to each
// other beside `folder`. Folders left from an earlier mount are used again, along with what the
// upper one holds.
bool MountOverlay(const std::string& lower, const std::string& folder, const std::string& options) {
  const std::string upper = folder + ".upper";
  const std::string work = folder + ".work";
  if ((mkdir(upper.c_str(), 0755) != 0 && errno != EEXIST) ||
      (mkdir(work.c_str(), 0755) != 0 && errno != EEXIST))
    return false;
  std::string all = "lowerdir=" + lower + ",upperdir=" + upper + ",workdir=" + work;
  if (!options.empty())
    all += "," + options;
  return mount("overlay", folder.c_str(), "overlay", 0, all.c_str()) == 0;
}

bool MountListingFileSystem(const std::string& backing, const std::string& folder, bool listsTypes,
                            bool anotherUsersDaemon) {
  std::vector<std::string> environment;
  if (!listsTypes)
    environment.push_back("VELMORA_LISTING_FS_TYPES=none");
  // The "-f" keeps the server in the foreground. If it went to the background, the forked process
  // would end at once, and MountFuse would take that for a failed mount.
  return MountFuse(VELMORA_TEST_LISTING_FS, {"-f", backing, folder}, folder, environment,
                   anotherUsersDaemon) >= 0;
}

namespace {

// Microseconds on a clock that does not jump when the system time is set. Only differences between
// two readings mean anything.
long long Now() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec * 1000000LL + now.tv_nsec / 1000;
}

// Every blank separates and there is no quoting, so "a  b" with two blanks gives "a", "" and "b",
// and an argument with a blank inside cannot be passed. Empty input gives no arguments, not one
// empty one.
std::vector<std::string> SplitAtBlanks(const std::string& arguments) {
  std::vector<std::string> split;
  if (!arguments.empty()) {
    size_t start = 0;
    for (;;) {
      const size_t blank = arguments.find(' ', start);
      // At the last word `blank` is npos, and the resulting length is far beyond the end, which
      // substr cuts down to the rest of the string.
      split.push_back(arguments.substr(start, blank - start));
      if (blank == std::string::npos)
        break;
      start = blank + 1;
    }
  }
  return split;
}

// Said by a child process whose start conditions could not be had: the
// byte on `report` (the program would have closed it at exec), and status
// kNotArrangedExitCode.
[[noreturn]] void NotArranged(int report) {
  // Start looks only at whether a byte arrives, not at its value.
  const char byte = 'n';
  if (write(report, &byte, 1) != 1) {
  }
  _exit(kNotArrangedExitCode);
}

// Lets a single filter fail one call and pass another: an error of 0 turns that call's answer into
// "allow".
unsigned Answer(int error) {
  return error == 0 ? SECCOMP_RET_ALLOW
                    : SECCOMP_RET_ERRNO | (static_cast<unsigned>(error) & SECCOMP_RET_DATA);
}

// Fails FICLONE and copy_file_range as told; every other ioctl goes through.
bool FailCopyCalls(int cloneError, int kernelCopyError) {
  // copy_file_range is settled by its number alone. For ioctl the filter goes on to the second
  // argument, the request, and compares its low 32 bits, which lie first in memory on x86-64. A
  // jump's two counts say how many instructions to skip on a match and on a mismatch, so adding an
  // instruction means checking the counts that pass over it.
  struct sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_copy_file_range, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, Answer(kernelCopyError)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_ioctl, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, args[1])),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<unsigned>(FICLONE), 0, 1),
      BPF_STMT(BPF_RET | BPF_K, Answer(cloneError)),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  struct sock_fprog program = {static_cast<unsigned short>(sizeof filter / sizeof filter[0]),
                               filter};
  return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

// The calls RunOptions::refusedCalls names.
std::vector<long> RefusedCalls(const std::vector<std::string>& calls) {
  // Start calls this before it forks, so the exception for an unknown name reaches the test and is
  // not lost in the child.
  std::vector<long> numbers;
  for (const std::string& call : calls) {
    if (call == "statx")
      numbers.push_back(SYS_statx);
    else if (call == "openat2")
      numbers.push_back(SYS_openat2);
    else if (call == "name_to_handle_at")
      numbers.push_back(SYS_name_to_handle_at);
    else
      throw std::runtime_error("no such call to refuse: " + call);
  }
  return numbers;
}

// In the child: a mount namespace of its own without /proc; false where
// that cannot be had.
bool HideProc() {
  // Marking every mount private comes before the unmounting. The new namespace starts with copies
  // that may still share events, and the unmount of /proc could otherwise spread to the rest of
  // the system.
  if (unshare(CLONE_NEWNS) != 0 ||
      mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
      umount2("/proc", MNT_DETACH) != 0)
    return false;
  // A sandbox's own /proc may lie over the system's: every one goes.
  while (umount2("/proc", MNT_DETACH) == 0) {
  }
  return access("/proc/self", F_OK) != 0;
}

// In the child: moves the descriptor `fd` (-1: none) to the number `to`,
// kept shut at exec.
int MoveTo(int fd, int to) {
  if (fd < 0 || dup3(fd, to, O_CLOEXEC) < 0)
    return -1;
  close(fd);
  return to;
}

// In the child: closes every descriptor from 3 up but `*keep` and `*alsoKeep`,
// which move to the top of the range so that they cost none of the numbers
// below the limit; hands on `leaked` ones to /dev/null and sets the limit.
bool LimitDescriptors(long limit, int leaked, int* keep, int* alsoKeep) {
  // With a soft limit of 1024, `top` is 1023: `*keep` goes to 1023, `*alsoKeep` to 1022, and 3 to
  // 1021 are closed. A `limit` of 16 with 5 leaked descriptors then has 0 to 7 taken and leaves 8
  // numbers to the program.
  struct rlimit current;
  getrlimit(RLIMIT_NOFILE, &current);
  const int top = static_cast<int>(std::min<rlim_t>(current.rlim_cur, 4096)) - 1;
  *keep = MoveTo(*keep, top);
  *alsoKeep = MoveTo(*alsoKeep, top - 1);
  // What the test process holds open counts against the limit.
  close_range(3, static_cast<unsigned>(top - 2), 0);
  for (int i = 0; i < leaked; ++i) {
    if (open("/dev/null", O_RDONLY) < 0)  // no O_CLOEXEC: the program inherits it
      return false;
  }
  if (limit != 0 && limit < 16 && std::getenv("ASAN_OPTIONS") != nullptr) {
    // AddressSanitizer's memory watch opens /proc/self/statm now and then: a
    // descriptor of its own that a limit this small cannot spare.
    setenv("ASAN_OPTIONS", "detect_leaks=1", 1);
  }
  // A `limit` of 0 raises the soft limit to the hard one and does not mean that no descriptor is
  // allowed.
  current.rlim_cur = limit == 0 ? current.rlim_max : static_cast<rlim_t>(limit);
  return setrlimit(RLIMIT_NOFILE, &current) == 0;
}

// Lowers the hard limit together with the soft one, so a program without special rights cannot
// raise it again.
void SetLimit(int resource, rlim_t value) {
  struct rlimit limit;
  limit.rlim_cur = value;
  limit.rlim_max = value;
  setrlimit(resource, &limit);
}

// A message of one byte with room for one descriptor, as the child hands
// its listener to the supervisor.
struct DescriptorMessage {
  // A stream socket passes a descriptor only along with at least one byte of ordinary data.
  char byte = 0;
  iovec data = {&byte, 1};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  msghdr header = {};
  DescriptorMessage() {
    header.msg_iov = &data;
    header.msg_iovlen = 1;
    header.msg_control = control;
    header.msg_controllen = sizeof control;
  }
  // The header points at members of this same object, so a copy would still point into the one it
  // was made from.
  DescriptorMessage(const DescriptorMessage&) = delete;
  DescriptorMessage& operator=(const DescriptorMessage&) = delete;
};

// In the child: every call of `call`, and of `alsoCall` (-1: none), waits
// for the supervisor's word, to whom the listener goes over `socket`.
bool SuperviseCalls(long call, long alsoCall, int socket) {
  // A match on `call` skips the second comparison and lands on the notification. A match on
  // `alsoCall` falls through to it, and anything else skips it and is allowed. The -1 for "none"
  // becomes 0xFFFFFFFF, which no real call number equals.
  struct sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<unsigned>(call), 1, 0),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<unsigned>(alsoCall), 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_USER_NOTIF),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  struct sock_fprog program = {static_cast<unsigned short>(sizeof filter / sizeof filter[0]),
                               filter};
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0)
    return false;
  // Made as a raw seccomp call because the prctl form cannot hand back a listener descriptor.
  const int listener = static_cast<int>(
      syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_NEW_LISTENER, &program));
  if (listener < 0)
    return false;
  // The calls that send the listener must not be supervised themselves: they would wait for an
  // answer from a supervisor that does not hold the listener yet.
  DescriptorMessage message;
  cmsghdr* header = CMSG_FIRSTHDR(&message.header);
  header->cmsg_level = SOL_SOCKET;
  header->cmsg_type = SCM_RIGHTS;
  header->cmsg_len = CMSG_LEN(sizeof(int));
  std::memcpy(CMSG_DATA(header), &listener, sizeof(int));
  const bool sent = sendmsg(socket, &message.header, 0) == 1;
  close(listener);
  close(socket);
  return sent;
}

// Waits for the child's message. When the other end is closed without one, recvmsg returns 0 and
// the result is -1, which is how Start frees a supervisor whose child ended early.
int ReceiveListener(int socket) {
  DescriptorMessage message;
  if (recvmsg(socket, &message.header, 0) != 1)
    return -1;
  const cmsghdr* header = CMSG_FIRSTHDR(&message.header);
  if (header == nullptr || header->cmsg_type != SCM_RIGHTS)
    return -1;
  int listener;
  std::memcpy(&listener, CMSG_DATA(header), sizeof(int));
  return listener;
}

// The path the descriptor `fd` of process `pid` stands for; "" where not read.
std::string PathOf(pid_t pid, unsigned long long fd) {
  // The argument arrives as a 64-bit register value, and the cast restores its sign: AT_FDCWD
  // becomes -100, for which no link exists, so the answer is "". readlink adds no terminating NUL,
  // so the string is built from the length.
  char target[4096];
  const std::string link =
      "/proc/" + std::to_string(pid) + "/fd/" + std::to_string(static_cast<int>(fd));
  const ssize_t length = readlink(link.c_str(), target, sizeof target);
  return length > 0 ? std::string(target, static_cast<size_t>(length)) : "";
}

// How far the descriptor `fd` of process `pid` has read, from its fdinfo.
long long PositionOf(pid_t pid, unsigned long long fd) {
  // Stays -1 when the process or descriptor is gone or has no "pos:" entry. That is below every
  // offset from 0 up, so FailingReads lets such a read pass.
  std::ifstream info("/proc/" + std::to_string(pid) + "/fdinfo/" + std::to_string(fd));
  std::string word;
  long long position = -1;
  while (info >> word) {
    if (word == "pos:" && info >> position)
      break;
  }
  return position;
}

// The text at `address` in process `pid`, up to its NUL.
std::string TextIn(pid_t pid, unsigned long long address) {
  // Reads the memory of the process through /proc, at most 4095 bytes. The read may stop early at
  // the end of a mapping, and the string ends at the first NUL, so whatever follows the text does
  // no harm.
  const int memory = open(("/proc/" + std::to_string(pid) + "/mem").c_str(), O_RDONLY | O_CLOEXEC);
  char text[4096];
  const ssize_t got =
      memory >= 0 ? pread(memory, text, sizeof text - 1, static_cast<off_t>(address)) : -1;
  if (memory >= 0)
    close(memory);
  if (got <= 0)
    return "";
  text[got] = '\0';
  return text;
}

// Answers each supervised call of the child, from the listener it sends over
// `socket`, with the error `answer` gives for it (0: the call goes ahead as
// it stands), until `done`.
void Supervise(int socket, const std::function<int(const seccomp_notif&)>& answer,
               const std::atomic<bool>* done) {
  // Runs on a thread of its own, since a supervised call stands still in the child until it is
  // answered here, while the main thread is busy reading the program's output.
  const int listener = ReceiveListener(socket);
  if (listener < 0)
    return;
  while (!done->load()) {
    pollfd ready = {listener, POLLIN, 0};
    // The wait ends every 50 ms so that `done` is looked at even when no call comes in.
    const int polled = poll(&ready, 1, 50);
    if (polled <= 0)
      continue;
    if ((ready.revents & POLLIN) == 0)
      break;  // the program has ended
    // The kernel refuses to fill in a request structure that is not all zero, so each round starts
    // with a fresh one.
    seccomp_notif request = {};
    // Fails, for instance, when the calling process was killed between the poll and this call.
    // There is then nothing to answer.
    if (ioctl(listener, SECCOMP_IOCTL_NOTIF_RECV, &request) != 0)
      continue;
    seccomp_notif_resp response = {};
    response.id = request.id;
    const int error = answer(request);
    // With the continue flag the kernel insists on an error of 0, which -error gives in that case.
    // Otherwise it expects the negative errno value.
    response.flags = error == 0 ? SECCOMP_USER_NOTIF_FLAG_CONTINUE : 0;
    response.error = -error;
    ioctl(listener, SECCOMP_IOCTL_NOTIF_SEND, &response);
  }
  close(listener);
}

// EIO for a read of `path` from `offset` on (only the first such read when
// `once`).
std::function<int(const seccomp_notif&)> FailingReads(const std::string& path, long offset,
                                                      bool once) {
  // The flag is shared because std::function copies what it holds: the copy handed to the
  // supervisor thread and the one kept in Start must agree on whether a read has failed.
  auto failed = std::make_shared<bool>(false);
  return [path, offset, once, failed](const seccomp_notif& request) {
    const pid_t pid = static_cast<pid_t>(request.pid);
    // Argument 0 is the descriptor read from, for read as for copy_file_range. What counts is
    // where a call starts: with an offset of 4096, a read of 8192 bytes from position 0 goes
    // through, and the next one fails.
    if (PathOf(pid, request.data.args[0]) != path ||
        PositionOf(pid, request.data.args[0]) < offset || (once && *failed))
      return 0;
    *failed = true;
    return EIO;
  };
}

// The first openat that creates a new file (O_CREAT | O_EXCL) whose name
// ends in ".partial" finds a hard link to `victim` at that name, planted
// just before the call goes ahead; its path in `*planted`.
std::function<int(const seccomp_notif&)> PlantingAtTemporary(const std::string& victim,
                                                             std::string* planted) {
  // The answer is 0 in every case, so the openat itself goes ahead and, because of O_EXCL, fails
  // with EEXIST on the link just planted. A filled `*planted` marks the work as done, and a link
  // that could not be made leaves it empty for the next try.
  return [victim, planted](const seccomp_notif& request) {
    const unsigned long long flags = request.data.args[2];
    if (!planted->empty() || (flags & (O_CREAT | O_EXCL)) != (O_CREAT | O_EXCL))
      return 0;
    const pid_t pid = static_cast<pid_t>(request.pid);
    const std::string name = TextIn(pid, request.data.args[1]);
    const std::string ending = ".partial";
    // An openat relative to the current folder gives "" here and plants nothing, since `at` can
    // only be built from a folder descriptor.
    const std::string folder = PathOf(pid, request.data.args[0]);
    if (name.size() > ending.size() &&
        name.compare(name.size() - ending.size(), ending.size(), ending) == 0 && !folder.empty()) {
      const std::string at = folder + "/" + name;
      if (::link(victim.c_str(), at.c_str()) == 0)
        *planted = at;
    }
    return 0;
  };
}

// The first openat of ".." in the folder `from` finds it renamed to `to`,
// just before the call goes ahead; `to` in `*moved` once it was.
std::function<int(const seccomp_notif&)> MovingAtClimb(const std::string& from,
                                                       const std::string& to, std::string* moved) {
  // The call is held while the rename happens, so the program's descriptor stays on the moved
  // folder and ".." leads to the parent of `to`. When the rename fails, `*moved` stays empty and
  // the next climb tries again.
  return [from, to, moved](const seccomp_notif& request) {
    const pid_t pid = static_cast<pid_t>(request.pid);
    if (!moved->empty() || TextIn(pid, request.data.args[1]) != ".." ||
        PathOf(pid, request.data.args[0]) != from)
      return 0;
    if (::rename(from.c_str(), to.c_str()) == 0)
      *moved = to;
    return 0;
  };
}

// In the child, before the program starts: every condition of `options`,
// the limits first and the filters last, as a filter would refuse the
// calls that set the rest. `refused` holds the numbers of
// options.refusedCalls, `supervision` the socket the supervisor waits on
// (-1: none), `report` where a condition that cannot be had is said.
void Arrange(const RunOptions& options, const std::vector<long>& refused, int supervision,
             int report) {
  // The option is in MiB and the limit in bytes: 64 becomes 67108864.
  if (options.addressSpaceMib > 0)
    SetLimit(RLIMIT_AS, static_cast<rlim_t>(options.addressSpaceMib) << 20);
  if (options.fileSizeLimit > 0)
    SetLimit(RLIMIT_FSIZE, static_cast<rlim_t>(options.fileSizeLimit));
  if (options.deadlineSeconds > 0)
    alarm(options.deadlineSeconds);  // kept across exec: SIGALRM ends the program
  // This changes both numbers. The later steps have to use the new `report` and `supervision`, as
  // the old descriptors are closed.
  if (options.limitDescriptors &&
      !LimitDescriptors(options.descriptorLimit, options.leakedDescriptors, &report, &supervision))
    NotArranged(report);
  if (options.inChild != nullptr)
    options.inChild();
  if (options.withoutProc && !HideProc())
    NotArranged(report);
  if (!refused.empty() && !FailCalls(refused, ENOSYS))
    NotArranged(report);
  if (options.refuseOpenat2 && !FailCalls({SYS_openat2}, EPERM))
    NotArranged(report);
  if ((options.cloneError != 0 || options.kernelCopyError != 0) &&
      !FailCopyCalls(options.cloneError, options.kernelCopyError))
    NotArranged(report);
  // Both calls are supervised, since a program can copy a file through copy_file_range without a
  // single read.
  if (!options.failReadsOf.empty() && !SuperviseCalls(SYS_read, SYS_copy_file_range, supervision))
    NotArranged(report);
  if ((!options.plantAtTemporary.empty() || !options.moveAtClimbFrom.empty()) &&
      !SuperviseCalls(SYS_openat, -1, supervision))
    NotArranged(report);
}

// Connects the child's standard output as `output` says, to `pipeEnd` where
// the test reads it.
void Connect(Output output, int pipeEnd, const std::string& tryAgainFile) {
  // Only the last branch joins the program's standard output to the test's pipe. In the others the
  // run's output stays empty, and the exit code is what there is to see.
  if (output == Output::kClosed) {
    close(1);
  } else if (output == Output::kFullDevice) {
    // Every write to this device fails with ENOSPC, as on a full disk.
    const int full = open("/dev/full", O_WRONLY);
    dup2(full, 1);
    close(full);
  } else if (output == Output::kTryAgainFile) {
    const int again = open(tryAgainFile.c_str(), O_WRONLY);
    if (again < 0)
      _exit(126);
    dup2(again, 1);
    close(again);
  } else if (output == Output::kReaderGoneAtOnce) {
    // A pipe of the child's own whose read end nobody holds: the reader
    // is gone before the first line.
    int gone[2];
    if (pipe(gone) != 0)
      _exit(126);
    close(gone[0]);
    dup2(gone[1], 1);
    close(gone[1]);
  } else {
    dup2(pipeEnd, 1);
  }
}

// Starts the program as `options` says and reads its output; a kill time
// above 0 kills it when it has not ended by then. `tryAgainFile` is the
// file kTryAgainFile connects to.
Run Start(const std::string& arguments, const RunOptions& options,
          const std::string& tryAgainFile) {
  const char* program = std::getenv("VELMORA_MAINT");
  if (program == nullptr)
    program = VELMORA_TEST_MAINT;
  std::vector<std::string> words;
  if (options.asOtherUser) {
    // setpriv replaces itself with the program, so the process number, the signals and the exit
    // code are still the program's own.
    words = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"};
  }
  words.push_back(program);
  for (const std::string& argument : SplitAtBlanks(arguments)) {
    words.push_back(argument);
  }
  std::vector<char*> argv;
  // The pointers lead into the strings in `words`, which must not grow or change between here and
  // execv.
  for (std::string& word : words) {
    argv.push_back(&word[0]);
  }
  argv.push_back(nullptr);
  int pipeFds[2];
  int reportFds[2];
  // The report pipe closes by itself when execv succeeds. The parent then reads end of file, while
  // a byte in it means that a condition could not be had.
  if (pipe(pipeFds) != 0 || pipe2(reportFds, O_CLOEXEC) != 0)
    Fail("pipe");
  if (options.output == Output::kLateReader) {
    // A small pipe that does not block: the program soon fills it and gets EAGAIN until the parent
    // starts to read, 300 ms after the fork. The flag belongs to the write end alone, so the
    // parent's reads still wait.
    fcntl(pipeFds[1], F_SETPIPE_SZ, 4096);
    if (fcntl(pipeFds[1], F_SETFL, fcntl(pipeFds[1], F_GETFL) | O_NONBLOCK) != 0)
      Fail("O_NONBLOCK");
  }
  const std::vector<long> refused = RefusedCalls(options.refusedCalls);
  // A supervisor of the child's calls, where a condition needs one.
  int sockets[2] = {-1, -1};
  std::atomic<bool> finished(false);
  Run run = {0, "", true, ""};
  // Stays empty when no condition needs a supervisor, and then neither the sockets nor the thread
  // are made.
  std::function<int(const seccomp_notif&)> answer;
  if (!options.failReadsOf.empty())
    answer = FailingReads(options.failReadsOf, options.failReadsFrom, options.failReadsOnce);
  if (!options.plantAtTemporary.empty()) {
    if (answer)
      throw std::logic_error("one supervisor a run: failing reads or planting, not both");
    answer = PlantingAtTemporary(options.plantAtTemporary, &run.planted);
  }
  if (!options.moveAtClimbFrom.empty()) {
    if (answer)
      throw std::logic_error("one supervisor a run: one of failing, planting or moving");
    answer = MovingAtClimb(options.moveAtClimbFrom, options.moveAtClimbTo, &run.planted);
  }
  if (answer && socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets) != 0)
    Fail("socketpair");
  std::thread supervisor;
  if (answer)
    supervisor = std::thread(Supervise, sockets[0], answer, &finished);
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child < 0)
    Fail("fork");
  if (child == 0) {
    Connect(options.output, pipeFds[1], tryAgainFile);
    // Closed once Connect has made its duplicate, so descriptor 1 is the child's only hold on the
    // pipe and the parent sees the end when the program lets go of it.
    close(pipeFds[0]);
    close(pipeFds[1]);
    close(reportFds[0]);
    Arrange(options, refused, sockets[1], reportFds[1]);
    execv(argv[0], argv.data());
    // Reached only when execv failed, for instance because the program is not there.
    _exit(127);
  }
  // The parent's own write ends have to go, or its reads from these pipes would never come to an
  // end.
  close(pipeFds[1]);
  close(reportFds[1]);
  if (options.output == Output::kLateReader) {
    usleep(300000);
  }
  long long microseconds = options.killAfterMicroseconds;
  if (microseconds == 0 && options.output == Output::kTryAgainFile)
    microseconds = 20000000;  // a write that spins on EAGAIN would never end
  long long deadline = microseconds > 0 ? Now() + microseconds : 0;
  char block[4096];
  ssize_t got;
  for (;;) {
    if (deadline != 0) {
      const long long left = deadline - Now();
      pollfd readable = {pipeFds[0], POLLIN, 0};
      // Splits the microseconds left into seconds and nanoseconds: 1500000 gives 1 and 500000000.
      const timespec wait = {static_cast<time_t>(left > 0 ? left / 1000000 : 0),
                             static_cast<long>(left > 0 ? left % 1000000 * 1000 : 0)};
      if (left <= 0 || ppoll(&readable, 1, &wait, nullptr) == 0) {
        kill(child, SIGKILL);  // the pipe closes as it dies
        deadline = 0;
      }
    }
    got = read(pipeFds[0], block, sizeof block);
    if (got == 0)
      break;
    if (got < 0 && errno == EINTR)
      continue;
    if (got < 0)
      break;
    run.output.append(block, static_cast<size_t>(got));
    // Stops after the first full line. The close below then makes the program's next write fail as
    // it does when a reader such as `head` has left.
    if (options.output == Output::kReaderGone && run.output.find('\n') != std::string::npos) {
      break;
    }
  }
  // Comes before waitpid: a program blocked on a full pipe would otherwise wait for a reader while
  // the parent waits for it to end.
  close(pipeFds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  char said;
  // A child that exits with 126 or 127 sends no byte either, so it counts as arranged and shows up
  // in the exit code alone.
  run.arranged = read(reportFds[0], &said, 1) != 1;
  close(reportFds[0]);
  if (answer) {
    close(sockets[1]);  // ends the wait of a supervisor whose child never got that far
    finished = true;
    supervisor.join();
    close(sockets[0]);
  }
  // A program ended by a signal gives 128 plus its number, as in a shell: 141 for SIGPIPE, 142 for
  // the SIGALRM of the deadline.
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  if (!run.arranged)
    run.planted.clear();
  return run;
}

}  // namespace

// Options that have no meaning for a POSIX program throw, while a condition that this machine
// cannot provide comes back as a Run whose `arranged` is false, with kNotArrangedExitCode.
Run RunProgram(const std::string& arguments, const RunOptions& options) {
  if (options.codePage != 0 || options.wideTail) {
    throw std::runtime_error("a POSIX program is started with an argument vector");
  }
  if (options.withoutProc && std::getenv("ASAN_OPTIONS") != nullptr) {
    // AddressSanitizer's runtime stops the program at its exit without /proc.
    return {kNotArrangedExitCode, "", false, ""};
  }
  if (options.output != Output::kTryAgainFile)
    return Start(arguments, options, "");
  const std::string folder = TryAgainFolder();
  mkdir(folder.c_str(), 0755);
  const pid_t server = MountFuse(VELMORA_TEST_AGAIN_FS, {folder}, folder);
  if (server < 0)
    return {kNotArrangedExitCode, "", false, ""};
  const Run run = Start(arguments, options, folder + "/out");
  // The order matters: the server ends only after the unmount, and the folder can be removed only
  // when nothing is mounted on it.
  umount2(folder.c_str(), MNT_DETACH);
  waitpid(server, nullptr, 0);
  rmdir(folder.c_str());
  return run;
}

// Without MS_REC, file systems mounted below `source` are not carried along and show up as the
// bare folders beneath them.
bool BindMount(const std::string& source, const std::string& folder) {
  return mount(source.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) == 0;
}

// Detaches the mount even while files on it are open. The result is dropped, so a call for a
// folder with nothing mounted does nothing.
void UnmountVolume(const std::string& folder) {
  umount2(folder.c_str(), MNT_DETACH);
}

// Builds a file system in a file and mounts it through a loop device, which takes root, the mkfs
// tool for `kind` and loop support; without them the result is false.
bool MountImage(const std::string& kind, const std::string& image, const std::string& folder) {
  // The least each kind's tools accept, in MiB; the image is sparse.
  const int mib = kind == "xfs" ? 320 : kind == "btrfs" ? 128 : 64;
  const std::string tool = "/usr/sbin/mkfs." + kind;
  if (geteuid() != 0 || access(tool.c_str(), X_OK) != 0 || access("/dev/loop-control", F_OK) != 0)
    return false;
  // The force option is spelled -F for ext4 and -f for the other kinds. With && a failed step ends
  // the chain, so a half-made image is not mounted.
  const std::string command = "truncate -s " + std::to_string(mib) + "M '" + image + "' && " +
                              tool + (kind == "ext4" ? " -q -F '" : " -q -f '") + image +
                              "' >/dev/null 2>&1 && mount -o loop '" + image + "' '" + folder +
                              "' 2>/dev/null";
  return system(command.c_str()) == 0;
}

// Leaves exactly `bytes` available to ordinary users. With blocks of 4096, 1048576 free and 8192
// asked for, the filler takes 1040384 bytes, or 254 blocks. A file takes up whole blocks, so a
// difference that is no multiple of the block size is refused at the start.
bool FillVolume(const std::string& folder, size_t bytes) {
  struct statvfs volume;
  if (statvfs(folder.c_str(), &volume) != 0)
    return false;
  const size_t free = static_cast<size_t>(volume.f_bavail) * volume.f_frsize;
  if (free < bytes || (free - bytes) % volume.f_frsize != 0)
    return false;
  if (free > bytes && !TryWriteFile(folder + "/filler", std::string(free - bytes, 'f')))
    return false;
  // Measured again, because the file system may have spent blocks of its own on the filler's
  // bookkeeping.
  return statvfs(folder.c_str(), &volume) == 0 &&
         static_cast<size_t>(volume.f_bavail) * volume.f_frsize == bytes;
}

Run RunWithCommandLine(const std::string&) {
  throw std::runtime_error("a POSIX program gets no command line of its own");
}

bool CanSetCommandLine() {
  return false;
}

void ClearRegistry() {
  // The stand-in trusts a hive only where no group or other user may write;
  // what the tests lay in it is made so whatever umask the suite began with.
  umask(022);
  // Runs after the umask is set, since the modes of the new folders depend on it.
  RemoveAll(HiveFolder());
  MakeFolder(HiveFolder());
  // Set in the test process itself, so each program started later inherits it through execv.
  setenv("VELMORA_REGISTRY", HiveFolder().c_str(), 1);
}

// A value is a file whose first line is the type and whose remaining bytes are the data as given.
// Type 1 writes "REG_SZ", while a type outside 1 to 4, such as 7, is written as its number.
void WriteRecordValue(std::uint32_t type, const std::string& data) {
  static const char* const kNames[] = {"", "REG_SZ", "REG_EXPAND_SZ", "REG_BINARY", "REG_DWORD"};
  MakeFolder(HiveKey(kRecordKey));
  const std::string typeLine = type >= 1 && type <= 4 ? kNames[type] : std::to_string(type);
  WriteFile(HiveKey(kRecordKey) + "/installed_to", typeLine + "\n" + data);
}

void WriteInstallFolder(const std::string& folder) {
  // The NUL is part of the stored data. It is added as a counted string because a plain "\0"
  // literal would be taken as empty.
  WriteRecordValue(1, folder + std::string(1, '\0'));
}

void WriteInstallFolderUtf8(const std::string& folder) {
  WriteInstallFolder(folder);
}

void CreateRecordKey() {
  MakeFolder(HiveKey(kRecordKey));
}

bool RecordKeyExists() {
  return Exists(HiveKey(kRecordKey));
}

void WriteUninstallEntry() {
  MakeFolder(HiveKey(kUninstallKey));
  WriteFile(HiveKey(kUninstallKey) + "/DisplayName", std::string("REG_SZ\nVelmora") + '\0');
}

bool UninstallEntryExists() {
  return Exists(HiveKey(kUninstallKey));
}

// Mounts 1 MiB in place, so the volume's root is `folder` itself. "" means that the mount was
// refused.
std::string MakeVolume(const std::string& folder) {
  return MountSmallVolume(folder, 1024) ? folder : "";
}

void RemoveVolume(const std::string& folder) {
  UnmountVolume(folder);
}

// Reports failure by its result where WriteFile throws, which suits writes that are expected to
// fail. A short write, as on a volume that fills up, counts as a failure but leaves behind what
// was written.
bool TryWriteFile(const std::string& path, const std::string& content) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0)
    return false;
  const bool written =
      write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size());
  close(fd);
  return written;
}

bool MakeRawLink(const std::string& link, const std::string& target) {
  return symlink(target.c_str(), link.c_str()) == 0;
}

bool MakeFolderRaw(const std::string& path) {
  MakeFolder(path);
  return Exists(path);
}

// Opening a file here does not keep others from opening it, so there is no such hold to give.
bool HoldOpenExclusively(const std::string&) {
  return false;
}

bool HoldOpenAgainstReading(const std::string&) {
  return false;
}

namespace {
// Each of these descriptors carries a flock that lasts while it is open, so they are kept here
// until ReleaseHeldFiles.
std::vector<int> g_heldFiles;
}  // namespace

// The lock belongs to this one opening of the file, so another open conflicts with it even from
// the same process. O_CLOEXEC keeps a program started later from inheriting the lock, and
// O_NOFOLLOW makes a link at `path` fail.
bool HoldAsRunningCopy(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0)
    return false;
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    close(fd);
    return false;
  }
  g_heldFiles.push_back(fd);
  return true;
}

bool HoldOpenSharingDelete(const std::string&) {
  return false;
}

std::vector<pid_t> g_holders;

// The holder is a separate process that runs as user 65534 and keeps the flock until it is killed.
// It sends a byte only once the lock is held. If it gives up before that, its exit closes the pipe
// and the parent reads end of file.
bool HoldInstallLockAsAnother(const std::string& folder, bool) {
  if (geteuid() != 0)
    return false;
  int ready[2];
  if (pipe(ready) != 0)
    return false;
  const pid_t child = fork();
  if (child < 0) {
    close(ready[0]);
    close(ready[1]);
    return false;
  }
  if (child == 0) {
    // Reading is all the flock needs: the folder is not this user's.
    close(ready[0]);
    // The groups go first and the user last, as after setuid the process no longer has the right
    // to change its groups.
    const int fd = setgroups(0, nullptr) == 0 && setgid(65534) == 0 && setuid(65534) == 0
                       ? open(folder.c_str(), O_RDONLY | O_DIRECTORY)
                       : -1;
    if (fd < 0 || access(folder.c_str(), W_OK) == 0 || flock(fd, LOCK_EX | LOCK_NB) != 0)
      _exit(1);
    if (write(ready[1], "1", 1) != 1)
      _exit(1);
    for (;;)
      pause();
  }
  // The parent's write end has to be closed, or the read below would wait forever on a child that
  // gave up.
  close(ready[1]);
  char byte = 0;
  const bool held = read(ready[0], &byte, 1) == 1;
  close(ready[0]);
  if (!held) {
    waitpid(child, nullptr, 0);
    return false;
  }
  g_holders.push_back(child);
  return true;
}

bool AbandonInstallLock(const std::string&) {
  return false;
}
// Tries to take the lock and drops it again with the close, so the answer holds for that moment
// only. A lock that this same process holds through another descriptor counts as taken, and a
// folder that cannot be opened gives false.
bool IsInstallLockFree(const std::string& folder) {
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0)
    return false;
  const bool free = flock(fd, LOCK_EX | LOCK_NB) == 0;
  close(fd);
  return free;
}

// Closing the descriptors gives up this process's locks. For the others, the wait after the kill
// makes sure that the holder is gone, and its lock with it, before this returns. Both lists are
// emptied, so a second call does nothing.
void ReleaseHeldFiles() {
  for (int fd : g_heldFiles)
    close(fd);
  g_heldFiles.clear();
  for (pid_t holder : g_holders) {
    kill(holder, SIGKILL);
    waitpid(holder, nullptr, 0);
  }
  g_holders.clear();
}

// Reports the owner of a link itself, not of its target. On failure `*uid` and `*gid` keep their
// old values.
bool Owner(const std::string& path, unsigned* uid, unsigned* gid) {
  struct stat status;
  if (lstat(path.c_str(), &status) != 0)
    return false;
  *uid = status.st_uid;
  *gid = status.st_gid;
  return true;
}

void GiveToOtherUser(const std::string& path) {
  if (system(("chown -R 65534:65534 '" + path + "'").c_str()) != 0) {
    throw std::runtime_error("chown " + path);
  }
}

bool GiveLinkToOtherUser(const std::string& link) {
  // lchown changes the link itself, where chown would go through to its target.
  return geteuid() == 0 && lchown(link.c_str(), 65534, 65534) == 0;
}

// A file already standing at `to` is replaced without notice.
bool RenameExactly(const std::string& from, const std::string& to) {
  return rename(from.c_str(), to.c_str()) == 0;
}

bool ReportsTrailingDotsInPaths() {
  return true;
}

bool ReadsLinkOwners() {
  return true;
}

std::string ShortPath(const std::string&) {
  return "";
}

size_t LongestCommandLine() {
  return 1u << 20;
}

// Works from one folder descriptor to the next, so each call sees a single name and the whole path
// may grow past what a path can name: 300 levels of a 20-letter name make 6300 characters. Every
// level gets a file. A failure leaves the levels made so far in place, and `levels` of 0 gives
// false.
bool MakeDeepChain(const std::string& folder, const std::string& name, int levels) {
  int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  for (int level = 0; fd >= 0 && level < levels; ++level) {
    if (mkdirat(fd, name.c_str(), 0755) != 0)
      break;
    const int child = openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // Only the newest folder stays open, so the depth does not run into the descriptor limit.
    close(fd);
    fd = child;
    const int file = fd >= 0 ? openat(fd, "f.txt", O_WRONLY | O_CREAT | O_CLOEXEC, 0644) : -1;
    if (file < 0)
      break;
    close(file);
    if (level == levels - 1) {
      close(fd);
      return true;
    }
  }
  if (fd >= 0)
    close(fd);
  return false;
}

bool KeepsTrailingDots() {
  return true;
}

bool ListsBrokenLinks() {
  return true;
}

bool DeletesFileLinksAsLinks() {
  return true;
}

// The Linux limit for a path handed to one call, with the terminating NUL counted, so 4095
// characters are the longest.
size_t PathLimit() {
  return 4096;
}

bool ListsLinksAsFolders() {
  return false;
}

// Unlike MakeFolder, this makes a single level and gives false when the name is already taken.
bool MakeFolderUtf8(const std::string& path) {
  return mkdir(path.c_str(), 0755) == 0;
}

bool WriteFileUtf8(const std::string& path, const std::string& content) {
  return TryWriteFile(path, content);
}

// Looks at the entry itself, so a link counts even when its target is missing.
bool HoldsUtf8(const std::string& folder, const std::string& name) {
  struct stat status;
  return fstatat(AT_FDCWD, (folder + "/" + name).c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0;
}

std::string VolumeRoot() {
  return "/";
}

}  // namespace support
