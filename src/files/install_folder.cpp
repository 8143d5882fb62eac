// The install folder named by the record, reached once per run: the one
// place that decides which record names a folder and which links on the way
// to it are followed, for both systems, over the steps of platform/way.h.
//
// The rule for a link on the way: it is followed only when nobody but root
// (the administrators) and the running user may change it, nor any folder
// the walk passed through since its start: each of those folders is owned by
// one of them, and nobody else may rewrite it or replace the entry the walk
// took from it. Whoever could swap a folder above a link could put another
// link of the same trusted owner in its place. The link's target is then
// walked by the same rule one name at a time, so that every link inside it
// is judged too. A target on another host is no folder of ours. Whoever may
// change a link that an elevated run follows chooses what it deletes: a link
// the run cannot judge is refused, and so is everything below it. Folders on
// the way to no link are the record's to name, and are not judged.
//
// Where the system cannot tell who made a link at the install folder's own
// name (Windows: WayFollowsLinkAtLastName), that link is never followed:
// nothing below it is reached, and the run's own removal of the install
// folder removes the link itself, never what it points to.

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "files/install_folder.h"
#include "files/files.h"
#include "platform/platform.h"
#include "platform/way.h"

namespace {

constexpr int kMostLinks = 40;  // as POSIX kernels allow in one path

bool IsDot(const NativeName& name) {
  return name.size() == 1 && name[0] == '.';
}

bool IsDotDot(const NativeName& name) {
  return name.size() == 2 && name[0] == '.' && name[1] == '.';
}

// Win32 reports a missing folder on the way as a path not found, whatever
// the last name's own code would be.
DWORD ErrorOnTheWay(DWORD code) {
  return code == ERROR_FILE_NOT_FOUND || code == ERROR_DIRECTORY ? ERROR_PATH_NOT_FOUND : code;
}

// Whether nothing but "." is left to walk: the name just opened is the
// install folder's own.
bool IsLastName(const std::vector<NativeName>& pending) {
  return std::all_of(pending.begin(), pending.end(), IsDot);
}

// A run refused on the way: nothing below is reached, and every step's
// removal, the install folder's own included, reports the refusal's code.
InstallFolder Refused(InstallFolder folder, DWORD code) {
  folder.error = code;
  folder.belowError = code;
  return folder;
}

// Judges one step of the walk: the folder it stands in and the entry it has
// opened there. `*entryGuard` is the entry's, for a link's own judgement.
bool IsStepOnTheWayUnchangeable(Folder folder, Folder entry, WayKind kind, WayGuard* entryGuard) {
  WayGuard folderGuard;
  return JudgeOnTheWay(folder, WayKind::kFolder, &folderGuard) == ERROR_SUCCESS &&
         JudgeOnTheWay(entry, kind, entryGuard) == ERROR_SUCCESS &&
         IsStepUnchangeable(folderGuard, *entryGuard);
}

}  // namespace

bool IsStepUnchangeable(const WayGuard& folder, const WayGuard& entry) {
  if (!folder.ownerTrusted || folder.othersMayRewrite || folder.othersMayRemoveAny) {
    return false;
  }
  // Others may add names to a folder such as /tmp, but not replace an entry
  // that a trusted user owns and that they may not remove.
  return !folder.othersMayAdd ||
         (entry.ownerTrusted && !entry.othersMayRewrite && !entry.othersMayRemove);
}

bool IsLinkUnchangeable(const WayGuard& link) {
  return link.ownerTrusted && !link.othersMayRewrite && !link.othersMayRetarget &&
         !link.othersMayRemove;
}

