// The POSIX stand-ins: the errno table, and the Windows rules they keep.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fcntl.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <algorithm>
#include <map>
#include <string>

#include "platform/platform.h"
#include "files/files.h"
#include "platform/posix/error_codes.h"
#include "platform/posix/test_hooks.h"
#include "report/report.h"
#include "support/lines.h"
#include "support/posix/remove_all.h"
#include "support/support.h"

namespace {

// Every code the table gives, with the text its reports show.
TEST(ErrnoTable, MapsEachErrnoToItsWindowsCodeAndText) {
  struct {
    int err;
    // ENOENT alone cannot tell a missing name from a missing folder above it, so the caller passes
    // the answer in: false gives 2, true gives 3.
    bool parentMissing;
    // Several errno values share a code, such as EACCES and EPERM for 5, so the mapping cannot be
    // run backwards. ENOTEMPTY and EEXIST both give 145 because POSIX lets rmdir answer either for
    // a folder that is not empty.
    DWORD code;
    const char* text;
  } cases[] = {
      {ENOENT, false, 2, "The system cannot find the file specified."},
      {ENOENT, true, 3, "The system cannot find the path specified."},
      {ENOTDIR, false, 3, "The system cannot find the path specified."},
      {EACCES, false, 5, "Access is denied."},
      {EPERM, false, 5, "Access is denied."},
      {ENOTEMPTY, false, 145, "The directory is not empty."},
      {EEXIST, false, 145, "The directory is not empty."},
      {EBUSY, false, 170, "The requested resource is in use."},
      {EROFS, false, 19, "The media is write protected."},
      {ENOSPC, false, 112, "There is not enough space on the disk."},
      {ENAMETOOLONG, false, 206, "The filename or extension is too long."},
      {ELOOP, false, 1921, "The name of the file cannot be resolved by the system."},
      {EMFILE, false, 4, "The system cannot open the file."},
      {EIO, false, 31, "A device attached to the system is not functioning."},
      {EINVAL, false, 31, "A device attached to the system is not functioning."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ErrorFromErrno(c.err, c.parentMissing), c.code) << "errno " << c.err;
    EXPECT_EQ(DescribeError(c.code), c.text) << c.code;
  }
  // Not from errno: RemoveDirectoryA's answer for a file.
  EXPECT_EQ(DescribeError(267), "The directory name is invalid.");
}

// Gives each test a scratch folder of its own, with Path() naming entries inside it, so fixed
// names such as "install" can be reused from test to test.
class StandIn : public ::testing::Test {
 protected:
  void SetUp() override { root_ = support::ScratchFolder(); }
  std::string Path(const std::string& name) const { return support::Join(root_, name); }
  std::string root_;
};

TEST_F(StandIn, DeleteFileKeepsTheReadOnlyMarkAndRefusesFolders) {
  support::WriteFile(Path("locked"), "x");
  support::SetReadOnly(Path("locked"), true);
  EXPECT_FALSE(DeleteFileA(Path("locked").c_str()));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_TRUE(support::Exists(Path("locked")));

  support::MakeFolder(Path("folder"));
  EXPECT_FALSE(DeleteFileA(Path("folder").c_str()));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);

  EXPECT_FALSE(DeleteFileA(Path("absent").c_str()));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  // The kernel answers ENOENT here as it does for the plain missing file above; the missing parent
  // is what turns code 2 into 3.
  EXPECT_FALSE(DeleteFileA(Path("absent/file").c_str()));
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
}

