// The install folder's lock: an exclusive flock on a descriptor of the
// folder itself. Every run that changes files in the folder takes it, so the
// runs on one folder, whoever started them (root, the player, a service),
// follow one another. The kernel drops a flock when the last descriptor of
// its holder goes, so a killed holder frees it at once and a waiting run
// never waits on the dead.

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "platform/copies.h"
#include "platform/posix/folder_state.h"

void InstallLockTraits::Close(Raw raw) {
  close(static_cast<int>(raw));
}

InstallLock LockInstallFolder(Folder folder) {
  const int dir = FolderDescriptor(folder);
  if (dir < 0) {
    return InstallLock();
  }
  // The folder's own descriptor may be one that cannot carry a flock
  // (O_PATH): the folder is opened again through it, which needs no more
  // than the read permission a listing of it needs anyway.
  InstallLock lock(openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!lock.IsOpen()) {
    return InstallLock();
  }
  while (flock(static_cast<int>(lock.Get()), LOCK_EX) != 0) {
    if (errno != EINTR) {
      return InstallLock();  // no locks on this file system
    }
  }
  return lock;
}
