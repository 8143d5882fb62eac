// An open folder on Windows.
#pragma once

#include <memory>
#include <string>

#include "platform/listing_buffer.h"
#include "platform/platform.h"

// What the system refused once to the folders a run opens below one another,
// which they share from the root the walk starts at: the POSIX semantics of
// deletion and of renaming (Windows 10 1709 and later), not asked for again
// for each file once the system has said it lacks them, and the buffer
// their listings share. Windows gives no handle back, so nothing else is
// kept for the chain.
struct FolderChain {
  bool lacksPosixDelete = false;
  bool lacksPosixRename = false;
  ListingBuffer listings;  // the buffer the folders' listings share
};

struct FolderState {
  HANDLE handle = INVALID_HANDLE_VALUE;
  Listing* listing = nullptr;  // the listing reading it, if any
  // Under Wine, the folder's full path as the run named it (wine.cpp).
  std::wstring path;
  bool pathKnown = false;
  std::shared_ptr<FolderChain> chain;  // none for a folder on no chain
};

// A folder record for the open handle, which it then owns, on `chain`: a
// new one for the root a walk starts from, its parent's for any other; none
// for INVALID_HANDLE_VALUE.
OwnedFolder HoldFolder(HANDLE handle, std::shared_ptr<FolderChain> chain);

// The chain that `folder` is on, or else `none`, for a folder on no chain,
// which then learns nothing for others.
inline FolderChain& ChainOf(Folder folder, FolderChain* none) {
  return folder->chain != nullptr ? *folder->chain : *none;
}

// The handle of an open folder; it stays owned by the folder.
inline HANDLE HandleOf(Folder folder) {
  return folder->handle;
}