std::optional<InstallFolder> OpenInstallFolder(const NativeName& recorded) {
  WayText record;
  if (!SplitRecord(recorded, &record) || record.start != WayText::Start::kRoot) {
    return std::nullopt;
  }
  for (const NativeName& name : record.names) {
    if (IsDot(name) || IsDotDot(name)) {
      return std::nullopt;  // the record's own text is taken as spelt, never resolved
    }
  }
  InstallFolder folder;
  folder.text = TextFromNative(recorded.data(), recorded.size());
  WayFolders way;
  DWORD error = way.Restart(record.root);
  if (error != ERROR_SUCCESS) {
    folder.error = ErrorOnTheWay(error);
    return folder;
  }
  std::vector<NativeName> pending(record.names.rbegin(), record.names.rend());  // the next last
  int linksFollowed = 0;
  // Whether nobody untrusted may have changed any step since the walk's
  // start; once false, no link below is followed.
  bool wayUnchangeable = true;
  while (!pending.empty()) {
    const NativeName name = std::move(pending.back());
    pending.pop_back();
    if (IsDot(name)) {
      continue;
    }
    if (IsDotDot(name)) {  // only from a link's target
      way.Up();
      continue;
    }
    if (!IsOpen(way.Top())) {
      folder.error = ERROR_PATH_NOT_FOUND;
      return folder;
    }
    OwnedFolder entry;
    WayKind kind = WayKind::kFolder;
    NativeName stored;
    error = OpenOnTheWay(way.Top(), name, &entry, &kind, &stored);
    if (error != ERROR_SUCCESS) {
      if (!pending.empty()) {
        folder.error = ErrorOnTheWay(error);
        return folder;  // nothing to remove: every step reports the missing path
      }
      folder.error = error;
      if (error != ERROR_DIRECTORY) {
        folder.parent = way.TakeTop();
        folder.name = name;
      }
      return folder;
    }
    if (kind == WayKind::kMagic) {
      return std::nullopt;
    }
    if (kind == WayKind::kLink && IsLastName(pending) && !WayFollowsLinkAtLastName()) {
      // The install folder itself is a link: it is removed as one.
      folder.parent = way.TakeTop();
      folder.name = stored;
      return Refused(std::move(folder), ERROR_CANT_RESOLVE_FILENAME);
    }
    WayGuard entryGuard;
    if (wayUnchangeable) {
      wayUnchangeable = IsStepOnTheWayUnchangeable(way.Top(), entry.Get(), kind, &entryGuard);
    }
    if (kind == WayKind::kLink) {
      // Not even the link itself is removed: it is not the run's to judge.
      if (++linksFollowed > kMostLinks) {
        return Refused(std::move(folder), ERROR_CANT_RESOLVE_FILENAME);
      }
      WayText target;
      if (!wayUnchangeable || !IsLinkUnchangeable(entryGuard) ||
          ReadLinkTarget(entry.Get(), &target) != ERROR_SUCCESS ||
          target.start == WayText::Start::kElsewhere) {
        return Refused(std::move(folder), ERROR_ACCESS_DENIED);
      }
      if (target.start == WayText::Start::kRoot) {
        error = way.Restart(target.root);
        if (error != ERROR_SUCCESS) {
          folder.error = ErrorOnTheWay(error);
          return folder;
        }
      }
      pending.insert(pending.end(), target.names.rbegin(), target.names.rend());
      continue;
    }
    way.Down(std::move(entry), stored);
  }
  // The walk stands at the install folder itself.
  if (IsOpen(way.Top())) {
    error = OpenWalkedFolder(way.Top(), &folder.self, &folder.isRoot);
    if (error != ERROR_SUCCESS) {
      folder.error = error;
    }
    if (error == ERROR_CANT_RESOLVE_FILENAME) {
      folder.belowError = error;  // it became a link since it was walked
    }
  } else {
    folder.error = ERROR_PATH_NOT_FOUND;
  }
  // A root is never removed: it has no parent to be removed from, and a
  // volume or file system mounted in a folder stays where it is.
  if (way.AtRoot() || folder.isRoot) {
    folder.isRoot = true;
    folder.error = RootRemovalError();
    return folder;
  }
  folder.name = way.TopName();
  folder.parent = way.TakeAbove(folder.self.Get());
  if (!IsOpen(folder.parent.Get()) && folder.error == ERROR_SUCCESS) {
    // Lost as it was reopened: the install folder was moved since it was
    // walked, and has no parent of the run's to be removed from.
    folder.error = ERROR_PATH_NOT_FOUND;
  }
  return folder;
}
