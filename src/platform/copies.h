// Copies of single files, relative to an open folder (posix/copies.cpp,
// windows/copies.cpp).
//
// A copy reads a regular file found by its own name and writes a temporary
// of the copying run's own, created new, flushed to the disk and then put in
// place of the target in one rename while its name still holds that very
// file: the target is at every moment the earlier whole file or the new
// whole one, nothing is ever written through a link, and no other run's
// temporary is ever replaced, renamed or deleted.
//
// Every operation returns its Windows error code, ERROR_SUCCESS (0) when it
// succeeded; on POSIX the code is mapped from errno.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/owned.h"
#include "platform/platform.h"

// The block of the copies that the file system leaves to the program
// (files/copy_content.h). On Windows 64 KiB, the block of Wine's own
// CopyFile: in interleaved back-ups under Wine 8 and 10, 1 MiB and 4 MiB
// blocks were slower and 128 KiB or 256 KiB no steady gain (why is not
// proven: perhaps a block that stays in the processor's cache). Linux keeps
// 1 MiB, which its kernel copy seldom leaves to the loop anyway.
#ifdef _WIN32
inline constexpr std::size_t kPlatformCopyBlock = 64u << 10;
#else
inline constexpr std::size_t kPlatformCopyBlock = 1u << 20;
#endif

// An open file: a descriptor on POSIX, a handle on Windows; closed by its
// owner without a check (a temporary's close that matters is made by
// ReplaceWithTemporary itself).
struct OpenFileTraits {
  using Raw = std::intptr_t;
  static Raw None() { return -1; }
  static bool IsNone(Raw raw) { return raw == -1; }
  static void Close(Raw raw);
};
using OwnedFile = Owned<OpenFileTraits>;

// Opens `name` in `folder` for reading, without waiting and without
// following a link: only a regular file is opened (on Windows also a file
// whose reparse point is not a link, read by its data). ERROR_FILE_NOT_FOUND
// when nothing stands at that name; another code when something does but
// cannot be read as a regular file (a link, a folder, a device or pipe, no
// read permission).
DWORD OpenSourceAt(Folder folder, const NativeName& name, OwnedFile* file);

// Creates `name` in `folder` as a new file for writing, held so that no
// other run takes it for a killed run's leftover (POSIX: an exclusive flock;
// Windows: no sharing) until it is renamed or discarded. Fails with
// ERROR_FILE_EXISTS when anything already stands at that name, a link
// included. Before any byte is written it gets who may read `source`: on
// POSIX its owner and group where the run may give them (otherwise its
// group and others keep only the bits both had), then exactly the source's
// access list or none (never one inherited from the folder's default list)
// and its permission bits with the owner's write bit and without the
// set-user and set-group bits, whatever the umask; on Windows its access
// list, protected from the folder's inheritable entries, where the system
// gives one.
DWORD CreateTemporaryAt(Folder folder, const NativeName& name, const OwnedFile& source,
                        OwnedFile* file);

// Reads up to `size` bytes into `block`; `*got` is 0 at the end of the file.
DWORD ReadBlock(const OwnedFile& file, char* block, std::size_t size, std::size_t* got);

// Writes all `size` bytes of `data`.
DWORD WriteBlock(const OwnedFile& file, const char* data, std::size_t size);

// Puts the open temporary `temporary`, named `temporaryName` in `folder`, in
// place of `target` in the same folder: its data is flushed to the disk,
// then one rename, made only while `temporaryName` still names this very
// file (Windows: by its handle), replaces the file or the link that stands
// at `target` (the link itself, never what it points to), and the rename is
// made durable before this returns. Anything else at `target` (a folder, a
// FIFO, a device) and a file marked read-only are refused, as Windows
// refuses them. On success `temporary` is closed. On failure it is still
// open exactly when its file is still at `temporaryName`, for
// DiscardTemporary; once renamed it is closed, and the target may then hold
// the copy though it may not be on the disk yet.
DWORD ReplaceWithTemporary(Folder folder, OwnedFile& temporary, const NativeName& temporaryName,
                           const NativeName& target);

// Deletes this run's own open temporary `temporary`, named `name` in
// `folder`, and closes it; whatever else stands at that name is left.
void DiscardTemporary(Folder folder, OwnedFile temporary, const NativeName& name);

// Removes the temporary `name` in `folder` that a killed run left, or
// whatever else stands at that name (a link as itself), as DeleteFileAt
// does; `identity` as there. ERROR_SUCCESS when it is gone or nothing was
// there; ERROR_SHARING_VIOLATION, with nothing removed, when a live run
// holds it as its own temporary; otherwise the failed deletion's code.
DWORD RemoveLeftoverAt(Folder folder, const NativeName& name, std::uint64_t identity);

// Sets `*token` to 16 lowercase hexadecimal digits from the system's random
// source (Linux: getrandom, else /dev/urandom; Windows: RtlGenRandom), for
// the names of a run's temporaries: 64 bits nobody can guess, so that no
// set of names planted in advance can be the ones a run picks. The random
// source's error when it gives nothing.
DWORD MakeUniqueToken(std::string* token);
