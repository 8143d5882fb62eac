// The chain of open folders, and how it reaches any depth under any
// descriptor limit.
//
// The folders a run opens below one another form one chain, outermost
// first: the walk to the install folder from the root it starts at, then the
// install folder's parent, the install folder and the subfolders the purge
// enters. When descriptors run out (the walk: as soon as more than two are
// open), the outermost folders on it give theirs back, and each is reopened
// from its child through ".." when the run comes back up to it, checked to
// be the very folder it was. The chain belongs to the folders on it, so that
// no state outlives the run's own folders: the last of them to close ends
// it. (A count of its owners would do too, but a shared_ptr's control block
// is checked by its dynamic type under UBSan, which under a descriptor limit
// this small cannot get the pipe it probes memory with.)

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "platform/platform.h"
#include "platform/posix/chain.h"
#include "platform/system.h"

namespace {

// Reopens the parked folder that holds `child`, through "..". A folder that
// is not the one parked is lost: the run leaves it, and its removal tells.
// The check is needed because the child may have been moved elsewhere while
// its parent was parked, and its ".." would then be a folder outside the
// tree; both sides of it come from fstat, at parking and after reopening,
// never from a listing, so it holds on every file system. The folder that
// carries the install folder's lock kept its descriptor and takes it back.
void Unpark(FolderState* parked, int child) {
  if (parked->kept >= 0) {
    parked->fd = parked->kept;
    parked->kept = -1;
    return;
  }
  OwnedDescriptor fd(child < 0 ? -1 : openat(child, "..", parked->reopenFlags | O_CLOEXEC));
  struct stat status;
  if (fd.IsOpen() && fstat(fd.Get(), &status) == 0 && IsTheParkedFolder(*parked, status)) {
    parked->fd = fd.Release();
    return;
  }
  parked->fd = -1;
}

}  // namespace

bool IsTheParkedFolder(const FolderState& parked, const struct stat& reopened) {
  return reopened.st_dev == parked.device && reopened.st_ino == parked.inode;
}

void FolderChain::Replace(Folder member, Folder folder) {
  const auto place = std::find(members_.begin(), members_.end(), member);
  if (place != members_.end()) {
    *place = folder;
  }
}

// Reopens a parked folder used while a folder below it on the chain is
// still open (the install folder's parent, when the install folder is
// removed after its purge): each parked folder from the innermost out to it
// is reopened from its child. False when it is not parked, or one on the
// way was lost.
bool FolderChain::Reopen(Folder folder) {
  std::size_t index = 0;
  while (index < parked_ && members_[index] != folder) {
    ++index;
  }
  if (index >= parked_ || parked_ >= members_.size()) {
    return false;
  }
  while (parked_ > index) {
    FolderState* parked = members_[parked_ - 1];
    Unpark(parked, members_[parked_]->fd);
    --parked_;
    if (parked->fd < 0) {
      return false;
    }
  }
  return true;
}

bool FolderChain::ParkOutermost(Folder keep) {
  if (parked_ >= members_.size() || members_[parked_] == keep) {
    return false;
  }
  FolderState* outermost = members_[parked_];
  struct stat status;
  if (fstat(outermost->fd, &status) != 0) {
    return false;
  }
  outermost->device = status.st_dev;
  outermost->inode = status.st_ino;
  // The walk's folders are open for their path only, and are reopened so.
  const int flags = fcntl(outermost->fd, F_GETFL);
  outermost->reopenFlags = O_DIRECTORY | (flags >= 0 && (flags & O_PATH) != 0 ? O_PATH : O_RDONLY);
  if (outermost->listing != nullptr) {
    ReadListingToTheEnd(outermost->listing);
  }
  // The install folder's lock lives as long as its descriptor: the folder
  // that carries it keeps its descriptor while it counts as parked, so that
  // no other run can take the lock halfway through this one. It gives none
  // back, and the next folder in is parked in its stead.
  if (outermost->locked) {
    outermost->kept = outermost->fd;
  } else {
    close(outermost->fd);
  }
  outermost->fd = -1;
  ++parked_;
  return true;
}

void FolderChain::Leave(Folder folder) {
  for (std::size_t i = members_.size(); i-- > 0;) {
    if (members_[i] != folder) {
      continue;
    }
    if (i < parked_) {
      --parked_;  // closed while parked: nothing to reopen
    } else if (i > 0 && i - 1 < parked_) {
      Unpark(members_[i - 1], folder->fd);
      parked_ = i - 1;
    }
    members_.erase(members_.begin() + static_cast<std::ptrdiff_t>(i));
    return;
  }
}

OwnedFolder HoldFolder(int fd) {
  if (fd < 0) {
    return OwnedFolder();
  }
  auto state = std::make_unique<FolderState>();
  state->fd = fd;
  return OwnedFolder(state.release());
}

OwnedFolder HoldChainRoot(int fd) {
  OwnedFolder folder = HoldFolder(fd);
  if (folder.IsOpen()) {
    folder.Get()->chain = std::make_unique<FolderChain>().release();  // CloseFolder ends it
    folder.Get()->chain->Join(folder.Get());
  }
  return folder;
}

OwnedFolder HoldBelow(Folder parent, int fd) {
  OwnedFolder folder = HoldFolder(fd);
  if (folder.IsOpen() && parent != nullptr && parent->chain != nullptr) {
    folder.Get()->chain = parent->chain;
    folder.Get()->chain->Join(folder.Get());
  }
  return folder;
}

void TakeChainPlace(Folder member, Folder folder) {
  if (member != nullptr && folder != nullptr && member->chain != nullptr) {
    member->chain->Replace(member, folder);
    folder->chain = member->chain;
    member->chain = nullptr;
  }
}

bool ParkOutermost(Folder keep) {
  return keep != nullptr && keep->chain != nullptr && keep->chain->ParkOutermost(keep);
}

void GiveBackOnTheWay(Folder innermost) {
  while (innermost != nullptr && innermost->chain != nullptr && innermost->chain->Holding() > 2 &&
         ParkOutermost(innermost)) {
  }
}

void CloseFolder(Folder folder) {
  if (folder == nullptr) {
    return;
  }
  const std::unique_ptr<FolderState> owned(folder);
  if (folder->chain != nullptr) {
    folder->chain->Leave(folder);
    if (folder->chain->IsEmpty()) {
      const std::unique_ptr<FolderChain> last(folder->chain);
    }
  }
  if (folder->fd >= 0) {
    close(folder->fd);
  }
  if (folder->kept >= 0) {
    close(folder->kept);
  }
}

ListingBuffer* ListingBufferOf(Folder folder) {
  return folder->chain != nullptr ? &folder->chain->listings : nullptr;
}

bool HoldsItsFolder(Folder folder) {
  return folder != nullptr &&
         (folder->fd >= 0 || (folder->chain != nullptr && folder->chain->Reopen(folder)));
}

int FolderDescriptor(Folder folder) {
  if (!HoldsItsFolder(folder)) {
    return -1;
  }
  return folder->fd;
}
