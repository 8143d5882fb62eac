// Deletions and removals on POSIX, each by its one name relative to the
// parent's descriptor: a link goes itself, never what it points to.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/platform.h"
#include "platform/posix/error_codes.h"
#include "platform/system.h"

// Refuses a folder, and a file whose owner-write bit is clear: that bit is the
// Windows read-only mark, and it protects the file from root too. unlinkat
// removes that one name in that open folder and never follows a link, so
// whatever stands there goes as itself; the listing's number for the entry
// (d_ino, not the inode's on every file system) is not compared.
DWORD DeleteFileAt(Folder parent, const NativeName& name, std::uint64_t /*identity*/) {
  const DWORD reach = CheckReach(parent, name);
  if (reach != ERROR_SUCCESS) {
    return reach;
  }
  struct stat status;
  if (fstatat(parent->fd, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
    return ErrorFromErrno(errno);
  }
  if (S_ISDIR(status.st_mode) || (!S_ISLNK(status.st_mode) && (status.st_mode & S_IWUSR) == 0)) {
    return ERROR_ACCESS_DENIED;
  }
  if (unlinkat(parent->fd, name.c_str(), 0) != 0) {
    return ErrorFromErrno(errno);
  }
  return ERROR_SUCCESS;
}

// Removes an empty folder, or a link at that name itself (as Windows removes
// a junction), never what the link points to.
DWORD RemoveFolderAt(Folder parent, const NativeName& name, std::uint64_t /*identity*/) {
  const DWORD reach = CheckReach(parent, name);
  if (reach != ERROR_SUCCESS) {
    return reach;
  }
  if (unlinkat(parent->fd, name.c_str(), AT_REMOVEDIR) == 0) {
    return ERROR_SUCCESS;
  }
  const int err = errno;
  if (err != ENOTDIR) {
    return ErrorFromErrno(err);
  }
  struct stat status;
  if (fstatat(parent->fd, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0 ||
      !S_ISLNK(status.st_mode)) {
    return ERROR_DIRECTORY;  // it exists and is no folder
  }
  if (unlinkat(parent->fd, name.c_str(), 0) != 0) {
    return ErrorFromErrno(errno);
  }
  return ERROR_SUCCESS;
}
