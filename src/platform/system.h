// What each system gives the code that both share (listing.cpp, reach.cpp):
// the few steps that differ, each written once per system, and the system's
// record of an open folder.
#pragma once

#include <cstddef>
#include <string>

#include "platform/listing_buffer.h"
#include "platform/platform.h"

// The system's own record of an open folder, from the include folder the
// build picks (CMakeLists.txt).
#include "folder_state.h"

// The buffer that the listings of `folder`'s chain share; none for a folder
// on no chain, whose listing reads into a buffer of its own.
ListingBuffer* ListingBufferOf(Folder folder);

// Whether the folder is open and holds its descriptor or handle: a POSIX
// folder that gave its descriptor back and could not be reopened does not.
bool HoldsItsFolder(Folder folder);

// Gives back the handles of the walk's folders above `top` but the one that
// holds it (POSIX, where descriptors are scarce; Windows keeps them all: it
// has no ".." to reopen a folder by, and its records are short).
void GiveBackOnTheWay(Folder top);

// Whether a name may hold `unit`: the separators, and on Windows whatever
// the system reads as a stream, a pattern or a device, never.
bool MayHoldUnit(NativeChar unit);

// Reads the folder's next entries into `buffer`, from its first entry when
// `fromStart`; `*got` is the bytes read, 0 at the end.
DWORD ReadMoreEntries(Folder folder, char* buffer, std::size_t size, bool fromStart,
                      std::size_t* got);

// Decodes the entry that starts at `record`, `left` bytes before the end of
// what was read; the bytes from it to the next entry.
std::size_t DecodeEntry(Folder folder, const char* record, std::size_t left, FolderEntry* entry);

// Shared (reach.cpp): whether `name` can be reached in `parent`, as one name
// in an open folder; ERROR_PATH_NOT_FOUND or ERROR_INVALID_NAME if not.
DWORD CheckReach(Folder parent, const NativeName& name);

// Shared (reach.cpp): one name, neither "." nor "..", with no unit the
// system reads as part of a path.
bool IsSingleName(const NativeChar* name, std::size_t length);

// Shared (listing.cpp): reads the rest of the listing into a buffer of its
// own, for a folder about to give its descriptor back: a reopened folder is
// never read on from a saved place.
void ReadListingToTheEnd(Listing* listing);
