// Where Wine behaves otherwise than Windows, and what the layer does about
// it: each workaround here, each called under Wine only.
//
// Wine opens the target of a Unix symbolic link even with
// FILE_OPEN_REPARSE_POINT, shows no reparse tag on the handle, and deletes
// that target through it. Its listings show a link to a folder as a reparse
// point, with the target's file id; a link to a file looks like the file.
// So under Wine an entry is looked up in its folder's listing before it is
// opened, and a file's handle is checked to be the very entry named.
#pragma once

#include "platform/windows/nt_calls.h"
#include "folder_state.h"

// Whether the program runs under Wine, which opens links as their targets.
bool OpensLinksAsTargets();

// Whether a folder reopened as itself may show a reparse point that is no
// link: Wine shows a Unix mount point so (a mount point's tag) on a handle
// reopened from the folder's own, though it opened the folder by its name
// as a plain one. Wine makes no reparse points (it cannot set one), so under
// Wine the file id alone tells a reopen that went elsewhere.
bool ShowsUnixMountsAsReparsePoints();

// Whether `name` can be reached in `parent` (CheckReach), and what the entry
// about to be opened there must turn out to be: the
// identity its listing gave, whether the listing shows a link, and the name
// as stored. Under Wine it is looked up in the parent's listing, the only
// place a Unix link shows; elsewhere the handle opened tells, and only the
// caller's `identity` is known. The error code: as the lookup failed, or
// `mismatch` when `identity` (not 0) is not the listed entry's.
struct ExpectedEntry {
  std::uint64_t identity = 0;
  bool listedAsLink = false;
  NativeName stored;
};
DWORD ExpectEntry(Folder parent, const NativeName& name, std::uint64_t identity, DWORD mismatch,
                  ExpectedEntry* expected);

// Whether `child`, opened as `name` in `parent`, is that entry itself and not
// what a link of that name points to: the child's full path as Wine reports
// it, drive included, is exactly the parent's path as the run named it and
// `name`. False where the parent's path is not known so.
bool IsEntryItself(FolderState* parent, const NativeName& name, HANDLE child);

// A folder's path under Wine is the one the run reached it by, never the one
// Wine reports for it: Wine drops a name's trailing dots and blanks from the
// paths it reports (even in the middle), so its report for a folder "Game."
// would be the path of "Game" beside it. A root's path is Wine's report,
// with no name to lose; a folder below takes its parent's and its own name.
void KnowRootPathUnderWine(FolderState* root);
void KnowPathUnderWine(const FolderState* parent, const NativeName& name, FolderState* child);
