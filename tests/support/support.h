// What the tests need of the system they run on, one file per platform.
// Paths are native: "Z:\..." under Wine, "/..." on Linux.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace support {

// A fresh, empty folder for the running test, without a closing separator.
std::string ScratchFolder();

// `a`, the platform's separator, `b`.
std::string Join(const std::string& a, const std::string& b);

void MakeFolder(const std::string& path);  // with every missing parent
void WriteFile(const std::string& path, const std::string& content);
std::string ReadFile(const std::string& path);
bool Exists(const std::string& path);
void SetReadOnly(const std::string& path, bool readOnly);

// A link at `link` to the folder `target`; false where the platform cannot
// make one (the test then says so and skips).
bool MakeFolderLink(const std::string& link, const std::string& target);

// Whether RemoveDirectoryA removes a link to a folder that holds files, as
// Windows does. Wine looks through the link and finds the folder not empty.
bool RemovesFolderLinks();

// Whether a listing shows a link to a folder as a folder (Windows: a
// junction carries the folder bit itself). A POSIX link is told by itself
// alone, and goes as a file does.
bool ListsLinksAsFolders();

// Every entry below `folder`, relative to it, sorted; folders end with the
// separator. Links are listed, not entered.
std::vector<std::string> ListTree(const std::string& folder);

// The reason a report gives for the Windows error `code`: on POSIX the
// Windows English texts, written out in the support; on Windows the system's
// own message, cut at its first line break.
std::string Reason(std::uint32_t code);

// What `work` wrote to standard output.
std::string CaptureStdout(const std::function<void()>& work);

// How a run's standard output is connected.
enum class Output {
  kCaptured,          // a pipe read to its end, into Run::output
  kLateReader,        // a pipe in non-blocking mode (POSIX: O_NONBLOCK; Windows:
                      // PIPE_NOWAIT) of one page, which the test reads only after a
                      // pause, when the program has long met it full; into Run::output
  kClosed,            // no standard output at all
  kFullDevice,        // every write fails with a full disk (POSIX: /dev/full)
  kReaderGone,        // a pipe whose reader leaves after the first line
  kReaderGoneAtOnce,  // a pipe whose reader leaves before the first line
  kTryAgainFile,      // POSIX: a FUSE file whose every write answers EAGAIN, not non-blocking
};
bool CanConnect(Output output);

// The conditions a run of the program starts in; the default is a plain
// start with the output captured. Where a condition cannot be arranged on
// this system or in this sandbox, the run says so in Run::arranged and ends
// with kNotArrangedExitCode, the program never started.
struct RunOptions {
  Output output = Output::kCaptured;
  // Above 0: the program is killed outright (SIGKILL; TerminateProcess) when
  // it has not ended within so many microseconds; its exit code is then
  // kKilledExitCode.
  long long killAfterMicroseconds = 0;
  // Above 0: a run that would block for ever fails instead, ended after so
  // many seconds (POSIX: SIGALRM, kept across exec; Windows: terminated).
  unsigned deadlineSeconds = 0;
  // POSIX: at most `descriptorLimit` open descriptors, or as many as the
  // hard limit allows when it is 0, and none open but 0 to 2 and the
  // `leakedDescriptors` a careless caller hands on (/dev/null, from 3 up).
  bool limitDescriptors = false;
  long descriptorLimit = 0;
  int leakedDescriptors = 0;
  long addressSpaceMib = 0;  // POSIX, above 0: at most so much address space
  // POSIX, above 0: files limited to so many bytes: a write beyond that ends
  // the program with SIGXFSZ, as a crash would end it half-way.
  long fileSizeLimit = 0;
  bool asOtherUser = false;  // POSIX, as root: run as an unprivileged user (nobody)
  // Linux: openat2 answered EPERM by a seccomp filter, as some container
  // runtimes and service managers answer it.
  bool refuseOpenat2 = false;
  // Linux: each system call named ("statx", "openat2", "name_to_handle_at")
  // answered ENOSYS, as a kernel without them answers; with `withoutProc`
  // the program also sees no /proc (not arranged for an AddressSanitizer
  // build, whose runtime fails at the exit there).
  std::vector<std::string> refusedCalls;
  bool withoutProc = false;
  // Linux: the file system's own copies answered by a seccomp filter: the
  // clone (ioctl FICLONE) with `cloneError`, the kernel's copy
  // (copy_file_range) with `kernelCopyError`; 0 lets that call through.
  int cloneError = 0;
  int kernelCopyError = 0;
  // Not empty: every read of the file at this path fails with an I/O error
  // once `failReadsFrom` bytes of it have been read, though it opens well
  // (Linux: a seccomp supervisor answers its read and copy_file_range calls,
  // as the kernel's copy reads too; Windows: a byte-range lock the test holds
  // from that offset on). With `failReadsOnce`, only the first such read
  // fails (Linux; on Windows every one does).
  std::string failReadsOf;
  long failReadsFrom = 0;
  bool failReadsOnce = false;
  // Linux, not empty: a hard link to this file is planted at the name of the
  // first temporary the program creates, at the moment it creates it (a
  // seccomp supervisor answers its openat calls), whatever token the name
  // carries; Run::planted names it. Windows: a plain run, nothing planted
  // (the interposer plants in-process).
  std::string plantAtTemporary;
  // Linux, both not empty: the folder `moveAtClimbFrom` is renamed to
  // `moveAtClimbTo` at the moment the program first opens ".." in it, just
  // before the call goes ahead (a seccomp supervisor answers its openat
  // calls), as another user who may rename it could; Run::planted then says
  // where it went. Windows: a plain run, nothing moved.
  std::string moveAtClimbFrom;
  std::string moveAtClimbTo;
  // Windows, not 0: the arguments split at blanks as for a plain start, in a
  // process whose system code page is this one (932, 936, 949, 950, 1252 or
  // 65001); not arranged where its locale is not installed.
  unsigned codePage = 0;
  // Windows: the arguments are the tail of a command line `"<program>"
  // <tail>`, UTF-8 text handed over in UTF-16 (CreateProcessW), as a Unicode
  // installer starts the program. With `copyIntoUtf8` not empty, a copy of
  // the exe in that folder (made, its name UTF-8 text) is started instead.
  bool wideTail = false;
  std::string copyIntoUtf8;
  // POSIX: runs in the child process before the program starts, after the
  // limits above and before the filters above are installed (a resource
  // limit, a filter of the test's own).
  void (*inChild)() = nullptr;
};

