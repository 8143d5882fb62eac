// Opens below an open folder on POSIX: one name at a time, relative to the
// parent's descriptor, never through a link (RESOLVE_NO_SYMLINKS or
// O_NOFOLLOW) and never into another file system or mount (RESOLVE_NO_XDEV,
// or the mount ids of parent and child), so a folder swapped for a link or a
// mount at any moment cannot redirect the purge.

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "platform/platform.h"
#include "platform/posix/chain.h"
#include "platform/posix/error_codes.h"
#include "platform/posix/open.h"
#include "platform/system.h"

#ifndef STATX_MNT_ID
#define STATX_MNT_ID 0x00001000U
#endif

namespace {

bool IsOpenat2Refusal(int err) {
  return err == ENOSYS || err == EPERM || err == EINVAL || err == E2BIG;
}

// The checks that stand in for openat2's, on the descriptor opened, so that
// nothing swapped in after a check can count: O_NOFOLLOW refuses a link, and
// the child must lie on its parent's mount. Where no source gives both mount
// ids the folder is not entered: a bind mount would look like any folder.
DWORD OpenBeneathChecked(int parent, const char* name, int flags, OwnedDescriptor* fd) {
  OwnedDescriptor opened;
  const DWORD error = OpenNoFollow(parent, name, flags, &opened);
  if (error != ERROR_SUCCESS) {
    return error;
  }
  const long long parentMount = MountIdAt(parent, "");
  if (parentMount < 0 || MountIdAt(opened.Get(), "") != parentMount) {
    return ErrorFromErrno(EXDEV);
  }
  *fd = std::move(opened);
  return ERROR_SUCCESS;
}

// The mount id from the open file's line in /proc/self/fdinfo; -1 without
// /proc, or without a descriptor to read it with.
long long MountIdFromFdinfo(int fd) {
  char where[64];
  std::snprintf(where, sizeof where, "/proc/self/fdinfo/%d", fd);
  OwnedDescriptor info(open(where, O_RDONLY | O_CLOEXEC));
  char text[4096];
  const ssize_t got = info.IsOpen() ? read(info.Get(), text, sizeof text - 1) : -1;
  if (got <= 0) {
    return -1;
  }
  text[got] = '\0';
  const char* field = std::strstr(text, "\nmnt_id:");
  return field == nullptr ? -1 : std::strtoll(field + 8, nullptr, 10);
}

}  // namespace

DWORD OpenNoFollow(int parent, const char* name, int flags, OwnedDescriptor* fd) {
  fd->Reset(openat(parent, name, flags | O_NOFOLLOW | O_CLOEXEC));
  return fd->IsOpen() ? ERROR_SUCCESS : ErrorFromErrno(errno);
}

// A mount of the same file system (a bind mount) has its parent's device
// number, so only the mount id tells it from its parent; a mount-root flag
// is no substitute, as statx lacks it before Linux 5.8 and a seccomp filter
// may refuse statx outright (glibc then fills it from fstatat, without a
// mount id). So each source that may answer is asked in turn.
long long MountIdAt(int fd, const char* name) {
  const int emptyPath = name[0] == '\0' ? AT_EMPTY_PATH : 0;
  struct statx status;
  if (statx(fd, name, emptyPath | AT_SYMLINK_NOFOLLOW, STATX_MNT_ID, &status) == 0 &&
      (status.stx_mask & STATX_MNT_ID) != 0) {
    return static_cast<long long>(status.stx_mnt_id);
  }
  // Only the mount id is wanted: name_to_handle_at gives it even when the
  // handle does not fit (EOVERFLOW), as with no room for one it never does.
  struct file_handle handle = {};
  int mountId = -1;
  if (name_to_handle_at(fd, name, &handle, &mountId, emptyPath) == 0 || errno == EOVERFLOW) {
    return mountId;
  }
  if (emptyPath != 0) {
    return MountIdFromFdinfo(fd);
  }
  OwnedDescriptor target;
  return OpenNoFollow(fd, name, O_PATH, &target) == ERROR_SUCCESS ? MountIdFromFdinfo(target.Get())
                                                                  : -1;
}

// openat2 is missing before Linux 5.6, and some sandboxes' seccomp filters
// answer it with EPERM: after the first such answer the descriptor-by-
// descriptor checks take over, for as long as `*refusesOpenat2` is kept.
DWORD OpenBeneath(int parent, const char* name, int flags, bool* refusesOpenat2,
                  OwnedDescriptor* fd) {
  if (!*refusesOpenat2) {
    open_how how = {};
    how.flags = static_cast<unsigned long long>(flags | O_NOFOLLOW | O_CLOEXEC);
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_XDEV | RESOLVE_NO_MAGICLINKS;
    const long opened = syscall(SYS_openat2, parent, name, &how, sizeof how);
    if (opened >= 0) {
      fd->Reset(static_cast<int>(opened));
      return ERROR_SUCCESS;
    }
    if (!IsOpenat2Refusal(errno)) {
      return ErrorFromErrno(errno);
    }
    *refusesOpenat2 = true;
  }
  return OpenBeneathChecked(parent, name, flags, fd);
}

// The descriptor opened is judged by itself, never against the listing's
// number for the entry (d_ino): overlays across two file systems, FUSE, vfat
// and exFAT list numbers that stat does not give. A link and a mount swapped
// in since the listing are refused as above, a file by O_DIRECTORY; another
// folder moved in at that name (a user's own from outside the tree) by the
// identity, whose two sides both come from stat: the listing's stat of the
// entry (`identity`, posix/listing.cpp) and fstat on the descriptor opened.
DWORD OpenSubfolder(Folder parent, const NativeName& name, std::uint64_t identity,
                    OwnedFolder* child) {
  const DWORD reach = CheckReach(parent, name);
  if (reach != ERROR_SUCCESS) {
    return reach;
  }
  // A folder on no chain asks openat2 at each open.
  bool refusesOpenat2 = false;
  bool& refuses = parent->chain != nullptr ? parent->chain->refusesOpenat2 : refusesOpenat2;
  constexpr int kFlags = O_RDONLY | O_DIRECTORY;
  OwnedDescriptor fd;
  const DWORD error = OpenParkingOutermost(
      parent, [&] { return OpenBeneath(parent->fd, name.c_str(), kFlags, &refuses, &fd); });
  if (error != ERROR_SUCCESS) {
    return error;
  }
  struct stat opened;
  if (identity != 0 &&
      (fstat(fd.Get(), &opened) != 0 || static_cast<std::uint64_t>(opened.st_ino) != identity)) {
    return ERROR_PATH_NOT_FOUND;  // not the folder that was listed
  }
  *child = HoldBelow(parent, fd.Release());
  return ERROR_SUCCESS;
}
