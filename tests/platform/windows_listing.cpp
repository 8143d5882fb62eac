/*
 * Reads a folder's listing to its end and searches the result by name, turning listing errors into
 * non-fatal test failures.
 */
#include "platform/windows_listing.h"

#include <gtest/gtest.h>

namespace windows_listing {

std::vector<Listed> ListFolder(Folder folder) {
  std::vector<Listed> entries;
  OwnedListing listing;
  const DWORD started = StartListing(folder, &listing);
  EXPECT_EQ(started, static_cast<DWORD>(ERROR_SUCCESS));
  // EXPECT_EQ records the failure but does not return, so this check keeps the loop from reading
  // an unstarted listing.
  if (started != ERROR_SUCCESS) {
    return entries;
  }
  FolderEntry entry;
  DWORD code;
  while ((code = ReadListing(listing.Get(), &entry)) == ERROR_SUCCESS) {
    const NativeName name(entry.name, entry.length);
    if (name != L"." && name != L"..") {
      entries.push_back({name, entry.kind, entry.identity});
    }
  }
  // Any code but success ends the loop; this tells the normal end from a read error.
  EXPECT_EQ(code, static_cast<DWORD>(ERROR_NO_MORE_FILES));
  return entries;
}

const Listed* Find(const std::vector<Listed>& entries, const NativeName& name) {
  for (const Listed& entry : entries) {
    if (entry.name == name) {
      // Points into the caller's vector, so it is valid only while that vector lives unchanged.
      return &entry;
    }
  }
  return nullptr;
}

Listed Find(Folder folder, const NativeName& name) {
  const std::vector<Listed> entries = ListFolder(folder);
  const Listed* found = Find(entries, name);
  if (found == nullptr) {
    ADD_FAILURE() << "not listed";
    return Listed{name, EntryKind::kFile, 0};
  }
  return *found;
}

}  // namespace windows_listing
