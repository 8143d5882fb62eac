// A folder's entries as the Windows layer lists them, for the tests of the
// layer with and without Windows' own answers.

#pragma once

#include <cstdint>
#include <vector>

#include "platform/platform.h"

namespace windows_listing {

struct Listed {
  NativeName name;
  EntryKind kind;
  std::uint64_t identity;
};

// Every entry but "." and "..": a test fails unless the listing starts and
// reads to its end.
std::vector<Listed> ListFolder(Folder folder);

// The entry of that name, or none.
const Listed* Find(const std::vector<Listed>& entries, const NativeName& name);

// The entry of that name in `folder`: a test fails when none is listed.
Listed Find(Folder folder, const NativeName& name);

}  // namespace windows_listing
