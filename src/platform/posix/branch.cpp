// The branch of open folders, and how it reaches any depth under any
// descriptor limit.
//
// The folders opened below one another form one branch, outermost first;
// when descriptors run out, the outermost folders on it give theirs back,
// and each is reopened from its child through ".." when the purge comes back
// up to it, checked to be the very folder it was.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <vector>

#include "platform/platform.h"
#include "platform/system.h"

namespace {

// The install folder's parent, the install folder, then the subfolders the
// run entered, outermost first.
std::vector<Folder> g_branch;
std::size_t g_parked = 0;  // g_branch[0, g_parked) have given their descriptor back

// Reopens the parked folder that holds `child`, through "..". A folder that
// is not the one parked is lost: the purge leaves it, and its removal tells.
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
  OwnedDescriptor fd(child < 0 ? -1 : openat(child, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  struct stat status;
  if (fd.IsOpen() && fstat(fd.Get(), &status) == 0 && status.st_dev == parked->device &&
      status.st_ino == parked->inode) {
    parked->fd = fd.Release();
    return;
  }
  parked->fd = -1;
}

// Reopens a parked folder used while a folder below it on the branch is
// still open (the install folder's parent, when the install folder is
// removed after its purge): each parked folder from the innermost out to it
// is reopened from its child. False when it is not parked, or one on the
// way was lost.
bool ReopenParked(Folder folder) {
  std::size_t index = 0;
  while (index < g_parked && g_branch[index] != folder) {
    ++index;
  }
  if (index >= g_parked || g_parked >= g_branch.size()) {
    return false;
  }
  while (g_parked > index) {
    FolderState* parked = g_branch[g_parked - 1];
    Unpark(parked, g_branch[g_parked]->fd);
    --g_parked;
    if (parked->fd < 0) {
      return false;
    }
  }
  return true;
}

}  // namespace

OwnedFolder HoldFolder(int fd) {
  if (fd < 0) {
    return OwnedFolder();
  }
  auto state = std::make_unique<FolderState>();
  state->fd = fd;
  return OwnedFolder(state.release());
}

OwnedFolder HoldSubfolder(int fd) {
  OwnedFolder folder = HoldFolder(fd);
  if (folder.IsOpen()) {
    g_branch.push_back(folder.Get());
  }
  return folder;
}

void JoinBranchOutermost(Folder folder) {
  if (folder != nullptr && g_parked == 0) {
    g_branch.insert(g_branch.begin(), folder);
  }
}

bool ParkOutermost(Folder keep) {
  if (g_parked >= g_branch.size() || g_branch[g_parked] == keep) {
    return false;
  }
  FolderState* outermost = g_branch[g_parked];
  struct stat status;
  if (fstat(outermost->fd, &status) != 0) {
    return false;
  }
  outermost->device = status.st_dev;
  outermost->inode = status.st_ino;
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
  ++g_parked;
  return true;
}

void CloseFolder(Folder folder) {
  if (folder == nullptr) {
    return;
  }
  const std::unique_ptr<FolderState> owned(folder);
  for (std::size_t i = g_branch.size(); i-- > 0;) {
    if (g_branch[i] != folder) {
      continue;
    }
    if (i < g_parked) {
      --g_parked;  // closed while parked: nothing to reopen
    } else if (i > 0 && i - 1 < g_parked) {
      Unpark(g_branch[i - 1], folder->fd);
      g_parked = i - 1;
    }
    g_branch.erase(g_branch.begin() + static_cast<std::ptrdiff_t>(i));
    break;
  }
  if (folder->fd >= 0) {
    close(folder->fd);
  }
  if (folder->kept >= 0) {
    close(folder->kept);
  }
}

bool HoldsItsFolder(Folder folder) {
  return folder != nullptr && (folder->fd >= 0 || ReopenParked(folder));
}

int FolderDescriptor(Folder folder) {
  if (!HoldsItsFolder(folder)) {
    return -1;
  }
  return folder->fd;
}
