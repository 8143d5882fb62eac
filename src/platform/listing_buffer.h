// The one large buffer the listings of a run's folders read into, lent to
// whichever reads next (listing.cpp); each system's chain of open folders
// holds one (folder_state.h).
#pragma once

#include <vector>

#include "platform/platform.h"

struct ListingBuffer {
  std::vector<char> bytes;
  Listing* holder = nullptr;  // the listing whose entries are in it
};
