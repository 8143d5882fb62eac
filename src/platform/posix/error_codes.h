// How the POSIX stand-ins turn an errno value into a Windows error code.
#pragma once

#include "platform/posix/windows_stand_in.h"

// The Windows error code for `err`. ENOENT means a missing file when its parent
// folder exists and a missing path when it does not, as Windows tells them
// apart; the caller says which.
DWORD ErrorFromErrno(int err, bool parentMissing);

// Sets the last-error code that GetLastError returns.
void SetLastErrorCode(DWORD code);