inline constexpr int kKilledExitCode = 137;
inline constexpr int kNotArrangedExitCode = 125;

struct Run {
  int exitCode;
  std::string output;    // standard output, with CR LF turned into LF
  bool arranged = true;  // false: the start conditions could not be had here
  std::string planted;   // where RunOptions::plantAtTemporary planted its link, or
                         // RunOptions::moveAtClimbFrom was moved to
};

// Starts the real program with its own path, quoted, then a blank and
// `arguments`, in the conditions `options` sets. On Linux the arguments are
// split at single blanks.
Run RunProgram(const std::string& arguments, const RunOptions& options = {});

// A second name `link` for the existing file `target`; false where not.
bool MakeHardLink(const std::string& link, const std::string& target);

// Whether `path` is a file itself: not a folder, a link, a FIFO or a device.
bool IsRegularFile(const std::string& path);

// POSIX permission bits (07777); false and 0 where files have none.
bool SetPermissions(const std::string& path, unsigned mode);
unsigned Permissions(const std::string& path);

// Linux: installs a seccomp filter in this process that fails each of the
// system calls `calls` with `error`; false where none can be installed.
bool FailCalls(const std::vector<long>& calls, int error);

// Linux: in a child process, a seccomp filter that answers openat2 with
// EPERM, as some container runtimes and service managers install; the child
// ends with status 125 where no filter can be installed.
void RefuseOpenat2();

// POSIX: runs `work` in a child process after `inChild` ran there (null: no
// setup), with the child's standard output sent nowhere, or into `*output`
// where one is given; the child's exit status, 128 and the signal when a
// signal ended it.
int RunInChild(const std::function<void()>& work, void (*inChild)(), std::string* output = nullptr);

// POSIX, in a child process: leaves it `spare` descriptors beyond those it
// has open.
void LeaveSpareDescriptors(int spare);

// Linux: mounts at `folder` an overlay file system whose lower layer is
// `lower`, its upper and work folders beside `folder`, with the mount
// options `options` added ("xino=off"); false where it cannot.
bool MountOverlay(const std::string& lower, const std::string& folder,
                  const std::string& options = "");

