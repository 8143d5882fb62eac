// The descriptor behind an open Folder, for the other POSIX stand-ins.
#pragma once

#include "platform/platform.h"

// The descriptor of `folder`, or -1 with ERROR_PATH_NOT_FOUND for a folder
// that was never opened or was lost. It stays owned by the folder.
int FolderDescriptor(Folder folder);
