// The folders the walk to the install folder stands in (platform/way.h),
// once for both systems: the system gives handles back as the walk goes
// down, and reopens them as it goes up (posix/chain.cpp).

#include <utility>

#include "platform/system.h"
#include "platform/way.h"

// Outermost first: a folder closed before the one below it has nothing to
// be reopened for.
void WayFolders::Clear() {
  for (OwnedFolder& folder : folders_) {
    folder.Reset(nullptr);
  }
  folders_.clear();
  names_.clear();
}

DWORD WayFolders::Restart(const NativeName& root) {
  Clear();
  OwnedFolder folder;
  const DWORD error = OpenWayRoot(root, &folder);
  folders_.push_back(std::move(folder));
  return error;
}

Folder WayFolders::Top() const {
  const Folder top = folders_.back().Get();
  return HoldsItsFolder(top) ? top : nullptr;
}

void WayFolders::Down(OwnedFolder folder, const NativeName& name) {
  folders_.push_back(std::move(folder));
  names_.push_back(name);
  GiveBackOnTheWay(folders_.back().Get());
}

// The top closed, the folder above it is reopened from it, if it gave its
// handle back.
void WayFolders::Up() {
  if (names_.empty()) {
    return;
  }
  folders_.pop_back();
  names_.pop_back();
}

// The walk's own handle on the top goes first where `self` stands in for it:
// under a small descriptor limit two may be all there are.
OwnedFolder WayFolders::TakeAbove(Folder self) {
  OwnedFolder& above = folders_[folders_.size() - 2];
  if (IsOpen(self)) {
    folders_.back().Reset(nullptr);
  }
  if (!HoldsItsFolder(above.Get())) {
    above.Reset(nullptr);  // lost: no folder to remove the install folder from
  }
  return std::move(above);
}
