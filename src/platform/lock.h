// The lock that serializes the runs on one install folder (posix/lock.cpp,
// windows/lock.cpp). Returns the Windows error code, ERROR_SUCCESS (0) when
// it succeeded.
#pragma once

#include <cstdint>

#include "platform/owned.h"
#include "platform/platform.h"

// The lock on one install folder that a run holding it keeps until it ends:
// the system releases it when the holder ends or dies. It is never waited
// for: anyone who may read the folder (POSIX) or create a named object
// (Windows) can hold it, for as long as he likes.
struct InstallLockTraits {
  using Raw = std::intptr_t;
  static Raw None() { return -1; }
  static bool IsNone(Raw raw) { return raw == -1; }
  static void Close(Raw raw);
};
using InstallLock = Owned<InstallLockTraits>;

// Takes the lock on the open install folder `folder`, without waiting, into
// `*lock`. ERROR_SHARING_VIOLATION when another process holds it, or holds
// its object so that this run cannot take it (Windows: a mutex of its name,
// or another object of that name, that this run may not open). Where the
// system gives no lock for the folder (a file system without locks, a
// folder whose identity cannot be read) `*lock` holds nothing and the call
// succeeds: the run goes on without it, its temporaries still its own. On
// POSIX the lock is carried by the folder's own descriptor and needs none
// of its own.
DWORD LockInstallFolder(Folder folder, InstallLock* lock);
