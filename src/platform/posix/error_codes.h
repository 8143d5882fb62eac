// How the POSIX layer turns an errno value into a Windows error code.
#pragma once

#include "system_types.h"

// The Windows error code for `err`. ENOENT is a missing file: a missing
// folder on the way fails another way (ENOTDIR) or is told by the caller.
DWORD ErrorFromErrno(int err);
