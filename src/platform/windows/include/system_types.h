// The Windows types, error codes and registry calls, for platform.h: the
// system's own. The Windows build alone has this folder on its include
// path, so that platform.h takes the system's types by one name on both
// systems (posix/include/system_types.h holds the stand-ins).
#pragma once

#include <windows.h>
