// Opens below an open folder on POSIX: one name at a time, relative to the
// parent's descriptor, never through a link (RESOLVE_NO_SYMLINKS or
// O_NOFOLLOW) and never into another file system (RESOLVE_NO_XDEV, or a
// device and mount-root check), so a folder swapped for a link at any moment
// cannot redirect the purge.

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

#include "platform/platform.h"
#include "platform/posix/error_codes.h"
#include "platform/posix/open.h"
#include "platform/system.h"

#ifndef STATX_ATTR_MOUNT_ROOT
#define STATX_ATTR_MOUNT_ROOT 0x00002000
#endif

namespace {

// openat2 is missing before Linux 5.6, and some sandboxes' seccomp filters
// answer it with EPERM: after the first such answer the descriptor-by-
// descriptor checks take over for the rest of the run.
bool g_openat2Refused = false;

bool IsOpenat2Refusal(int err) {
  return err == ENOSYS || err == EPERM || err == EINVAL || err == E2BIG;
}

// The checks that stand in for openat2's, on the descriptor opened.
int OpenBeneathChecked(int parent, const char* name, int flags) {
  OwnedDescriptor fd(OpenNoFollow(parent, name, flags));
  if (!fd.IsOpen()) {
    return -1;
  }
  struct stat parentStatus;
  struct stat childStatus;
  if (fstat(parent, &parentStatus) != 0 || fstat(fd.Get(), &childStatus) != 0 ||
      parentStatus.st_dev != childStatus.st_dev || IsMountRoot(fd.Get())) {
    errno = EXDEV;
    return -1;
  }
  return fd.Release();
}

bool HasIdentity(int fd, std::uint64_t identity) {
  struct stat status;
  return identity == 0 || (fstat(fd, &status) == 0 && status.st_ino == identity);
}

}  // namespace

int OpenNoFollow(int parent, const char* name, int flags) {
  return openat(parent, name, flags | O_NOFOLLOW | O_CLOEXEC);
}

bool IsMountRoot(int fd) {
  struct statx status;
  if (statx(fd, "", AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW, STATX_INO, &status) != 0) {
    return false;
  }
  return (status.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0 &&
         (status.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
}

int OpenBeneath(int parent, const char* name, int flags) {
  if (!g_openat2Refused) {
    open_how how = {};
    how.flags = static_cast<unsigned long long>(flags | O_NOFOLLOW | O_CLOEXEC);
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_XDEV | RESOLVE_NO_MAGICLINKS;
    const long fd = syscall(SYS_openat2, parent, name, &how, sizeof how);
    if (fd >= 0) {
      return static_cast<int>(fd);
    }
    const int err = errno;
    if (!IsOpenat2Refusal(err)) {
      errno = err;
      return -1;
    }
    g_openat2Refused = true;
  }
  return OpenBeneathChecked(parent, name, flags);
}

DWORD OpenSubfolder(Folder parent, const NativeName& name, std::uint64_t identity,
                    OwnedFolder* child) {
  const DWORD reach = CheckReach(parent, name);
  if (reach != ERROR_SUCCESS) {
    return reach;
  }
  constexpr int kFlags = O_RDONLY | O_DIRECTORY;
  OwnedDescriptor fd(OpenBeneath(parent->fd, name.c_str(), kFlags));
  while (!fd.IsOpen() && (errno == EMFILE || errno == ENFILE) && ParkOutermost(parent)) {
    fd.Reset(OpenBeneath(parent->fd, name.c_str(), kFlags));
  }
  if (!fd.IsOpen()) {
    return ErrorFromErrno(errno);
  }
  if (!HasIdentity(fd.Get(), identity)) {
    return ERROR_PATH_NOT_FOUND;  // not the folder that was listed
  }
  *child = HoldSubfolder(fd.Release());
  return ERROR_SUCCESS;
}