TEST_F(StandIn, RemoveDirectoryTellsWhatStoodInTheWay) {
  support::MakeFolder(Path("full"));
  support::WriteFile(Path("full/f"), "x");
  EXPECT_FALSE(RemoveDirectoryA(Path("full").c_str()));
  EXPECT_EQ(GetLastError(), ERROR_DIR_NOT_EMPTY);

  support::WriteFile(Path("plain"), "x");
  // rmdir on a file sets ENOTDIR, which the errno table turns into 3, so this answer has to be
  // chosen apart from the table.
  EXPECT_FALSE(RemoveDirectoryA(Path("plain").c_str()));
  EXPECT_EQ(GetLastError(), ERROR_DIRECTORY);

  EXPECT_FALSE(RemoveDirectoryA(Path("absent").c_str()));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST_F(StandIn, RemoveDirectoryRemovesALinkAndNotItsTarget) {
  support::MakeFolder(Path("target"));
  support::WriteFile(Path("target/keep"), "x");
  ASSERT_TRUE(support::MakeFolderLink(Path("link"), Path("target")));
  // rmdir refuses a symbolic link with ENOTDIR, so the link has to be recognised and taken away as
  // a link.
  EXPECT_TRUE(RemoveDirectoryA(Path("link").c_str()));
  EXPECT_FALSE(support::Exists(Path("link")));
  EXPECT_EQ(support::ReadFile(Path("target/keep")), "x");
}

TEST_F(StandIn, EnumerationShowsLinksAsReparsePointsAndListsDotEntries) {
  support::MakeFolder(Path("dir"));
  support::WriteFile(Path("file"), "x");
  ASSERT_TRUE(support::MakeFolderLink(Path("dirlink"), Path("dir")));
  ASSERT_EQ(symlink(Path("file").c_str(), Path("filelink").c_str()), 0);
  std::map<std::string, DWORD> seen;
  WIN32_FIND_DATAA entry;
  // None of the four names made above holds a dot, so "*.*" must match every name, as on Windows,
  // and not as a literal pattern.
  HANDLE find = FindFirstFileA((root_ + "/*.*").c_str(), &entry);
  ASSERT_NE(find, INVALID_HANDLE_VALUE);
  do {
    seen[entry.cFileName] = entry.dwFileAttributes;
  } while (FindNextFileA(find, &entry));
  // Checked before FindClose, since a later call may replace the last error. This code tells a
  // finished listing from one that broke off.
  EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES);
  EXPECT_TRUE(FindClose(find));
  const DWORD kFolderLink = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT;
  EXPECT_EQ(seen.size(), 6u);
  EXPECT_EQ(seen["."], FILE_ATTRIBUTE_DIRECTORY);
  EXPECT_EQ(seen[".."], FILE_ATTRIBUTE_DIRECTORY);
  EXPECT_EQ(seen["dir"], FILE_ATTRIBUTE_DIRECTORY);
  EXPECT_EQ(seen["dirlink"], kFolderLink);
  // A link to a file lacks the directory bit that "dirlink" carries, so a caller can tell the two
  // kinds of link apart without following them.
  EXPECT_EQ(seen["filelink"], FILE_ATTRIBUTE_REPARSE_POINT);
  EXPECT_EQ(seen["file"] & FILE_ATTRIBUTE_DIRECTORY, 0u);
}

TEST_F(StandIn, APathBeyondTheSystemLimitFailsAndIsNeverCut) {
  std::string longPath = root_;
  // Each round adds 201 characters, so the path ends between 5000 and 5200, past Linux's limit of
  // 4096. Names of 200 stay under the usual 255, so the whole path is too long and no single name
  // is.
  while (longPath.size() < 5000) {
    longPath += "/" + std::string(200, 'd');
  }
  // A path cut to fit would name some other, shorter entry, and the call would act on that one.
  // The folders do not exist, yet the length must be reported and not a missing path.
  EXPECT_FALSE(DeleteFileA(longPath.c_str()));
  EXPECT_EQ(GetLastError(), ERROR_FILENAME_EXCED_RANGE);
  EXPECT_FALSE(RemoveDirectoryA(longPath.c_str()));
  EXPECT_EQ(GetLastError(), ERROR_FILENAME_EXCED_RANGE);
  WIN32_FIND_DATAA entry;
  EXPECT_EQ(FindFirstFileA((longPath + "/*.*").c_str(), &entry), INVALID_HANDLE_VALUE);
}

TEST_F(StandIn, VolumeRootsAreRecognised) {
  EXPECT_TRUE(IsVolumeRoot("/"));
  EXPECT_TRUE(IsVolumeRoot("/tmp/../"));
  // On Linux this is a mount point, so a volume root is the top of any mounted file system and not
  // just "/".
  EXPECT_TRUE(IsVolumeRoot("/proc"));
  EXPECT_FALSE(IsVolumeRoot(root_));
  ASSERT_TRUE(support::MakeFolderLink(Path("to-root"), "/"));
  // Here the link is followed to its target, unlike in the removal calls, which act on the link
  // itself.
  EXPECT_TRUE(IsVolumeRoot(Path("to-root")));
}

}  // namespace

