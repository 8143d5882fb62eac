// The steps each system gives the walk to the install folder
// (files/install_folder.cpp). The walk decides, once for both systems, which
// record names a folder and which links on the way are followed; these steps
// only open, look and read, one entry at a time, and never follow a link
// themselves (posix/way.cpp, windows/way.cpp).
#pragma once

#include <utility>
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
// (Windows: no delete sharing; POSIX: the walk judges the folders on the way).
// The error code; ERROR_DIRECTORY for an entry that is neither a folder nor
// a link.
DWORD OpenOnTheWay(Folder parent, const NativeName& name, OwnedFolder* entry, WayKind* kind,
                   NativeName* stored);

// Who besides root (the administrators, SYSTEM, TrustedInstaller) and the
// running user may change an entry on the way, or what stands at a name in
// it, as its owner, mode and access list show. Each field starts as the
// worst case: what cannot be read lets everyone.
struct WayGuard {
  // Root (the administrators, SYSTEM, TrustedInstaller) or the running user
  // owns it. Any other owner may always rewrite its mode or access list.
  bool ownerTrusted = false;
  // Others may rewrite its access list or owner (Windows: WRITE_DAC,
  // WRITE_OWNER; on POSIX only its owner may).
  bool othersMayRewrite = true;
  // Others may change a link's target in place (Windows: FILE_WRITE_DATA,
  // FILE_WRITE_ATTRIBUTES or FILE_WRITE_EA, all that setting a reparse point
  // takes; a POSIX link cannot be changed, only replaced).
  bool othersMayRetarget = true;
  // Others may remove or rename it by a right of its own (Windows: DELETE;
  // on POSIX that is its folder's matter).
  bool othersMayRemove = true;
  // Others may add names to it, a folder (POSIX: group or other write,
  // which an access list's named entries reach through its mask; Windows:
  // FILE_ADD_FILE, FILE_ADD_SUBDIRECTORY).
  bool othersMayAdd = true;
  // Others may remove or rename any entry in it, a folder, whoever owns the
  // entry (POSIX: group or other write without the sticky bit; Windows:
  // FILE_DELETE_CHILD).
  bool othersMayRemoveAny = true;
};

// Judges the open entry `entry` of the kind `kind` (the root a walk starts
// from, a folder or a link on the way). Under Wine a link's handle is its
// target, whose owner it gives: a link's own owner is not to be had there,
// so no link's owner counts as trusted.
DWORD JudgeOnTheWay(Folder entry, WayKind kind, WayGuard* guard);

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

// The install folder itself from the walk's handle on it, opened for its
// listing and for its own removal; `*isRoot` when it is the root of a volume
// or file system (or cannot be judged), which is never emptied. `*self`
// takes the walked folder's place among the run's open folders.
// ERROR_CANT_RESOLVE_FILENAME when the folder opened is no longer the one
// walked, or has become a link since (Windows).
DWORD OpenWalkedFolder(Folder walked, OwnedFolder* self, bool* isRoot);

// What removing the root of a volume or file system gives, which the run
// never tries.
DWORD RootRemovalError();

// The folders the walk has passed through, from the root it started at down
// to where it stands, each open as itself; a ".." in a link's target goes
// back up one (way_folders.cpp). Where handles are scarce (POSIX) only the
// last two hold theirs, however deep the walk: the others gave theirs back
// and are reopened from their child, checked to be the very folder, as the
// purge's are.
class WayFolders {
 public:
  // Starts again from `root`, the walk's first or a link's target's.
  DWORD Restart(const NativeName& root);
  // The folder the walk stands in; none where it could not be opened, or
  // was lost: reopened through "..", it was no longer the folder it had been.
  Folder Top() const;
  // Steps into `folder`, opened at `name` in the top.
  void Down(OwnedFolder folder, const NativeName& name);
  // Back up one, for a ".."; a root is its own parent.
  void Up();
  bool AtRoot() const { return names_.empty(); }
  const NativeName& TopName() const { return names_.back(); }
  OwnedFolder TakeTop() { return std::move(folders_.back()); }
  // The folder that holds the top, for the caller to keep, open; `self` is
  // the top opened for its listing (OpenWalkedFolder), if it was, which
  // stands in the walk's own handle on it from then on.
  OwnedFolder TakeAbove(Folder self);

 private:
  void Clear();

  std::vector<OwnedFolder> folders_;
  std::vector<NativeName> names_;  // names_[i] is folders_[i + 1]'s name in folders_[i]
};
