// The chain of folders a run opens below one another, outermost first
// (chain.cpp), shared by the folders on it (folder_state.h).
#pragma once

#include <cstddef>
#include <vector>

#include "folder_state.h"
#include "platform/listing_buffer.h"

class FolderChain {
 public:
  // Puts `folder`, opened in the innermost member, innermost.
  void Join(Folder folder) { members_.push_back(folder); }
  // Puts `folder` in the place of `member`, which leaves without a reopen.
  void Replace(Folder member, Folder folder);
  // Takes `folder`, about to be closed, off the chain; the parked member
  // that holds it is reopened from it first.
  void Leave(Folder folder);
  // Parks the outermost member that holds its descriptor, unless it is
  // `keep`; false when there is none to park.
  bool ParkOutermost(Folder keep);
  // Reopens the parked `folder`, and every parked member inside it; false
  // when it is not parked, or one on the way was lost.
  bool Reopen(Folder folder);
  // How many members hold their descriptor.
  std::size_t Holding() const { return members_.size() - parked_; }
  bool IsEmpty() const { return members_.empty(); }

  // openat2 is missing before Linux 5.6, and some sandboxes' seccomp
  // filters answer it with EPERM: after the first such answer the
  // descriptor-by-descriptor checks take over for the rest of the run
  // (open.cpp).
  bool refusesOpenat2 = false;

  ListingBuffer listings;  // the buffer the members' listings share

 private:
  std::vector<Folder> members_;
  std::size_t parked_ = 0;  // members_[0, parked_) have given their descriptor back
};
