// Opening one name relative to an open folder's descriptor, never through a
// link: the folder layer's opens, which the hive and the record's walk use
// too.
#pragma once

// Opens `name` in the folder at `parent` with `flags`, never following a
// link at that name (O_NOFOLLOW), close-on-exec. -1 with errno on failure.
int OpenNoFollow(int parent, const char* name, int flags);

// As OpenNoFollow, and never into another file system either: the child must
// lie on its parent's device and be no mount root (a bind mount of the same
// device). -1 with errno (EXDEV for a crossing) on failure.
int OpenBeneath(int parent, const char* name, int flags);

// Whether the open file is the root of a mount.
bool IsMountRoot(int fd);
