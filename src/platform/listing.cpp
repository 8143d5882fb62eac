// The listing buffer, the same on every system: each system only reads more
// entries and decodes one (posix/listing.cpp, windows/listing.cpp).
//
// A listing reads into one large buffer, lent to whichever listing of the
// run's chain of folders reads next. When a purge enters a subfolder, the entries its folder has
// not yet handled move into a buffer of their own, of just their size: a deep branch holds what it
// has left to do, never a full buffer per level.

#include <memory>
#include <vector>

#include "platform/platform.h"
#include "platform/system.h"

struct Listing {
  Folder folder;
  std::vector<char> own;  // the entries kept back while another listing reads
  char* data = nullptr;
  std::size_t used = 0;
  std::size_t next = 0;
  bool started = false;
  bool complete = false;  // every entry is in `own`: the folder was read to its end
};

namespace {

constexpr std::size_t kListingBuffer = 32768;

void KeepRemainder(Listing* listing) {
  if (listing->data == nullptr || listing->data == listing->own.data()) {
    return;  // nothing read yet, or already its own
  }
  listing->own.assign(listing->data + listing->next, listing->data + listing->used);
  listing->data = listing->own.data();
  listing->used = listing->own.size();
  listing->next = 0;
}

DWORD FillListing(Listing* listing) {
  if (listing->complete) {
    return ERROR_NO_MORE_FILES;
  }
  ListingBuffer* shared = ListingBufferOf(listing->folder);
  if (shared != nullptr && shared->holder != nullptr && shared->holder != listing) {
    KeepRemainder(shared->holder);
  }
  std::vector<char>& buffer = shared != nullptr ? shared->bytes : listing->own;
  if (shared != nullptr) {
    shared->holder = listing;
    listing->own.clear();
  }
  buffer.resize(kListingBuffer);
  listing->data = buffer.data();
  listing->used = 0;
  listing->next = 0;
  std::size_t got = 0;
  const DWORD code =
      ReadMoreEntries(listing->folder, listing->data, kListingBuffer, !listing->started, &got);
  listing->started = true;
  if (shared == nullptr) {
    listing->own.resize(code == ERROR_SUCCESS ? got : 0);  // all of it its own
  }
  if (code != ERROR_SUCCESS) {
    return code;
  }
  if (got == 0) {
    return ERROR_NO_MORE_FILES;
  }
  listing->used = got;
  return ERROR_SUCCESS;
}

}  // namespace

DWORD StartListing(Folder folder, OwnedListing* listing) {
  if (!HoldsItsFolder(folder)) {
    return ERROR_PATH_NOT_FOUND;
  }
  auto made = std::make_unique<Listing>();
  made->folder = folder;
  folder->listing = made.get();
  listing->Reset(made.release());
  return ERROR_SUCCESS;
}

DWORD ReadListing(Listing* listing, FolderEntry* entry) {
  if (listing->next >= listing->used) {
    const DWORD code = FillListing(listing);
    if (code != ERROR_SUCCESS) {
      return code;
    }
  }
  listing->next += DecodeEntry(listing->folder, listing->data + listing->next,
                               listing->used - listing->next, entry);
  return ERROR_SUCCESS;
}

void EndListing(Listing* listing) {
  const std::unique_ptr<Listing> owned(listing);
  ListingBuffer* shared = ListingBufferOf(listing->folder);
  if (shared != nullptr && shared->holder == listing) {
    shared->holder = nullptr;
  }
  listing->folder->listing = nullptr;
}

void ReadListingToTheEnd(Listing* listing) {
  KeepRemainder(listing);
  listing->own.erase(listing->own.begin(),
                     listing->own.begin() + static_cast<std::ptrdiff_t>(listing->next));
  std::vector<char> block(kListingBuffer);
  std::size_t got = 0;
  while (!listing->complete &&
         ReadMoreEntries(listing->folder, block.data(), block.size(), !listing->started, &got) ==
             ERROR_SUCCESS &&
         got > 0) {
    listing->started = true;
    listing->own.insert(listing->own.end(), block.data(), block.data() + got);
  }
  listing->data = listing->own.data();
  listing->used = listing->own.size();
  listing->next = 0;
  listing->complete = true;
}
