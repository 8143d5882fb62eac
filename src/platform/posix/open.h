// Opening one name relative to an open folder's descriptor, never through a
// link: the folder layer's opens, which the hive and the record's walk use
// too.
#pragma once

// Opens `name` in the folder at `parent` with `flags`, never following a
// link at that name (O_NOFOLLOW), close-on-exec. -1 with errno on failure.
int OpenNoFollow(int parent, const char* name, int flags);

// As OpenNoFollow, and never into another file system or mount either: the
// child must lie on its parent's mount (a bind mount of the same file system
// too). -1 with errno (EXDEV for a crossing, or where no mount id can be
// had) on failure.
int OpenBeneath(int parent, const char* name, int flags);

// The id of the mount that `name` in the folder at `fd` lies on ("" for the
// open file itself), from the first source that answers: statx's
// STATX_MNT_ID (Linux 5.8), name_to_handle_at's mount id (2.6.39), then
// /proc/self/fdinfo (3.15), which costs a descriptor. -1 where none does.
long long MountIdAt(int fd, const char* name);