namespace {

// SwapForLink receives only the folder, so the link's target reaches it through this variable,
// which must be set before the purge starts.
std::string g_swapTarget;

// Swaps the folder about to be entered for a link to `g_swapTarget`,
// between its listing in the parent and the descent into it.
void SwapForLink(const char* folder) {
  const std::string moved = std::string(folder) + ".moved";
  // The folder stays in the same parent under its new name, so the test can check afterwards that
  // its file was left alone. A failed ASSERT leaves only this function, and the purge goes on.
  ASSERT_EQ(rename(folder, moved.c_str()), 0);
  ASSERT_EQ(symlink(g_swapTarget.c_str(), folder), 0);
}

TEST_F(StandIn, AFolderSwappedForALinkDuringThePurgeDoesNotRedirectIt) {
  support::MakeFolder(Path("outside"));
  support::WriteFile(Path("outside/precious.txt"), "precious");
  // An absolute link, and a relative one that stays on the same file system
  // (the kernel refuses neither for a mount check, only the descent may).
  for (const std::string& target : {Path("outside"), std::string("../outside")}) {
    g_swapTarget = target;
    support::MakeFolder(Path("install/victim"));
    support::WriteFile(Path("install/victim/file.txt"), "x");
    SetBeforeDescentHookForTesting(SwapForLink);
    const std::string output = support::CaptureStdout([&] { PurgeTree(Path("install"), ""); });
    // The hook outlives the purge, so it is cleared before the checks; left in place, it would
    // also fire in later purges of this process.
    SetBeforeDescentHookForTesting(nullptr);
    EXPECT_EQ(output, "") << target;
    EXPECT_EQ(support::ReadFile(Path("outside/precious.txt")), "precious") << target;
    // The link went as a link; the folder moved aside was never reached.
    EXPECT_EQ(support::ListTree(Path("install")),
              (std::vector<std::string>{"victim.moved/", "victim.moved/file.txt"}))
        << target;
    // The next round builds the same tree again, and a leftover "victim.moved" with its file would
    // make the rename in the hook fail.
    support::RemoveAll(Path("install"));
  }
}

// Removes the folder about to be entered, with what it holds.
void DeleteBeforeDescent(const char* folder) {
  ASSERT_EQ(system(("rm -rf '" + std::string(folder) + "'").c_str()), 0);
}

TEST_F(StandIn, AFolderDeletedDuringThePurgeIsReportedMissing) {
  support::MakeFolder(Path("install/gone"));
  support::WriteFile(Path("install/gone/file.txt"), "x");
  SetBeforeDescentHookForTesting(DeleteBeforeDescent);
  const std::string output = support::CaptureStdout([&] { PurgeTree(Path("install"), ""); });
  SetBeforeDescentHookForTesting(nullptr);
  // The code is 2 and not 3 because "install" itself still stands. No line for file.txt may
  // appear, as the folder was never listed.
  EXPECT_EQ(output, support::DirectoryReport(Path("install/gone"), ERROR_FILE_NOT_FOUND) + "\n");
  EXPECT_TRUE(support::ListTree(Path("install")).empty());
}

TEST_F(StandIn, APurgeNeverEntersAnotherFileSystem) {
  support::MakeFolder(Path("install/mounted"));
  if (!support::MountSmallVolume(Path("install/mounted"), 64)) {
    GTEST_SKIP() << "cannot mount a file system here";
  }
  // The destructor unmounts on every way out of the test body. It is declared only after the mount
  // succeeded, so a skipped test unmounts nothing.
  struct Unmount {
    std::string folder;
    ~Unmount() { support::UnmountVolume(folder); }
  } unmount{Path("install/mounted")};
  // Written after mounting, so the file lies on the other volume; written earlier, it would be
  // hidden beneath the mount.
  support::WriteFile(Path("install/mounted/other-volume.txt"), "precious");
  support::WriteFile(Path("install/file.txt"), "x");
  const std::string output = support::CaptureStdout([&] { PurgeTree(Path("install"), ""); });
  EXPECT_EQ(support::ReadFile(Path("install/mounted/other-volume.txt")), "precious");
  EXPECT_FALSE(support::Exists(Path("install/file.txt")));
  std::vector<std::string> lines = support::Lines(output);
  // A folder's listing order is not fixed, so the lines are sorted, and the expected ones below
  // must stand in sorted order too.
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(lines,
            (std::vector<std::string>{support::DirectoryReport(Path("install/mounted"), ERROR_BUSY),
                                      "Deleting File: file.txt"}));
  // The purge of a file system's own root does nothing at all.
  EXPECT_EQ(support::CaptureStdout([&] { PurgeTree(Path("install/mounted"), ""); }), "");
  EXPECT_TRUE(support::Exists(Path("install/mounted/other-volume.txt")));
}

}  // namespace

namespace {

// In a child process of its own: the report stream's failed state lasts for
// the rest of that process.
int ReportAfterABrokenPipe(const std::string& file) {
  // By default, writing to a pipe without a reader kills the process; with the signal ignored, the
  // write fails with EPIPE and the code under test sees the error.
  std::signal(SIGPIPE, SIG_IGN);
  int broken[2];
  if (pipe(broken) != 0)
    return 2;
  // With the read end still open, the write would land in the pipe's buffer and succeed.
  close(broken[0]);
  dup2(broken[1], 1);
  close(broken[1]);
  ReportFailure(kFilePrefix, "lost", ERROR_ACCESS_DENIED);  // its write fails

  const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // Only the descriptor beneath stdout is replaced, so the stream keeps its state even though its
  // output could now be written.
  dup2(fd, 1);
  close(fd);
  ReportDeleting("next.txt");  // progress lines are tried anew
  ReportFailure(kFilePrefix, "dropped", ERROR_ACCESS_DENIED);
  // Output to a file is buffered, so without this the comparison could read the file before the
  // progress line got there.
  std::fflush(stdout);
  return support::ReadFile(file) == "Deleting File: next.txt\n" ? 0 : 1;
}

// The function's result becomes the child's exit status: 0 when only the progress line arrived, 1
// for any other content, 2 when no pipe could be made.
TEST(ReportStream, StaysFailedForReportsButNotForProgressLines) {
  const std::string file = support::Join(support::ScratchFolder(), "out.txt");
  EXPECT_EXIT(std::exit(ReportAfterABrokenPipe(file)), ::testing::ExitedWithCode(0), "");
}

}  // namespace