// Linux: mounts at the empty folder `folder` the tests' FUSE file system
// (posix/listing_fs.c), which passes every call through to `backing` and
// lists each entry with the kernel's unknown inode number, as libfuse does
// by default; without `listsTypes`, also with every entry's type unknown
// (DT_UNKNOWN), as file systems without d_type list them. False where FUSE
// cannot mount (no /dev/fuse, not root, the file system not built for want
// of libfuse3); UnmountVolume ends it. With `anotherUsersDaemon` the mount is
// the other user's (its user_id), and lets others in.
bool MountListingFileSystem(const std::string& backing, const std::string& folder,
                            bool listsTypes = true, bool anotherUsersDaemon = false);

// POSIX: a FIFO at `path`; false where none can be made.
bool MakeFifo(const std::string& path);

// Makes the current folder `folder` until the returned folder is set back.
std::string ChangeCurrentFolder(const std::string& folder);

// POSIX, as root: whether a run as an unprivileged user (nobody) can be had.
bool CanRunAsOtherUser();

// POSIX, as root: renames `from` to `to` as the user RunOptions::asOtherUser
// runs as, as a player renames entries of a folder he may write; false
// where not.
bool RenameAsOtherUser(const std::string& from, const std::string& to);

// POSIX, as root: whether the user RunOptions::asOtherUser runs as may open
// the file `path` for reading.
bool OtherUserCanRead(const std::string& path);

// Whether every folder from the root of the file system down to the scratch
// folder is root's or the running user's, with no group or other write
// unless sticky: only below such a way is a link followed. In a user
// namespace the system's own folders are nobody's.
bool ScratchWayIsTrusted();

// Linux: runs `setfacl <arguments> <path>`; false where access lists cannot
// be set (no setfacl, a file system without them).
bool SetAccessList(const std::string& path, const std::string& arguments);

// Linux: the access list of `path` as `getfacl` shows it, without its
// comment lines and with its effective rights; "" where none is read.
std::string AccessList(const std::string& path);

// POSIX, as root: mounts a file system of `kib` KiB on the existing empty
// folder `folder`, to run out of space on; false where that cannot be done.
bool MountSmallVolume(const std::string& folder, int kib);
void UnmountVolume(const std::string& folder);
// Linux, as root: a fresh file system of the kind `kind` ("ext4", "xfs",
// "btrfs") in the image file `image`, mounted through a loop device at the
// existing empty folder `folder`; false where its tools, loop devices or
// the mount cannot be had. UnmountVolume ends it.
bool MountImage(const std::string& kind, const std::string& image, const std::string& folder);
// POSIX, as root: the folder `source` mounted again at the existing folder
// `folder` (a bind mount: the same file system); false where it cannot be.
bool BindMount(const std::string& source, const std::string& folder);
// Fills the volume mounted at `folder` with a file of its own until exactly
// `bytes` remain free (whole pages); false where that cannot be arranged.
bool FillVolume(const std::string& folder, size_t bytes);

// A small volume of its own, reached at the existing empty folder `folder`
// (POSIX: a tmpfs mounted there; Wine: drive Y: mapped to it). Returns the
// text that names its root without a closing separator ("/.../vol", "Y:"),
// or "" where none can be made.
std::string MakeVolume(const std::string& folder);
void RemoveVolume(const std::string& folder);

// Writes a file whose name the system may refuse (trailing dots, control
// bytes...); false when it did.
bool TryWriteFile(const std::string& path, const std::string& content);

// A folder or a file whose path is UTF-8 text, made with that name exactly:
// on Windows through the wide calls below "\\?\", so that names ending in
// a dot or a blank and characters outside the code page are made as they
// stand. False where the system refuses the name.
bool MakeFolderUtf8(const std::string& path);
bool WriteFileUtf8(const std::string& path, const std::string& content);

// Whether `folder` holds an entry whose name is the UTF-8 text `name`.
bool HoldsUtf8(const std::string& folder, const std::string& name);

// A link at `link` whose target text is `target`, made as it stands: it may
// point nowhere, or at itself through another link.
bool MakeRawLink(const std::string& link, const std::string& target);

// Makes the folder `path` (and those above it) even where another folder's
// name differs from it only in case: Wine's own calls would take that one
// for it, so Wine makes it on the Unix side.
bool MakeFolderRaw(const std::string& path);

// Whether DeleteFileA on a link to a file removes the link, as on Windows.
// Wine 8 deletes the file the link points to instead.
bool DeletesFileLinksAsLinks();

// Whether a name keeps its trailing dots ("..."); Windows drops them.
bool KeepsTrailingDots();

// Whether the system reports a handle's path with a name's trailing dots and
// blanks as they are. Wine drops them, even in the middle of a path.
bool ReportsTrailingDotsInPaths();

