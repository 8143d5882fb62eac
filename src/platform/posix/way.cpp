// The steps of the walk to the install folder on POSIX (platform/way.h):
// each name opened with O_PATH and O_NOFOLLOW relative to its parent's
// descriptor, a link looked at as itself (fstat and readlinkat on its own
// descriptor), never followed here.

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/posix/error_codes.h"
#include "folder_state.h"
#include "platform/posix/open.h"
#include "platform/posix/owner.h"
#include "platform/way.h"

namespace {

void SplitNames(const std::string& text, std::vector<std::string>* names) {
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('/', start);
    if (end == std::string::npos) {
      end = text.size();
    }
    if (end > start) {
      names->push_back(text.substr(start, end - start));
    }
    start = end + 1;
  }
}

// The descriptor of a folder or link the walk holds, reopened if it gave
// it back; -1 for one lost.
int DescriptorOf(Folder folder) {
  return FolderDescriptor(folder);
}

bool IsOnProcfs(int fd) {
  struct statfs status;
  return fstatfs(fd, &status) != 0 || status.f_type == PROC_SUPER_MAGIC;
}

// Whether the folder is a root of a volume or file system: "/" itself, or a
// mount root, whose ".." lies on the mount above: another device, or for a
// bind mount of the same file system only another mount id (open.h). What
// cannot be judged is not emptied.
bool IsRootFolder(int fd) {
  struct stat self;
  struct stat parent;
  if (fstat(fd, &self) != 0 || fstatat(fd, "..", &parent, AT_SYMLINK_NOFOLLOW) != 0) {
    return true;
  }
  if ((self.st_dev == parent.st_dev && self.st_ino == parent.st_ino) ||
      self.st_dev != parent.st_dev) {
    return true;
  }
  const long long mount = MountIdAt(fd, "");
  return mount < 0 || mount != MountIdAt(fd, "..");
}

}  // namespace

bool SplitRecord(const NativeName& record, WayText* text) {
  if (record.empty() || record[0] != '/') {
    return false;  // relative: it would name whatever folder the caller is in
  }
  text->start = WayText::Start::kRoot;
  text->root = "/";
  SplitNames(record, &text->names);
  return true;
}

void SplitLinkTarget(const NativeName& target, WayText* text) {
  text->start = !target.empty() && target[0] == '/' ? WayText::Start::kRoot : WayText::Start::kHere;
  text->root = "/";
  SplitNames(target, &text->names);
}

DWORD OpenWayRoot(const NativeName& root, OwnedFolder* folder) {
  const int fd = open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    return ErrorFromErrno(errno);
  }
  *folder = HoldChainRoot(fd);
  return ERROR_SUCCESS;
}

DWORD OpenOnTheWay(Folder parent, const NativeName& name, OwnedFolder* entry, WayKind* kind,
                   NativeName* stored) {
  *stored = name;
  const int dir = DescriptorOf(parent);
  if (dir < 0) {
    return ERROR_PATH_NOT_FOUND;
  }
  OwnedDescriptor fd;
  const DWORD error =
      OpenParkingOutermost(parent, [&] { return OpenNoFollow(dir, name.c_str(), O_PATH, &fd); });
  if (error != ERROR_SUCCESS) {
    return error;
  }
  if (IsOnProcfs(fd.Get())) {
    *kind = WayKind::kMagic;
    return ERROR_SUCCESS;
  }
  struct stat status;
  if (fstat(fd.Get(), &status) != 0) {
    return ErrorFromErrno(errno);
  }
  if (S_ISLNK(status.st_mode)) {
    *kind = WayKind::kLink;
  } else if (S_ISDIR(status.st_mode)) {
    *kind = WayKind::kFolder;
  } else {
    return ERROR_DIRECTORY;
  }
  *entry = *kind == WayKind::kFolder ? HoldBelow(parent, fd.Release()) : HoldFolder(fd.Release());
  return ERROR_SUCCESS;
}

// fstat on a link's own O_PATH descriptor gives the link's owner, not its
// target's. Only the owner may change a folder's mode, and a link cannot be
// changed in place: whoever may write a folder may add names to it, and
// without the sticky bit (as on /tmp) also remove or rename any of them. An
// access list's named entries and its group entries are all capped by its
// mask, which stat shows as the group bits: a folder whose list lets another
// user write it shows group write. A link with a second name may have been
// given this one by anyone who may add names to its folder (the kernel lets
// anyone link another's file where fs.protected_hardlinks is off): its owner
// did not choose where it stands, nor what its relative target means there,
// so it is judged as another user's. So is every entry whose owner is
// shown by another user's FUSE daemon.
DWORD JudgeOnTheWay(Folder entry, WayKind /*kind*/, WayGuard* guard) {
  *guard = WayGuard();
  struct stat status;
  if (fstat(DescriptorOf(entry), &status) != 0) {
    return ErrorFromErrno(errno);
  }
  const bool othersMayWrite =
      S_ISDIR(status.st_mode) && (status.st_mode & (S_IWGRP | S_IWOTH)) != 0;
  guard->ownerTrusted = IsTrustedOwner(status) &&
                        !(S_ISLNK(status.st_mode) && status.st_nlink != 1) &&
                        ShowsTrustedOwners(DescriptorOf(entry));
  guard->othersMayRewrite = false;
  guard->othersMayRetarget = false;
  guard->othersMayRemove = false;
  guard->othersMayAdd = othersMayWrite;
  guard->othersMayRemoveAny = othersMayWrite && (status.st_mode & S_ISVTX) == 0;
  return ERROR_SUCCESS;
}

bool WayFollowsLinkAtLastName() {
  return true;
}

DWORD ReadLinkTarget(Folder link, WayText* target) {
  std::vector<char> text(4096);
  const ssize_t length = readlinkat(DescriptorOf(link), "", text.data(), text.size());
  if (length < 0) {
    return ErrorFromErrno(errno);
  }
  if (length == 0 || static_cast<std::size_t>(length) >= text.size()) {
    return ERROR_CANT_RESOLVE_FILENAME;  // as the kernel refuses a longer one
  }
  SplitLinkTarget(NativeName(text.data(), static_cast<std::size_t>(length)), target);
  return ERROR_SUCCESS;
}

DWORD OpenWalkedFolder(Folder walked, OwnedFolder* self, bool* isRoot) {
  const int dir = DescriptorOf(walked);
  if (dir < 0) {
    return ERROR_PATH_NOT_FOUND;
  }
  OwnedDescriptor fd;
  const DWORD error = OpenParkingOutermost(walked, [&] {
    fd.Reset(openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return fd.IsOpen() ? ERROR_SUCCESS : ErrorFromErrno(errno);
  });
  if (error != ERROR_SUCCESS) {
    return error;
  }
  *isRoot = IsRootFolder(fd.Get());
  *self = HoldFolder(fd.Release());
  TakeChainPlace(walked, self->Get());
  return ERROR_SUCCESS;
}

DWORD RootRemovalError() {
  return ERROR_BUSY;  // what rmdir gives for "/" and for a mount point
}
