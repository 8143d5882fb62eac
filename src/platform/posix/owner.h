// Whose files the run trusts on POSIX: the one rule for the links on the way
// to the install folder and for the hive that records it.
#pragma once

#include <sys/stat.h>

// Owned by root, or by the user the run belongs to (a player who moved the
// game with a link of their own).
bool IsTrustedOwner(const struct stat& status);

// A trusted owner's, and writable by no group and no other user: nobody else
// could have shaped it.
bool IsTrustedAndUnshared(const struct stat& status);

// Whether the owners and modes shown of the open entry `fd` are the kernel's
// own, or those of a FUSE daemon that root or the running user runs (its
// mount's user_id). Another user's daemon, reachable by the run where
// fuse.conf lets him allow others in, shows whatever owners it likes: a
// link of root's to wherever its daemon chooses. False where it cannot be
// told.
bool ShowsTrustedOwners(int fd);
