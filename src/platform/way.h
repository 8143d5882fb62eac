// The steps each system gives the walk to the install folder
// (files/install_folder.cpp). The walk decides, once for both systems, which
// record names a folder and which links on the way are followed; these steps
// only open, look and read, one entry at a time, and never follow a link
// themselves (posix/way.cpp, windows/way.cpp).
#pragma once

#include <vector>

#include "platform/platform.h"

// A path text taken apart: where it starts, and the names below that.
struct WayText {
  enum class Start {
    kHere,       // relative: from the folder that holds the link
    kRoot,       // from `root`, a root of this machine's own
    kElsewhere,  // another host (a share, a network redirector), or a form
                 // this system's walk does not take: no folder of ours
  };
  Start start = Start::kHere;
  NativeName root;                // the system's own name for the root
  std::vector<NativeName> names;  // a link's target may hold "." and ".."
};

// The record taken apart. False for a text that is no fully qualified path
// (resolved against a current folder) or, on Windows, that its own path calls
// would read otherwise than it is spelt (a name's trailing dots and blanks
// outside the "\\?\" form).
bool SplitRecord(const NativeName& record, WayText* text);

// A link's target text taken apart, as the system reads it.
void SplitLinkTarget(const NativeName& target, WayText* text);

// Opens the root that a text starts from.
DWORD OpenWayRoot(const NativeName& root, OwnedFolder* folder);

enum class WayKind {
  kFolder,
  kLink,   // a symbolic link, a junction, a mount point: never followed here
  kMagic,  // a link of /proc, which names other processes' folders
};

// Opens the entry `name` in `parent` as itself, without following it; on
// Windows also by its short (8.3) name, as the system's path calls take it,
// and without regard to case. `*stored` is its name as the folder holds it.
// While the handle is open nobody can put another entry at its name
// (Windows: no delete sharing; POSIX: the walk judges the link's folder).
// The error code; ERROR_DIRECTORY for an entry that is neither a folder nor
// a link.
DWORD OpenOnTheWay(Folder parent, const NativeName& name, OwnedFolder* entry, WayKind* kind,
                   NativeName* stored);

// Whether root (the administrators, SYSTEM, TrustedInstaller) or the running
// user owns the open link itself. False where the link's own owner cannot be
// read: Wine gives a Unix link's target's owner for the link's.
bool IsLinkOwnerTrusted(Folder link);

// Whether anyone but the link's owner and those trusted may change the link
// or put another entry at its name in `parent`. POSIX: `parent` is another
// user's, or its group or others may write it without the sticky bit.
// Windows: the link's access list lets another user write its data or
// attributes (all that setting a reparse point takes), its access list or
// owner, or delete it; or `parent`'s lets another delete entries in it.
bool OthersMayChangeLink(Folder parent, Folder link);

// Whether a link at the install folder's own name is followed under the one
// rule, as one further up the way is. POSIX: yes, a symbolic link's owner
// there is the one who made it. Windows: no. Setting a reparse point on a
// folder takes only the right to write its data or attributes and keeps the
// folder's owner, so a folder that an installer handed to its users (Full
// control) can be made a junction to any folder, with an access list that
// shows only the administrators: nothing the rule can read tells who wrote
// it.
bool WayFollowsLinkAtLastName();

// The open link's target text, taken apart: none on another machine's
// volume (Windows), whose links are that machine's to resolve.
DWORD ReadLinkTarget(Folder link, WayText* target);

// Whether the walk gives back the handles of the folders it has passed but
// for the last two, and reopens one from its child when a ".." goes back up
// (POSIX: any depth under any descriptor limit). Windows keeps them all: it
// has no ".." to open by, and its records are short.
bool WayGivesBackHandles();

// The folder that holds `folder`, reopened for a ".." in a link's target.
DWORD OpenParentOnTheWay(Folder folder, OwnedFolder* parent);

// The install folder itself from the walk's handle on it, opened for its
// listing and for its own removal; `*isRoot` when it is the root of a volume
// or file system (or cannot be judged), which is never emptied.
// ERROR_CANT_RESOLVE_FILENAME when the folder opened is no longer the one
// walked, or has become a link since (Windows).
DWORD OpenWalkedFolder(Folder walked, OwnedFolder* self, bool* isRoot);

// The install folder's two folders, which the run keeps open to the end:
// on POSIX they join the folders that give their descriptors back under a
// small descriptor limit, the parent outermost; on Windows nothing is done.
void KeepForTheRun(Folder parent, Folder self);

// What removing the root of a volume or file system gives, which the run
// never tries.
DWORD RootRemovalError();
