// Whose folders and links the run trusts on the way to the install folder.
#pragma once

#include "platform/windows/nt_calls.h"

// Whether `sid` is one the run trusts with what it deletes: the
// administrators, the system itself, TrustedInstaller, or the user running
// the program (a player who moved the game with a junction of their own).
bool IsTrustedSid(PSID sid);

// Whether the open entry's owner is trusted (IsTrustedSid), and the rights
// (generic ones mapped for files) that its access list lets anyone have who
// is neither trusted nor its owner: every right where it has no access list
// or an entry of a kind not judged here. The error code of reading them;
// on failure the owner is untrusted and others have every right.
DWORD ReadWhoMayChange(HANDLE handle, bool* ownerTrusted, ACCESS_MASK* othersRights);
