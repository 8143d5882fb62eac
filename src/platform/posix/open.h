// Opening one name relative to an open folder's descriptor, never through a
// link: the folder layer's opens, which the hive and the record's walk use
// too. Each gives its error code, as the rest of the layer does.
#pragma once

#include "folder_state.h"
#include "platform/platform.h"

// Opens `name` in the folder at `parent` with `flags` into `fd`, never
// following a link at that name (O_NOFOLLOW), close-on-exec.
DWORD OpenNoFollow(int parent, const char* name, int flags, OwnedDescriptor* fd);

// As OpenNoFollow, and never into another file system or mount either: the
// child must lie on its parent's mount (a bind mount of the same file system
// too); EXDEV's code for a crossing, or where no mount id can be had. `*refusesOpenat2` is set once
// the system has refused openat2, which is then not asked again.
DWORD OpenBeneath(int parent, const char* name, int flags, bool* refusesOpenat2,
                  OwnedDescriptor* fd);

// The id of the mount that `name` in the folder at `fd` lies on ("" for the
// open file itself), from the first source that answers: statx's
// STATX_MNT_ID (Linux 5.8), name_to_handle_at's mount id (2.6.39), then
// /proc/self/fdinfo (3.15), which costs a descriptor. -1 where none does.
long long MountIdAt(int fd, const char* name);
