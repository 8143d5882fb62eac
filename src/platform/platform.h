// The one header through which the system reaches the operating system.
//
// On Windows the file, registry and error calls are the real ones from
// <windows.h>. Elsewhere they are our own stand-ins with the same names,
// types and meanings (posix/windows_stand_in.h). Code above this folder never
// asks which system it runs on.
#pragma once

#include <string>

#ifdef _WIN32
#include <windows.h>
#else
#include "platform/posix/windows_stand_in.h"
#endif

// The separator that paths are built with, in the texts themselves.
#ifdef _WIN32
inline constexpr char kPathSeparator[] = "\\";
#else
inline constexpr char kPathSeparator[] = "/";
#endif

// The platform's description of an error code, on one line: the text stops
// before its first line break so that a report stays one line.
std::string DescribeError(DWORD code);

// True when `folder` is the root of a volume or file system, judged on its
// full path with ".", ".." and links resolved, and when it cannot be resolved
// at all. A purge refuses such a folder: a damaged install record must never
// wipe a drive.
bool IsVolumeRoot(const std::string& folder);
