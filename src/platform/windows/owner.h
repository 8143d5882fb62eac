// Whose links the run follows on the way to the install folder.
#pragma once

#include "platform/windows/nt_calls.h"

// Whether the open entry's owner may have made a link the install folder is
// reached through: the administrators, the system itself, or the user
// running the program (a player who moved the game with a junction of
// their own).
bool IsTrustedOwner(HANDLE handle);
