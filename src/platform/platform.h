// The one header through which the system reaches the operating system.
//
// On Windows the registry and error calls are the real ones from
// <windows.h>. Elsewhere they are our own stand-ins with the same names,
// types and meanings (posix/windows_stand_in.h). Code above this folder never
// asks which system it runs on.
//
// Files and folders are reached by handle only: the install folder is opened
// once, and every folder, deletion and removal below it is relative to its
// parent's open handle, so no name, link or swap can lead a deletion
// outside the tree (windows/folders.cpp, posix/folders.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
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

// A name exactly as the file system gives it: UTF-16 units on Windows, bytes
// elsewhere. Never cut, never converted back from the 8-bit text.
#ifdef _WIN32
typedef wchar_t NativeChar;
#else
typedef char NativeChar;
#endif
typedef std::basic_string<NativeChar> NativeName;

// The native form of one of the system's own names ("data", "Velmora.cfg"):
// plain ASCII, the same on every system.
NativeName NativeFromAscii(const char* name);

// The 8-bit text of a native name, for the output lines only: in the system
// code page on Windows, the bytes as they are elsewhere.
std::string TextFromNative(const NativeChar* name, std::size_t length);

// The platform's description of an error code, on one line: the text stops
// before its first line break so that a report stays one line.
std::string DescribeError(DWORD code);

// An open folder: a descriptor on POSIX, a handle on Windows; kNoFolder when
// it could not be opened. Operations on kNoFolder fail with
// ERROR_PATH_NOT_FOUND, as calls below a missing folder do.
struct Folder {
  std::intptr_t handle;
};
inline constexpr std::intptr_t kNoFolder = -1;

inline bool IsOpen(Folder folder) {
  return folder.handle != kNoFolder;
}

// The install folder as a run reaches it.
struct InstallFolder {
  std::string text;  // as recorded: the output lines build their paths from it
  Folder parent;     // the folder that holds it; kNoFolder for a root
  NativeName name;   // its own name in `parent`
  Folder self;       // kNoFolder when it could not be opened
  bool isRoot;       // the root of a volume or file system: never emptied
  DWORD error;       // why `self` is kNoFolder, or why `parent` is for a root
};

// Opens the install folder named by `recorded`, resolving it one component
// at a time. False, with nothing open, when the text is no folder at all: not
// a fully qualified path, a "." or ".." component, a magic link (/proc) on
// the way. A link on the way is followed only when root (the
// administrators) or the running user owns it; otherwise, and when the
// folder is missing, `self` stays kNoFolder and `error` says why.
bool OpenInstallFolder(const std::string& recorded, InstallFolder* folder);
void CloseInstallFolder(InstallFolder* folder);

// Opens the subfolder `name` of `parent`: never through a link or a
// name-surrogate reparse point, never into another volume or file system.
// `identity`, when not 0, must be that of the entry the listing gave: a
// folder swapped since is not entered. kNoFolder on failure, with the last
// error set.
Folder OpenSubfolder(Folder parent, const NativeName& name, std::uint64_t identity);
void CloseFolder(Folder folder);

// One entry of a listing. `name` points into the listing's own buffer and
// stays valid until the next ReadListing or EndListing.
struct FolderEntry {
  const NativeChar* name;
  std::size_t length;
  // FILE_ATTRIBUTE_DIRECTORY for a folder; FILE_ATTRIBUTE_REPARSE_POINT too
  // for a link to a folder (a junction, a folder symbolic link). A POSIX
  // symbolic link is FILE_ATTRIBUTE_REPARSE_POINT alone: links are told by
  // the link itself, never by a look at what they point to.
  DWORD attributes;
  std::uint64_t identity;  // the file system's own number for it; 0 unknown
};

// A listing of an open folder, "." and ".." included, read a buffer at a
// time: memory does not grow with the folder's width. The listing borrows
// `folder`, which stays open while the listing is.
struct Listing;
Listing* StartListing(Folder folder);                    // null on failure, last error set
bool ReadListing(Listing* listing, FolderEntry* entry);  // false at the end or on an error
void EndListing(Listing* listing);

// Deletes the file `name` in `parent`, or the link itself at that name;
// refuses a folder, and a file marked read-only (ERROR_ACCESS_DENIED), as
// Windows does. `identity` as for OpenSubfolder.
bool DeleteFileAt(Folder parent, const NativeName& name, std::uint64_t identity);

// Removes the empty folder `name` in `parent`, or a link standing at that
// name itself, never what it points to.
bool RemoveFolderAt(Folder parent, const NativeName& name, std::uint64_t identity);