// Whether a listing shows links that lead nowhere (Wine hides them).
bool ListsBrokenLinks();

// Windows: opens `path` without sharing until ReleaseHeldFiles; false where
// files cannot be held so.
bool HoldOpenExclusively(const std::string& path);
// Windows: opens `path` so that nobody else may read it, though anyone may
// write or delete it, until ReleaseHeldFiles; false where not.
bool HoldOpenAgainstReading(const std::string& path);
// Holds `path` (a file, or on POSIX also a folder) as a running copy of the
// program holds its temporary or its install folder: POSIX, an exclusive
// flock; Windows, open without sharing (files only). Until ReleaseHeldFiles;
// false where not.
bool HoldAsRunningCopy(const std::string& path);
// Windows: opens `path` for reading, sharing reading and deletion only, as a
// scanner or the running game holds an exe; false where not.
bool HoldOpenSharingDelete(const std::string& path);
void ReleaseHeldFiles();
// Holds the install folder `folder`'s lock as someone who is no run of the
// program, until ReleaseHeldFiles; false where not. POSIX, as root: a
// process of another user (nobody) who may only read the folder holds an
// exclusive flock on it. Windows: this process makes the lock's mutex
// first, under the name the program works out from the folder, and owns it;
// `shut` gives it an access list that lets nobody else open it (a squatter),
// else one that lets everyone in.
bool HoldInstallLockAsAnother(const std::string& folder, bool shut);
// POSIX: whether the install folder `folder`'s lock could be taken at this
// moment (it is let go at once); false where it is held, or cannot be told.
bool IsInstallLockFree(const std::string& folder);
// Windows: makes the lock's mutex of `folder` in a thread that ends owning
// it, so that the next to wait on it finds it abandoned; kept until
// ReleaseHeldFiles. False where not.
bool AbandonInstallLock(const std::string& folder);

// POSIX: the owner and group of `path`; false where files have none.
bool Owner(const std::string& path, unsigned* uid, unsigned* gid);

// POSIX: hands the tree at `path` to the user RunOptions::asOtherUser runs as.
void GiveToOtherUser(const std::string& path);

// As root: hands the link `link` itself, not what it points to, to another
// user (nobody), as chown -h does; under Wine through its Unix side. False
// where that cannot be done.
bool GiveLinkToOtherUser(const std::string& link);

// Whether the program can tell a link's own owner. Wine gives a Unix link's
// target's owner for the link, so under Wine no link on the way is followed.
bool ReadsLinkOwners();

// Renames `from` to `to` with the names exactly as given, where Wine's own
// calls would find a case twin of `to` instead (under Wine by its Unix
// side); false where not.
bool RenameExactly(const std::string& from, const std::string& to);

// Windows: the UTF-8 path `path` in its short (8.3) form, as
// GetShortPathNameW gives it; "" where the system gives none.
std::string ShortPath(const std::string& path);

// A chain of `levels` folders named `name` below `folder`, each holding a
// file "f.txt", made whatever the platform's path limit; false where not.
bool MakeDeepChain(const std::string& folder, const std::string& name, int levels);

// The longest path the platform's calls take (MAX_PATH, PATH_MAX).
size_t PathLimit();

// The longest command line tail the tests can hand the program.
size_t LongestCommandLine();

// The root folder of the volume the tests run on ("/" or "C:\\").
std::string VolumeRoot();

#ifdef _WIN32
// SetReadOnly for a file whose path is UTF-8 text, as MakeFolderUtf8 names it.
void SetReadOnlyUtf8(const std::string& path);
#endif

// Windows only: starts the program with exactly this command line.
Run RunWithCommandLine(const std::string& commandLine);
bool CanSetCommandLine();

// The install record and the uninstall entry, in the registry the program
// reads (the 32-bit view on Windows; a scratch hive on Linux).
void ClearRegistry();
void CreateRecordKey();  // the key alone, without its value
void WriteRecordValue(std::uint32_t type, const std::string& data);
void WriteInstallFolder(const std::string& folder);  // REG_SZ with its NUL
bool RecordKeyExists();
// The install record as a Unicode installer writes it: on Windows the UTF-8
// text `folder` as UTF-16 (the three-byte form of a surrogate, as WTF-8
// writes it, as that unit alone), stored with RegSetValueExW with its NUL;
// on POSIX the bytes as they stand.
void WriteInstallFolderUtf8(const std::string& folder);
void WriteUninstallEntry();
bool UninstallEntryExists();

}  // namespace support
