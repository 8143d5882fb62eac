// An open folder on Windows.
#pragma once

#include <string>

#include "platform/platform.h"

struct FolderState {
  HANDLE handle = INVALID_HANDLE_VALUE;
  Listing* listing = nullptr;  // the listing reading it, if any
  // Under Wine, the folder's full path as the run named it (wine.cpp).
  std::wstring path;
  bool pathKnown = false;
};

// A folder record for the open handle, which it then owns; none for
// INVALID_HANDLE_VALUE.
OwnedFolder HoldFolder(HANDLE handle);

// The handle of an open folder; it stays owned by the folder.
inline HANDLE HandleOf(Folder folder) {
  return folder->handle;
}
