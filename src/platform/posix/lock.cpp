// The install folder's lock: an exclusive flock on the install folder's own
// descriptor, the one the run holds open for its whole length, so that the
// lock costs no descriptor of its own. Every run that changes files in the
// folder takes it, whoever started it (root, the player, a service). It is
// taken without waiting: a flock can be taken by any user who may read the
// folder, so a holder may be anyone, for as long as he likes, and a run
// that waited on him would never end. The kernel drops a flock when the
// last descriptor of its holder goes, so a killed run holds nothing.

#include <sys/file.h>

#include <cerrno>

#include "platform/lock.h"
#include "folder_state.h"

// The flock belongs to the folder's descriptor and goes with it.
void InstallLockTraits::Close(Raw /*raw*/) {}

DWORD LockInstallFolder(Folder folder, InstallLock* lock) {
  const int dir = FolderDescriptor(folder);
  if (dir < 0) {
    return ERROR_SUCCESS;
  }
  while (flock(dir, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) {
      return ERROR_SHARING_VIOLATION;
    }
    if (errno != EINTR) {
      return ERROR_SUCCESS;  // no locks on this file system (NFS over a read-only descriptor)
    }
  }
  // Under a small descriptor limit the chain gives back the descriptors of
  // the folders outside the one in use, the install folder's among them:
  // this one it keeps (posix/chain.cpp), so the lock holds for the run.
  folder->locked = true;
  *lock = InstallLock(0);
  return ERROR_SUCCESS;
}
