// The hive: the folder tree that holds the registry on POSIX systems, which
// installers write and the registry stand-ins read.
//
// A key is the folder <root>/HKEY_LOCAL_MACHINE/<key path>, one folder per
// backslash-separated name. A value is a file in its key's folder, named after
// the value: the type's name (REG_SZ, REG_EXPAND_SZ, REG_BINARY, REG_DWORD,
// REG_MULTI_SZ) or a decimal type code on the first line, a line feed, then
// the data bytes exactly as stored. Key and value names match without regard
// to ASCII case; a key is created with the caller's spelling. The root is a
// build setting; VELMORA_REGISTRY moves it, as a Windows emulator's prefix
// moves its registry.
//
// A root run deletes whatever folder the record names, so the hive is read
// the way a strict-modes check reads a user's key files: every folder and
// value file is reached from the root's descriptor one name at a time,
// without following a link (a link is neither a key nor a value), and a
// value counts only when it and every folder from the root down to it belong
// to root or to the effective user and no group or other user may write
// them. Whoever else could write there could choose the folder.
//
// Each call returns its Windows error code, ERROR_SUCCESS when done.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "folder_state.h"
#include "system_types.h"

// The names of the key path `keyPath`, split at its backslashes; false for a
// path with a name that would mean something else as a folder name (empty,
// ".", "..", or one holding a "/").
bool SplitKeyPath(const char* keyPath, std::vector<std::string>* names);

// A key reached from the root: the open folders of the key and of its
// parent, the key's name as stored, and whether the root and every folder
// below it on the way are trusted.
struct KeyWalk {
  OwnedDescriptor parent;
  OwnedDescriptor key;
  std::string name;
  bool trusted = false;
  bool created = false;  // the key itself was made by this walk
};

// Walks from the root to the key `names`, one folder at a time, each found
// in any case; with `create`, the root and a missing key on the way are made,
// each key with the caller's spelling. ERROR_FILE_NOT_FOUND for a missing key.
DWORD WalkToKey(const std::vector<std::string>& names, bool create, KeyWalk* walk);

// Whether the effective user may change the key that `walk` reached.
DWORD CheckKeyWritable(const KeyWalk& walk);

// Reads the value `name`, found in any case, of the key open at `keyFd`:
// its type and its data (at most about a megabyte: Windows keeps values far
// smaller), and the data's full size as the file gives it. Only a regular
// file that the strict-modes rule trusts is read.
DWORD ReadValue(int keyFd, const std::string& name, DWORD* type, std::string* data,
                std::size_t* fullSize);

// Deletes the key that `walk` reached with its values, only when it has no
// subkeys, as Windows does, and only when it and every folder above it are
// trusted and each of its entries is a regular value file that is trusted
// too; otherwise nothing at all is deleted (ERROR_ACCESS_DENIED).
DWORD DeleteKey(const KeyWalk& walk);
