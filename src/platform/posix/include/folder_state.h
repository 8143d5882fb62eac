// An open folder on POSIX, and the descriptor owner the POSIX files share.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <cstdint>

#include "platform/owned.h"
#include "platform/platform.h"

// The folders opened below one another form one branch (branch.cpp): when
// descriptors run out, the outermost give theirs back and are reopened from
// their child when the purge comes back up to them.
struct FolderState {
  int fd = -1;       // -1 while parked, and once lost
  dev_t device = 0;  // what a parked folder reopened must be
  ino_t inode = 0;
  Listing* listing = nullptr;  // the listing reading it, if any
  bool locked = false;         // carries the install folder's lock (lock.cpp)
  int kept = -1;               // a locked folder's descriptor while parked
};

// The identity a listing gives a subfolder that was gone when it was handed
// out (posix/listing.cpp): no folder opened at its name has it.
inline constexpr std::uint64_t kVanishedIdentity = ~std::uint64_t{0};

struct DescriptorTraits {
  using Raw = int;
  static Raw None() { return -1; }
  static bool IsNone(Raw raw) { return raw < 0; }
  static void Close(Raw raw) { close(raw); }
};
using OwnedDescriptor = Owned<DescriptorTraits>;

// The descriptor of `folder`, or -1 for a folder that was never opened or
// was lost (the last error then ERROR_PATH_NOT_FOUND, for the copies). It
// stays owned by the folder.
int FolderDescriptor(Folder folder);

// A folder record for the open descriptor `fd`, which it then owns; none
// for -1. Not on the branch: for folders the purge does not descend from.
OwnedFolder HoldFolder(int fd);

// Like HoldFolder, for a subfolder entered by the purge: it joins the branch,
// and the outermost folders on it may give their descriptors back for it.
OwnedFolder HoldSubfolder(int fd);

// Puts a folder already held (HoldFolder) outermost on the branch, before
// any folder a purge enters: the install folder, and outside it its parent.
void JoinBranchOutermost(Folder folder);

// Gives back the descriptor of the outermost folder on the branch, unless it
// is `keep`, the folder about to be used. False when there is none to give.
bool ParkOutermost(Folder keep);
