// The install folder named by the record, opened once per run
// (install_folder.cpp).
#pragma once

#include <optional>
#include <string>

#include "platform/platform.h"

// The install folder as a run reaches it. Its folders are closed with it.
struct InstallFolder {
  std::string text;     // as recorded: the output lines build their paths from it
  OwnedFolder parent;   // the folder that holds it; none for a root
  NativeName name;      // its own name in `parent`
  OwnedFolder self;     // none when it could not be opened
  bool isRoot = false;  // the root of a volume or file system: never emptied
  // Why `self` is not open, or why `parent` is not: a root, or lost.
  DWORD error = ERROR_SUCCESS;
  // What every step below it gives while `self` is not open: a missing
  // folder's path not found, or the code of the link rule's refusal.
  DWORD belowError = ERROR_PATH_NOT_FOUND;
};

// Opens the install folder named by `recorded`, the record's text exactly as
// stored, resolving it one name at a time (install_folder.cpp). None
// when the text is no folder at all: not a fully qualified path, a "." or
// ".." component, a magic link (/proc) on the way, on Windows a name's
// trailing dot or blank outside the "\\?\" form. A link on the way is followed
// only under the one rule for links (install_folder.cpp); a link it refuses,
// and a missing folder, leave `self` closed and `error` says why.
std::optional<InstallFolder> OpenInstallFolder(const NativeName& recorded);
