// How Windows reads a name surrogate's reparse data: which (tag, flags,
// substitute name) the walk follows, from where, and which it refuses. The
// walk never hands a target back to the system, so it must read each one as
// the system would resolve it, or refuse it: a target read otherwise would
// send the run to a folder that the link does not name.
#pragma once

#include "platform/way.h"
#include "platform/windows/nt_calls.h"

// The one flag a symbolic link's reparse data defines: the substitute name
// is relative to the folder that holds the link.
inline constexpr ULONG kSymlinkFlagRelative = 0x00000001;

// The target of a reparse point with `tag` and (symbolic links only) `flags`
// whose substitute name is `substitute`, taken apart:
// - a mount point (a junction, a volume mounted in a folder) names an
//   absolute NT path with no "." or ".." in it: "\??\C:\..." or
//   "\??\Volume{GUID}\..."; the system never resolves one relative to its
//   folder;
// - an absolute symbolic link names the same forms; its "." and ".." are
//   refused rather than guessed at;
// - a relative symbolic link names names below its folder, ".." included,
//   and never a text that starts at a root ("\??\C:\x", "\x");
// - a form on another host ("\??\UNC\..."), any other device path, an empty
//   name inside the text, a flag this code does not know, and any other tag
//   are no folder of ours (WayText::Start::kElsewhere).
void ReadReparseTarget(ULONG tag, ULONG flags, const NativeName& substitute, WayText* target);
