// The one header through which the system reaches the operating system.
//
// On Windows the registry and error calls are the real ones from
// <windows.h>. Elsewhere they are our own stand-ins with the same names,
// types and meanings (posix/include/system_types.h). Code above this folder
// never asks which system it runs on.
//
// Files and folders are reached by handle only: the install folder is opened
// once, and every folder, deletion and removal below it is relative to its
// parent's open handle, so no name, link or swap can lead a deletion
// outside the tree (the files of windows/ and posix/, and the code both
// share beside this header).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// <windows.h> on Windows, our stand-ins elsewhere: the build puts the
// system's own include folder on the path (CMakeLists.txt).
#include "system_types.h"

#include "platform/owned.h"

// An open registry key, closed with its owner.
inline void CloseKey(HKEY key) {
  RegCloseKey(key);
}
using OwnedKey = Owned<NullableTraits<HKEY, CloseKey>>;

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

// Whether `name` is "." or "..", the two entries that are the folder itself
// and its parent: never a name of its own.
bool IsDotName(const NativeChar* name, std::size_t length);

// Whether `name` is the text `text` (each byte a unit) with only the letters
// A to Z matched in either case: a locale's case rules must not widen what a
// name matches, be it the product's protected folder or a key of the hive.
bool EqualsIgnoringAsciiCase(const NativeChar* name, std::size_t length, const char* text);

// An open folder as the system holds it: a descriptor or a handle, with what
// the system keeps beside it (posix/include/folder_state.h,
// windows/include/folder_state.h).
struct FolderState;

// A folder lent to a call, which borrows it for the call's length. Null for a
// folder that could not be opened: every call on it fails with
// ERROR_PATH_NOT_FOUND, as calls below a missing folder do.
typedef FolderState* Folder;

inline bool IsOpen(Folder folder) {
  return folder != nullptr;
}

void CloseFolder(Folder folder);

using OwnedFolder = Owned<NullableTraits<Folder, CloseFolder>>;

// Opens the subfolder `name` of `parent` into `child`: never through a link
// or a name-surrogate reparse point, never into another volume or file
// system or mount. On Windows `identity`, when not 0, must be that of the
// entry the listing gave: a folder swapped since is not entered; on POSIX the
// descriptor opened is judged by itself (posix/open.cpp) and listings give
// 0. The error code; `child` stays closed on failure.
DWORD OpenSubfolder(Folder parent, const NativeName& name, std::uint64_t identity,
                    OwnedFolder* child);

// What a listed entry is, told by the entry itself, never by a look at what a
// link points to.
enum class EntryKind {
  kFile,
  kFolder,
  // A link that goes as a file does: any POSIX symbolic link, a Windows file
  // symbolic link.
  kLink,
  // A Windows link that goes as a folder does: a junction, a folder symbolic
  // link, a mount point.
  kFolderLink,
};

// One entry of a listing. `name` points into the listing's own buffer and
// stays valid until the next ReadListing or the listing's end.
struct FolderEntry {
  const NativeChar* name;
  std::size_t length;
  EntryKind kind;
  // The file system's own number for it; 0 unknown, as on POSIX always: a
  // listing's d_ino is not the inode's number on every file system.
  std::uint64_t identity;
  // Where the file system keeps it, as far as the listing tells (POSIX:
  // d_ino); 0 where it tells nothing. An order of deletion only, which
  // nothing is judged by.
  std::uint64_t place;
};

// A listing of an open folder, "." and ".." included, read a buffer at a
// time: memory does not grow with the folder's width. The listing borrows
// its folder, which stays open while the listing is (platform/listing.cpp).
struct Listing;
void EndListing(Listing* listing);

using OwnedListing = Owned<NullableTraits<Listing*, EndListing>>;

DWORD StartListing(Folder folder, OwnedListing* listing);
// ERROR_NO_MORE_FILES at the end.
DWORD ReadListing(Listing* listing, FolderEntry* entry);

// Deletes the file `name` in `parent`, or the link itself at that name;
// refuses a folder, and a file marked read-only (ERROR_ACCESS_DENIED), as
// Windows does. `identity`, when not 0, is the listed entry's: under Wine
// another file at that name is not deleted; on Windows, where the name is
// opened as itself, and on POSIX, where unlinkat removes that one name,
// whatever file stands there goes. The error code.
DWORD DeleteFileAt(Folder parent, const NativeName& name, std::uint64_t identity);

// Removes the empty folder `name` in `parent`, or a link standing at that
// name itself, never what it points to. The error code.
DWORD RemoveFolderAt(Folder parent, const NativeName& name, std::uint64_t identity);
