// The POSIX layer on real trees: the Windows codes and rules it keeps.
#include <gtest/gtest.h>

#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <fcntl.h>

#include <cerrno>
#include <cstddef>
#include <csignal>
#include <cstdlib>
#include <algorithm>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/copies.h"
#include "files/files.h"
#include "files/install_folder.h"
#include "folder_state.h"
#include "platform/lock.h"
#include "platform/posix/error_codes.h"
#include "platform/way.h"
#include "report/report.h"
#include "support/lines.h"
#include "support/posix/remove_all.h"
#include "support/support.h"

namespace {

class PosixLayer : public ::testing::Test {
 protected:
  void SetUp() override { root_ = support::ScratchFolder(); }
  std::string Path(const std::string& name) const { return support::Join(root_, name); }
  std::string root_;
};

// The folder at `path`, opened as a run opens its install folder.
class OpenedFolder {
 public:
  explicit OpenedFolder(const std::string& path) : folder_(OpenInstallFolder(path)) {}
  bool opened() const { return folder_.has_value(); }
  Folder self() const { return folder_ ? folder_->self.Get() : nullptr; }
  const InstallFolder& folder() const { return *folder_; }

 private:
  std::optional<InstallFolder> folder_;
};

// A copy's temporary, made and put in place by the copy steps themselves,
// with the install folder's lock out of the way: what a second run of the
// same token, or anyone who may write the folder, does at its name never
// makes the copy write through another file, rename another file into
// place or delete one.
TEST_F(PosixLayer, ATemporaryStaysTheRunsOwnUntilItIsRenamed) {
  const std::string outside = Path("outside");
  const std::string folder = Path("install");
  support::MakeFolder(outside);
  support::MakeFolder(folder);
  const std::string victim = support::Join(outside, "victim");
  const auto in = [&](const std::string& name) { return support::Join(folder, name); };
  support::WriteFile(in("Velmora.exe"), "new");
  support::WriteFile(in("Velmora.old"), "old");
  support::WriteFile(in("other"), "other");
  const NativeName temporary = "Velmora.0000000000000001.partial";
  OpenedFolder opened(folder + "/");
  const Folder self = opened.self();
  ASSERT_TRUE(IsOpen(self));
  OwnedFile source;
  ASSERT_EQ(OpenSourceAt(self, "Velmora.exe", &source), ERROR_SUCCESS);

  // A hard link planted at the name: not opened, so nothing written through.
  support::WriteFile(victim, "victim");
  ASSERT_TRUE(support::MakeHardLink(in(temporary), victim));
  OwnedFile file;
  EXPECT_EQ(CreateTemporaryAt(self, temporary, source, &file), ERROR_FILE_EXISTS);
  EXPECT_FALSE(file.IsOpen());
  ASSERT_EQ(std::remove(in(temporary).c_str()), 0);

  // Made: a second run meets it as a live run's, and leaves it.
  ASSERT_EQ(CreateTemporaryAt(self, temporary, source, &file), ERROR_SUCCESS);
  EXPECT_EQ(RemoveLeftoverAt(self, temporary, 0), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  ASSERT_TRUE(support::Exists(in(temporary)));

  // Another file of the same file system moved to its name: not renamed
  // into place, and not deleted by the discard.
  ASSERT_EQ(WriteBlock(file, "copy", 4), ERROR_SUCCESS);
  ASSERT_EQ(std::rename(in("other").c_str(), in(temporary).c_str()), 0);
  EXPECT_EQ(ReplaceWithTemporary(self, file, temporary, "Velmora.old"),
            static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(support::ReadFile(in("Velmora.old")), "old");
  EXPECT_EQ(support::ReadFile(in(temporary)), "other");
  OwnedFile second;
  const NativeName another = "Velmora.0000000000000002.partial";
  ASSERT_EQ(CreateTemporaryAt(self, another, source, &second), ERROR_SUCCESS);
  ASSERT_EQ(std::rename(in(temporary).c_str(), in(another).c_str()), 0);
  DiscardTemporary(self, std::move(second), another);
  EXPECT_EQ(support::ReadFile(in(another)), "other");
  EXPECT_EQ(support::ReadFile(victim), "victim");
}

// The run's chain of open folders under a descriptor limit: the outermost
// give their descriptors back first, never the folder about to be used; the
// one that carries the lock keeps it; and each comes back through ".." only
// as the very folder it was: where the install folder was moved elsewhere
// while its parent was parked, the parent is lost, not found in the folder
// the move put it in.
TEST_F(PosixLayer, AParkedFolderComesBackOnlyAsTheFolderItWas) {
  for (const bool moved : {false, true}) {
    const std::string base = Path(moved ? "moved" : "stayed");
    const std::string install = support::Join(support::Join(base, "parent"), "install");
    support::MakeFolder(support::Join(install, "sub"));
    support::MakeFolder(support::Join(base, "elsewhere"));
    OpenedFolder opened(install + "/");
    ASSERT_TRUE(IsOpen(opened.self()));
    const Folder parent = opened.folder().parent.Get();
    struct stat before;
    ASSERT_EQ(fstat(FolderDescriptor(parent), &before), 0);
    InstallLock lock;
    ASSERT_EQ(LockInstallFolder(opened.self(), &lock), ERROR_SUCCESS);
    OwnedFolder sub;
    ASSERT_EQ(OpenSubfolder(opened.self(), "sub", 0, &sub), ERROR_SUCCESS);

    EXPECT_TRUE(ParkOutermost(sub.Get())) << "the parent";
    EXPECT_LT(parent->fd, 0);
    EXPECT_GE(opened.self()->fd, 0) << "parked from the outermost in";
    EXPECT_TRUE(ParkOutermost(sub.Get())) << "the install folder";
    EXPECT_LT(opened.self()->fd, 0);
    EXPECT_FALSE(ParkOutermost(sub.Get())) << "the folder in use gives nothing back";
    EXPECT_GE(sub.Get()->fd, 0);
    EXPECT_FALSE(support::IsInstallLockFree(install)) << "the lock went with a descriptor";

    const std::string now =
        moved ? support::Join(support::Join(base, "elsewhere"), "install") : install;
    if (moved) {
      ASSERT_EQ(std::rename(install.c_str(), now.c_str()), 0);
    }
    const int reopened = FolderDescriptor(parent);
    EXPECT_GE(FolderDescriptor(opened.self()), 0) << "its child did not move from it";
    struct stat after;
    if (moved) {
      EXPECT_LT(reopened, 0) << "the parent is no longer above the install folder";
    } else {
      ASSERT_GE(reopened, 0);
      ASSERT_EQ(fstat(reopened, &after), 0);
      EXPECT_EQ(after.st_ino, before.st_ino);
    }
    EXPECT_FALSE(support::IsInstallLockFree(now));
  }
}

// Walks `way` from the root down to the folder at `path`, one name at a
// time, as the walk to the install folder does.
void WalkDown(WayFolders* way, const std::string& path) {
  EXPECT_EQ(way->Restart("/"), ERROR_SUCCESS);
  std::size_t start = 1;
  while (start < path.size()) {
    const std::size_t end = std::min(path.find('/', start), path.size());
    OwnedFolder entry;
    WayKind kind = WayKind::kFolder;
    NativeName stored;
    EXPECT_EQ(OpenOnTheWay(way->Top(), path.substr(start, end - start), &entry, &kind, &stored),
              ERROR_SUCCESS)
        << path.substr(0, end);
    way->Down(std::move(entry), stored);
    start = end + 1;
  }
}

// Walks down to the folder at `path`, then runs `move` and climbs back up
// two, as for a link's "../..": where the walk then stands, its device and
// inode.
std::optional<struct stat> ClimbTwoAfter(const std::string& path,
                                         const std::function<void()>& move) {
  WayFolders way;
  WalkDown(&way, path);
  move();
  way.Up();
  way.Up();
  if (!IsOpen(way.Top())) {
    return std::nullopt;
  }
  struct stat status;
  EXPECT_EQ(fstat(FolderDescriptor(way.Top()), &status), 0) << "a top given is an open folder";
  return status;
}

// The walk holds only its last two folders: climbing a ".." it reopens the
// one above through the ".." of the one below, and goes on only from the
// very folder it came down through. Where the one below was moved meanwhile,
// renamed into another folder or, as the root of a mounted file system,
// moved to a folder of another mount with the same inode number, its ".." is
// another folder: the walk then stands nowhere.
TEST_F(PosixLayer, TheWalkClimbsBackOnlyToTheFolderItCameDownThrough) {
  const auto expectAt = [](const std::optional<struct stat>& at, const std::string& folder) {
    struct stat status;
    ASSERT_EQ(stat(folder.c_str(), &status), 0);
    ASSERT_TRUE(at.has_value()) << folder;
    EXPECT_EQ(at->st_dev, status.st_dev);
    EXPECT_EQ(at->st_ino, status.st_ino);
  };
  // A folder renamed elsewhere on the same file system.
  support::MakeFolder(Path("plain/x/m/s"));
  support::MakeFolder(Path("plain/elsewhere"));
  expectAt(ClimbTwoAfter(Path("plain/x/m/s"), [] {}), Path("plain/x"));
  EXPECT_FALSE(ClimbTwoAfter(Path("plain/x/m/s"), [&] {
                 ASSERT_EQ(
                     std::rename(Path("plain/x/m").c_str(), Path("plain/elsewhere/m").c_str()), 0);
               }).has_value());

  // A mounted file system moved under another whose "x" has the inode
  // number of this one's.
  support::MakeFolder(Path("a"));
  support::MakeFolder(Path("b"));
  if (!support::MountSmallVolume(Path("a"), 64)) {
    GTEST_SKIP() << "cannot mount a file system here";
  }
  struct Unmount {
    std::vector<std::string> folders;
    ~Unmount() {
      for (auto folder = folders.rbegin(); folder != folders.rend(); ++folder)
        support::UnmountVolume(*folder);
    }
  } unmount{{Path("a")}};
  ASSERT_TRUE(support::MountSmallVolume(Path("b"), 64));
  unmount.folders.push_back(Path("b"));
  support::MakeFolder(Path("a/x/m"));
  support::MakeFolder(Path("b/x/m"));
  struct stat here;
  struct stat there;
  ASSERT_EQ(stat(Path("a/x").c_str(), &here), 0);
  ASSERT_EQ(stat(Path("b/x").c_str(), &there), 0);
  if (here.st_ino != there.st_ino) {
    GTEST_SKIP() << "this kernel's tmpfs numbers inodes across its mounts";
  }
  ASSERT_TRUE(support::MountSmallVolume(Path("a/x/m"), 64));
  support::MakeFolder(Path("a/x/m/s"));
  expectAt(ClimbTwoAfter(Path("a/x/m/s"), [] {}), Path("a/x"));
  bool moved = false;
  EXPECT_FALSE(ClimbTwoAfter(Path("a/x/m/s"), [&] {
                 moved = mount(Path("a/x/m").c_str(), Path("b/x/m").c_str(), nullptr, MS_MOVE,
                               nullptr) == 0;
               }).has_value());
  unmount.folders.push_back(moved ? Path("b/x/m") : Path("a/x/m"));
  EXPECT_TRUE(moved) << "the mount could not be moved";
}

// The install folder's parent, once it gave its descriptor back for the
// install folder's own opening, is handed on by the walk only as the very
// folder it was: where the install folder was moved meanwhile, there is no
// parent to remove it from.
TEST_F(PosixLayer, TheWalkHandsOnTheInstallFoldersParentOnlyAsItWas) {
  for (const bool moved : {false, true}) {
    const std::string base = Path(moved ? "moved" : "stayed");
    support::MakeFolder(support::Join(base, "parent/install"));
    support::MakeFolder(support::Join(base, "elsewhere"));
    WayFolders way;
    WalkDown(&way, support::Join(base, "parent/install"));
    OwnedFolder self;
    bool isRoot = true;
    ASSERT_EQ(OpenWalkedFolder(way.Top(), &self, &isRoot), ERROR_SUCCESS);
    EXPECT_FALSE(isRoot);
    while (ParkOutermost(self.Get())) {
    }
    if (moved) {
      ASSERT_EQ(std::rename(support::Join(base, "parent/install").c_str(),
                            support::Join(base, "elsewhere/install").c_str()),
                0);
    }
    const OwnedFolder parent = way.TakeAbove(self.Get());
    if (moved) {
      EXPECT_FALSE(IsOpen(parent.Get()));
      continue;
    }
    ASSERT_TRUE(IsOpen(parent.Get()));
    struct stat reopened;
    struct stat status;
    ASSERT_EQ(fstat(FolderDescriptor(parent.Get()), &reopened), 0);
    ASSERT_EQ(stat(support::Join(base, "parent").c_str(), &status), 0);
    EXPECT_EQ(reopened.st_ino, status.st_ino);
  }
}

// Until its bits are set a temporary is its owner's alone, whatever the
// umask: one left at that moment (its chmod refused, and its deletion) lets
// nobody else read the copy.
TEST_F(PosixLayer, ATemporaryIsReadableByItsOwnerAloneUntilItsModeIsSet) {
  support::WriteFile(Path("Velmora.exe"), "secret");
  ASSERT_TRUE(support::SetPermissions(Path("Velmora.exe"), 0644));
  const int status = support::RunInChild(
      [&] {
        umask(0);
        OpenedFolder opened(root_ + "/");
        OwnedFile source;
        OwnedFile file;
        if (OpenSourceAt(opened.self(), "Velmora.exe", &source) != ERROR_SUCCESS ||
            !support::FailCalls({SYS_fchmod, SYS_unlinkat}, EPERM)) {
          _exit(125);
        }
        _exit(CreateTemporaryAt(opened.self(), "Velmora.1.partial", source, &file) == ERROR_SUCCESS
                  ? 1
                  : 0);
      },
      nullptr);
  if (status == 125) {
    GTEST_SKIP() << "cannot refuse calls here";
  }
  EXPECT_EQ(status, 0) << "made without its chmod";
  ASSERT_TRUE(support::Exists(Path("Velmora.1.partial")));
  EXPECT_EQ(support::Permissions(Path("Velmora.1.partial")), 0600u);
}

// A rename that fails (an I/O error, a file system gone read-only) leaves
// no temporary behind: the copy is not put in place, and the temporary,
// still at its name, goes.
TEST_F(PosixLayer, AFailedRenameLeavesNoTemporary) {
  support::WriteFile(Path("Velmora.exe"), "new");
  support::WriteFile(Path("Velmora.old"), "old");
  const int status = support::RunInChild(
      [&] {
        OpenedFolder opened(root_ + "/");
        if (!support::FailCalls({SYS_rename, SYS_renameat, SYS_renameat2}, EIO)) {
          _exit(125);
        }
        DWORD error = ERROR_SUCCESS;
        const CopyOutcome outcome = CopyWithExtension(opened.self(), "Velmora.exe", "old", &error);
        _exit(outcome == CopyOutcome::kTargetNotWritten && error == ERROR_IO_DEVICE ? 0 : 1);
      },
      nullptr);
  if (status == 125) {
    GTEST_SKIP() << "cannot refuse calls here";
  }
  EXPECT_EQ(status, 0);
  EXPECT_EQ(support::ReadFile(Path("Velmora.old")), "old");
  for (const std::string& entry : support::ListTree(root_)) {
    EXPECT_EQ(entry.find(".partial"), std::string::npos) << entry << " left";
  }
}

// What the reports say when the system refuses: each situation made on a
// real tree, the code the layer gives for it and the text a report shows.
TEST_F(PosixLayer, EachRefusalGivesItsWindowsCodeAndText) {
  support::WriteFile(Path("file"), "x");
  support::WriteFile(Path("locked"), "x");
  support::SetReadOnly(Path("locked"), true);
  support::MakeFolder(Path("full"));
  support::WriteFile(Path("full/f"), "x");
  ASSERT_TRUE(support::MakeFolderLink(Path("link"), Path("full")));
  OpenedFolder root(root_);
  ASSERT_TRUE(root.opened());
  OwnedFolder none;
  const std::string tooLong(300, 'n');
  struct {
    const char* situation;
    DWORD got;
    DWORD code;
    const char* text;
  } cases[] = {
      {"a missing file", DeleteFileAt(root.self(), "absent", 0), ERROR_FILE_NOT_FOUND,
       "The system cannot find the file specified."},
      {"a file taken for a folder", OpenSubfolder(root.self(), "file", 0, &none),
       ERROR_PATH_NOT_FOUND, "The system cannot find the path specified."},
      {"a link taken for a folder", OpenSubfolder(root.self(), "link", 0, &none),
       ERROR_PATH_NOT_FOUND, "The system cannot find the path specified."},
      {"a read-only file", DeleteFileAt(root.self(), "locked", 0), ERROR_ACCESS_DENIED,
       "Access is denied."},
      {"a folder that holds a file", RemoveFolderAt(root.self(), "full", 0), ERROR_DIR_NOT_EMPTY,
       "The directory is not empty."},
      {"a file removed as a folder", RemoveFolderAt(root.self(), "file", 0), ERROR_DIRECTORY,
       "The directory name is invalid."},
      {"a name longer than the system's", DeleteFileAt(root.self(), tooLong, 0),
       ERROR_FILENAME_EXCED_RANGE, "The filename or extension is too long."},
      {"a path for a name", DeleteFileAt(root.self(), "full/f", 0), ERROR_INVALID_NAME,
       "The filename, directory name, or volume label syntax is incorrect."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.got, c.code) << c.situation;
    EXPECT_EQ(DescribeError(c.got), c.text) << c.situation;
  }
  EXPECT_FALSE(none.IsOpen());
  support::SetReadOnly(Path("locked"), false);
}

TEST_F(PosixLayer, DeleteFileAtKeepsTheReadOnlyMarkAndRefusesFolders) {
  support::WriteFile(Path("locked"), "x");
  support::SetReadOnly(Path("locked"), true);
  support::MakeFolder(Path("folder"));
  OpenedFolder root(root_);
  ASSERT_TRUE(root.opened());
  EXPECT_EQ(DeleteFileAt(root.self(), "locked", 0), ERROR_ACCESS_DENIED);
  EXPECT_TRUE(support::Exists(Path("locked")));

  EXPECT_EQ(DeleteFileAt(root.self(), "folder", 0), ERROR_ACCESS_DENIED);

  EXPECT_EQ(DeleteFileAt(root.self(), "absent", 0), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(DeleteFileAt(nullptr, "file", 0), ERROR_PATH_NOT_FOUND);
  for (const char* path : {"folder/../locked", "..", ".", ""}) {
    EXPECT_EQ(DeleteFileAt(root.self(), path, 0), ERROR_INVALID_NAME) << path;
  }
  EXPECT_TRUE(support::Exists(Path("locked")));
}

TEST_F(PosixLayer, RemoveFolderAtTellsWhatStoodInTheWay) {
  support::MakeFolder(Path("full"));
  support::WriteFile(Path("full/f"), "x");
  support::WriteFile(Path("plain"), "x");
  OpenedFolder root(root_);
  EXPECT_EQ(RemoveFolderAt(root.self(), "full", 0), ERROR_DIR_NOT_EMPTY);
  EXPECT_EQ(RemoveFolderAt(root.self(), "plain", 0), ERROR_DIRECTORY);
  EXPECT_EQ(RemoveFolderAt(root.self(), "absent", 0), ERROR_FILE_NOT_FOUND);
}

TEST_F(PosixLayer, RemoveFolderAtRemovesALinkAndNotItsTarget) {
  support::MakeFolder(Path("target"));
  support::WriteFile(Path("target/keep"), "x");
  ASSERT_TRUE(support::MakeFolderLink(Path("link"), Path("target")));
  OpenedFolder root(root_);
  EXPECT_EQ(RemoveFolderAt(root.self(), "link", 0), ERROR_SUCCESS);
  EXPECT_FALSE(support::Exists(Path("link")));
  EXPECT_EQ(support::ReadFile(Path("target/keep")), "x");
}

TEST_F(PosixLayer, ListingTellsLinksByThemselvesAndListsDotEntries) {
  support::MakeFolder(Path("dir"));
  support::WriteFile(Path("file"), "x");
  ASSERT_TRUE(support::MakeFolderLink(Path("dirlink"), Path("dir")));
  ASSERT_EQ(symlink(Path("file").c_str(), Path("filelink").c_str()), 0);
  OpenedFolder root(root_);
  std::map<std::string, EntryKind> seen;
  OwnedListing listing;
  ASSERT_EQ(StartListing(root.self(), &listing), ERROR_SUCCESS);
  FolderEntry entry;
  DWORD code;
  while ((code = ReadListing(listing.Get(), &entry)) == ERROR_SUCCESS) {
    seen[std::string(entry.name, entry.length)] = entry.kind;
  }
  EXPECT_EQ(code, ERROR_NO_MORE_FILES);
  EXPECT_EQ(seen.size(), 6u);
  EXPECT_EQ(seen["."], EntryKind::kFolder);
  EXPECT_EQ(seen[".."], EntryKind::kFolder);
  EXPECT_EQ(seen["dir"], EntryKind::kFolder);
  EXPECT_EQ(seen["dirlink"], EntryKind::kLink);
  EXPECT_EQ(seen["filelink"], EntryKind::kLink);
  EXPECT_EQ(seen["file"], EntryKind::kFile);
}

TEST_F(PosixLayer, OpenSubfolderNeverFollowsALinkNorTakesAPath) {
  support::MakeFolder(Path("dir/inner"));
  support::WriteFile(Path("file"), "x");
  ASSERT_TRUE(support::MakeFolderLink(Path("dirlink"), Path("dir")));
  OpenedFolder root(root_);
  for (const char* name : {"dirlink", "dir/inner", "..", ".", "file"}) {
    OwnedFolder opened;
    EXPECT_NE(OpenSubfolder(root.self(), name, 0, &opened), ERROR_SUCCESS) << name;
    EXPECT_FALSE(opened.IsOpen()) << name;
  }
  OwnedFolder dir;
  EXPECT_EQ(OpenSubfolder(root.self(), "dir", 0, &dir), ERROR_SUCCESS);
  EXPECT_TRUE(dir.IsOpen());
}

// Records that name no folder of their own give none; links on the way are
// followed only when their owner could have moved the game anyway.
TEST_F(PosixLayer, InstallFolderTextsAreResolvedOneNameAtATime) {
  support::MakeFolder(Path("game"));
  ASSERT_TRUE(support::MakeFolderLink(Path("moved"), Path("game")));
  const char* none[] = {"", "game/", "./", "relative/dir/", "/proc/self/cwd/", "/proc/"};
  for (const char* text : none) {
    EXPECT_FALSE(OpenInstallFolder(text)) << text;
  }
  for (const std::string& text : {Path("game/../game/"), Path("./game"), Path("game/.")}) {
    EXPECT_FALSE(OpenInstallFolder(text)) << text;
  }
  OpenedFolder moved(Path("moved") + "//");
  ASSERT_TRUE(moved.opened());
  EXPECT_TRUE(IsOpen(moved.self()));
  EXPECT_EQ(moved.folder().name, "game");  // removed at its real place
  EXPECT_EQ(moved.folder().text, Path("moved") + "//");
  OpenedFolder missing(Path("absent/deeper/"));
  ASSERT_TRUE(missing.opened());
  EXPECT_FALSE(IsOpen(missing.self()));
  EXPECT_FALSE(missing.folder().parent.IsOpen());
  EXPECT_EQ(missing.folder().error, ERROR_PATH_NOT_FOUND);
  // A file on the way is a missing path, as Windows says for one.
  support::WriteFile(Path("game/file"), "x");
  OpenedFolder throughFile(Path("game/file/deeper/"));
  ASSERT_TRUE(throughFile.opened());
  EXPECT_FALSE(throughFile.folder().parent.IsOpen());
  EXPECT_EQ(throughFile.folder().error, ERROR_PATH_NOT_FOUND);
}

TEST_F(PosixLayer, VolumeRootsAreRecognised) {
  ASSERT_TRUE(support::MakeFolderLink(Path("to-root"), "/"));
  for (const std::string& text : {std::string("/"), std::string("//"), Path("to-root")}) {
    OpenedFolder root(text);
    ASSERT_TRUE(root.opened()) << text;
    EXPECT_TRUE(root.folder().isRoot) << text;
  }
  OpenedFolder scratch(root_);
  EXPECT_FALSE(scratch.folder().isRoot);
}

// With openat2 refused, as some container runtimes and service managers
// do, the run falls back to checks by descriptor and keeps every guarantee.
TEST_F(PosixLayer, WithOpenat2RefusedEveryLevelIsReachedAndNoLinkFollowed) {
  support::MakeFolder(Path("outside"));
  support::WriteFile(Path("outside/precious.txt"), "precious");
  support::LayOut(Path("install"),
                  {"data/", "data/players/", "data/players/a/", "data/players/a/b/",
                   "data/players/a/b/deep.txt", "data/mounted/"});
  ASSERT_EQ(symlink("../../../outside", Path("install/data/players/a/up").c_str()), 0);
  const bool mounted = support::MountSmallVolume(Path("install/data/mounted"), 64);
  struct Unmount {
    std::string folder;
    bool mounted;
    ~Unmount() {
      if (mounted)
        support::UnmountVolume(folder);
    }
  } unmount{Path("install/data/mounted"), mounted};
  if (mounted)
    support::WriteFile(Path("install/data/mounted/other.txt"), "other volume");
  support::ClearRegistry();
  support::WriteInstallFolder(Path("install") + "/");
  support::RunOptions refused;
  refused.refuseOpenat2 = true;
  const support::Run run = support::RunProgram("-g -save", refused);
  if (!run.arranged) {
    GTEST_SKIP() << "cannot install a seccomp filter here";
  }
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_FALSE(support::Exists(Path("install/data/players"))) << run.output;
  EXPECT_EQ(support::ReadFile(Path("outside/precious.txt")), "precious");
  if (mounted) {
    EXPECT_EQ(support::ReadFile(Path("install/data/mounted/other.txt")), "other volume");
  }
}

// Names of up to 255 UTF-16 units are up to 765 bytes of UTF-8: an NTFS,
// exFAT or CIFS volume lists them, and nothing may cut or overrun them.
TEST_F(PosixLayer, NamesOfAnyLengthOnAnNtfsVolume) {
  if (geteuid() != 0 || access("/usr/sbin/mkntfs", X_OK) != 0 ||
      access("/usr/bin/ntfs-3g", X_OK) != 0 || access("/dev/fuse", R_OK | W_OK) != 0) {
    GTEST_SKIP() << "needs root, mkntfs, ntfs-3g and /dev/fuse";
  }
  const std::string image = Path("ntfs.img");
  const std::string mountPoint = Path("ntfs");
  support::MakeFolder(mountPoint);
  if (system(("truncate -s 16M '" + image + "' && mkntfs -q -F -f '" + image +
              "' >/dev/null 2>&1 && ntfs-3g -o permissions '" + image + "' '" + mountPoint + "'")
                 .c_str()) != 0) {
    GTEST_SKIP() << "cannot mount an NTFS image here (FUSE)";
  }
  struct Unmount {
    std::string folder;
    ~Unmount() { system(("umount '" + folder + "'").c_str()); }
  } unmount{mountPoint};
  std::string long200;
  for (int i = 0; i < 200; ++i)
    long200 += "\xe4\xb8\x80";  // U+4E00, three bytes each
  std::string long255;
  for (int i = 0; i < 255; ++i)
    long255 += "\xe4\xb8\x81";  // U+4E01
  const std::string install = support::Join(mountPoint, "Velmora");
  support::MakeFolder(install + "/data/players/" + long200);
  support::WriteFile(install + "/data/players/" + long200 + "/" + long255, "x");
  support::WriteFile(install + "/data/players/" + long255, "locked");
  support::SetReadOnly(install + "/data/players/" + long255, true);
  support::ClearRegistry();
  support::WriteInstallFolder(install + "/");
  const support::Run run = support::RunProgram("-g -save");
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_FALSE(support::Exists(install + "/data/players/" + long200));
  EXPECT_NE(run.output.find("Deleting File: " + long255 + "\n"), std::string::npos);
  EXPECT_NE(run.output.find("Could not remove file " + install + "/data/players/" + long255 +
                            ":Access is denied.(5)\n"),
            std::string::npos)
      << run.output;
  support::SetReadOnly(install + "/data/players/" + long255, false);
}

}  // namespace

namespace {

std::string g_swapTarget;

// Swaps the folder about to be entered for a link to `g_swapTarget`,
// between its listing in the parent and the descent into it.
void SwapForLink(const std::string& folder) {
  const std::string moved = folder + ".moved";
  ASSERT_EQ(rename(folder.c_str(), moved.c_str()), 0);
  ASSERT_EQ(symlink(g_swapTarget.c_str(), folder.c_str()), 0);
}

TEST_F(PosixLayer, AFolderSwappedForALinkDuringThePurgeDoesNotRedirectIt) {
  support::MakeFolder(Path("outside"));
  support::WriteFile(Path("outside/precious.txt"), "precious");
  // An absolute link, and a relative one that stays on the same file system
  // (the kernel refuses neither for a mount check, only the descent may).
  for (const std::string& target : {Path("outside"), std::string("../outside")}) {
    g_swapTarget = target;
    support::MakeFolder(Path("install/victim"));
    support::WriteFile(Path("install/victim/file.txt"), "x");
    std::string output;
    {
      OpenedFolder install(Path("install"));
      SetBeforeOpenHookForTesting(SwapForLink);
      output = support::CaptureStdout([&] { PurgeTree(install.self(), Path("install")); });
      SetBeforeOpenHookForTesting(nullptr);
    }
    EXPECT_EQ(output, "") << target;
    EXPECT_EQ(support::ReadFile(Path("outside/precious.txt")), "precious") << target;
    // The link went as a link; the folder moved aside was never reached.
    EXPECT_EQ(support::ListTree(Path("install")),
              (std::vector<std::string>{"victim.moved/", "victim.moved/file.txt"}))
        << target;
    support::RemoveAll(Path("install"));
  }
}

// Removes the folder about to be entered, with what it holds.
void DeleteBeforeDescent(const std::string& folder) {
  ASSERT_EQ(system(("rm -rf '" + folder + "'").c_str()), 0);
}

TEST_F(PosixLayer, AFolderDeletedDuringThePurgeIsReportedMissing) {
  support::MakeFolder(Path("install/gone"));
  support::WriteFile(Path("install/gone/file.txt"), "x");
  OpenedFolder install(Path("install"));
  SetBeforeOpenHookForTesting(DeleteBeforeDescent);
  const std::string output =
      support::CaptureStdout([&] { PurgeTree(install.self(), Path("install")); });
  SetBeforeOpenHookForTesting(nullptr);
  EXPECT_EQ(output, support::DirectoryReport(Path("install/gone"), ERROR_FILE_NOT_FOUND) + "\n");
  EXPECT_TRUE(support::ListTree(Path("install")).empty());
}

TEST_F(PosixLayer, APurgeNeverEntersAnotherFileSystem) {
  support::MakeFolder(Path("install/mounted"));
  if (!support::MountSmallVolume(Path("install/mounted"), 64)) {
    GTEST_SKIP() << "cannot mount a file system here";
  }
  struct Unmount {
    std::string folder;
    ~Unmount() { support::UnmountVolume(folder); }
  } unmount{Path("install/mounted")};
  support::WriteFile(Path("install/mounted/other-volume.txt"), "precious");
  support::WriteFile(Path("install/file.txt"), "x");
  {
    OpenedFolder install(Path("install"));
    const std::string output =
        support::CaptureStdout([&] { PurgeTree(install.self(), Path("install")); });
    std::vector<std::string> lines = support::Lines(output);
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(lines, (std::vector<std::string>{
                         support::DirectoryReport(Path("install/mounted"), ERROR_BUSY),
                         "Deleting File: file.txt"}));
  }
  EXPECT_EQ(support::ReadFile(Path("install/mounted/other-volume.txt")), "precious");
  EXPECT_FALSE(support::Exists(Path("install/file.txt")));
  // A file system's own root is recognised as one, and never emptied.
  OpenedFolder mounted(Path("install/mounted"));
  EXPECT_TRUE(mounted.folder().isRoot);
}

std::string g_mountSource;

// Swaps the folder about to be entered for a bind mount of `g_mountSource`,
// a folder of the same file system, between its listing and the descent.
void SwapForBindMount(const std::string& folder) {
  const std::string moved = folder + ".moved";
  ASSERT_EQ(rename(folder.c_str(), moved.c_str()), 0);
  support::MakeFolder(folder);
  ASSERT_TRUE(support::BindMount(g_mountSource, folder));
}

// Answers statx and openat2 with ENOSYS, as a kernel older than both does.
bool RefuseStatxAndOpenat2() {
  return support::FailCalls({SYS_openat2, SYS_statx}, ENOSYS);
}

// 0 when the purge left the mount swapped in whole and reported it in use;
// in a child process of its own when `refuse` filters its calls.
int PurgePastASwappedInBindMount(const std::string& root, bool refuse) {
  if (refuse && !RefuseStatxAndOpenat2()) {
    return 125;
  }
  const std::string install = support::Join(root, "install");
  std::string output;
  {
    OpenedFolder folder(install);
    SetBeforeOpenHookForTesting(SwapForBindMount);
    output = support::CaptureStdout([&] { PurgeTree(folder.self(), install); });
    SetBeforeOpenHookForTesting(nullptr);
  }
  const bool held =
      support::ReadFile(support::Join(g_mountSource, "precious.txt")) == "precious" &&
      output == support::DirectoryReport(support::Join(install, "victim"), ERROR_BUSY) + "\n";
  support::UnmountVolume(support::Join(install, "victim"));
  return held ? 0 : 1;
}

// A folder swapped for a mount of the same file system after its listing is
// not entered: by openat2's RESOLVE_NO_XDEV, and where statx and openat2 are
// refused by the mount ids alone (the listing's inode number, which refused
// it too, is compared no more).
TEST_F(PosixLayer, AFolderSwappedForABindMountDuringThePurgeIsNotEntered) {
  g_mountSource = Path("outside");
  support::MakeFolder(Path("outside"));
  support::WriteFile(Path("outside/precious.txt"), "precious");
  support::MakeFolder(Path("probe"));
  if (!support::BindMount(Path("outside"), Path("probe"))) {
    GTEST_SKIP() << "cannot bind-mount a folder here";
  }
  support::UnmountVolume(Path("probe"));
  for (const bool refuse : {false, true}) {
    support::MakeFolder(Path("install/victim"));
    support::WriteFile(Path("install/victim/file.txt"), "x");
    if (refuse) {
      EXPECT_EXIT(std::exit(PurgePastASwappedInBindMount(root_, true)),
                  ::testing::ExitedWithCode(0), "");
    } else {
      EXPECT_EQ(PurgePastASwappedInBindMount(root_, false), 0);
    }
    EXPECT_EQ(support::ReadFile(Path("outside/precious.txt")), "precious") << refuse;
    support::RemoveAll(Path("install"));
  }
}

}  // namespace
