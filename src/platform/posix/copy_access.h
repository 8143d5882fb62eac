// Who may read a copy on POSIX (posix/copies.cpp): never more than may read
// its source.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include "platform/platform.h"

// Gives the new temporary open as `copy`, whose group is `copyGroup`, who
// may read the source open as `source` (its status `status`): exactly the
// source's access list, or none where the source has none, so that an
// inherited one from the folder's default list never widens it; its
// permission bits from the source's, with the group class taken from the
// list's group entry as the mask lets it, not from the mask alone. The
// owner may always write it; a copy in another group than the source's
// keeps for its group and others only what both had. A file system without
// access lists gets the bits alone. The error code.
DWORD GiveSourceAccess(int source, const struct stat& status, int copy, gid_t copyGroup);
