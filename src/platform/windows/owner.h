// Whose links the run follows on the way to the install folder.
#pragma once

#include "platform/windows/nt_calls.h"

// Whether `sid` is one the run trusts with what it deletes: the
// administrators, the system itself, TrustedInstaller, or the user running
// the program (a player who moved the game with a junction of their own).
bool IsTrustedSid(PSID sid);

// Whether the open entry's owner is trusted (IsTrustedSid).
bool IsTrustedOwner(HANDLE handle);

// Whether the open entry's access list lets anyone but the trusted and the
// entry's own owner any of `rights`: no access list at all lets everyone.
// What cannot be read counts as letting them.
bool OthersMayHave(HANDLE handle, ACCESS_MASK rights);
