// An open folder on POSIX, and the descriptor owner the POSIX files share.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdint>

#include "platform/owned.h"
#include "platform/platform.h"

// The chain of folders a run opens below one another (chain.cpp), which
// the folders on it share: when descriptors run out, the outermost give
// theirs back and are reopened from their child when the run comes back up
// to them.
class FolderChain;

struct FolderState {
  int fd = -1;       // -1 while parked, and once lost
  dev_t device = 0;  // what a parked folder reopened must be
  ino_t inode = 0;
  int reopenFlags = O_RDONLY | O_DIRECTORY;  // how a parked folder is opened again
  Listing* listing = nullptr;                // the listing reading it, if any
  bool locked = false;                       // carries the install folder's lock (lock.cpp)
  int kept = -1;                             // a locked folder's descriptor while parked
  FolderChain* chain = nullptr;              // its members' own: the last to close ends it
};

// Whether a folder reopened through ".." (`reopened`, its fstat) is the very
// one that was parked: the same device and inode.
bool IsTheParkedFolder(const FolderState& parked, const struct stat& reopened);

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
// for -1. On no chain: for folders the run does not descend from.
OwnedFolder HoldFolder(int fd);

// Like HoldFolder, for the root a walk starts from: the outermost folder of
// a new chain.
OwnedFolder HoldChainRoot(int fd);

// Like HoldFolder, for a subfolder of `parent` entered by the walk or the
// purge: it joins its parent's chain innermost, and the outermost folders on
// it may give their descriptors back for it.
OwnedFolder HoldBelow(Folder parent, int fd);

// Puts `folder` in the place of `member` on its chain: the install folder
// reopened for its listing in the place of the walk's handle on it.
void TakeChainPlace(Folder member, Folder folder);

// Gives back the descriptor of the outermost folder on the chain of `keep`,
// unless it is `keep`, the folder about to be used. False when there is none
// to give.
bool ParkOutermost(Folder keep);

// Runs `open`, which gives an error code, again for as long as descriptors
// run out and the chain of `keep` has a folder outside it to park.
template <typename Open>
DWORD OpenParkingOutermost(Folder keep, Open open) {
  DWORD error = open();
  while (error == ERROR_TOO_MANY_OPEN_FILES && ParkOutermost(keep)) {
    error = open();
  }
  return error;
}
