// The NT calls the Windows layer makes, with what MinGW-w64's headers lack,
// and the few steps on them that several files share.
#pragma once

#define WIN32_NO_STATUS
#include <windows.h>
#undef WIN32_NO_STATUS
#include <ntstatus.h>
#include <winternl.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/owned.h"
#include "platform/platform.h"

// Not declared by MinGW-w64's <winternl.h>; as documented for
// ZwQueryDirectoryFile (wdm.h/ntifs.h).
extern "C" NTSTATUS NTAPI NtQueryDirectoryFile(HANDLE FileHandle, HANDLE Event,
                                               PIO_APC_ROUTINE ApcRoutine, PVOID ApcContext,
                                               PIO_STATUS_BLOCK IoStatusBlock,
                                               PVOID FileInformation, ULONG Length,
                                               FILE_INFORMATION_CLASS FileInformationClass,
                                               BOOLEAN ReturnSingleEntry, PUNICODE_STRING FileName,
                                               BOOLEAN RestartScan);

// FileIdInformation (FILE_ID_INFORMATION, ntifs.h), Windows 8 and later, and
// Wine: the volume's serial number and the file's 128-bit id.
inline constexpr FILE_INFORMATION_CLASS kFileIdInformation =
    static_cast<FILE_INFORMATION_CLASS>(59);
struct FileIdInformation {
  ULONGLONG VolumeSerialNumber;
  BYTE FileId[16];
};

// FILE_FS_VOLUME_INFORMATION with room for a label of 64 units, as
// NtQueryVolumeInformationFile fills it.
struct VolumeInformation {
  FILE_FS_VOLUME_INFORMATION volume;
  WCHAR label[64];
};

struct NtHandleTraits {
  using Raw = HANDLE;
  static Raw None() { return INVALID_HANDLE_VALUE; }
  static bool IsNone(Raw raw) { return raw == INVALID_HANDLE_VALUE; }
  static void Close(Raw raw) { NtClose(raw); }
};
using OwnedHandle = Owned<NtHandleTraits>;

inline constexpr ULONG kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
inline constexpr ACCESS_MASK kFolderAccess =
    FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES | SYNCHRONIZE;
inline constexpr ULONG kFolderOptions = FILE_DIRECTORY_FILE | FILE_SYNCHRONOUS_IO_NONALERT |
                                        FILE_OPEN_FOR_BACKUP_INTENT | FILE_OPEN_REPARSE_POINT;

// Opens `name` (`length` UTF-16 units) relative to `root`, or as an NT path
// when `root` is null. A name that a listing gave is matched `exact`ly (a
// folder may tell case); the system's own names, as Win32 matches them.
NTSTATUS OpenRelative(HANDLE root, const wchar_t* name, std::size_t length, bool exact,
                      ACCESS_MASK access, ULONG share, ULONG options, OwnedHandle* handle);

// Whether the status says that the system or its file system lacks a call
// or an information class, rather than that the call failed.
bool IsUnsupported(NTSTATUS status);

// The handle's path from the root of its volume, as the file system names it.
bool QueryPathOf(HANDLE handle, std::wstring* path);

// What a listing or a handle tells of an entry.
struct Facts {
  DWORD attributes = 0;
  DWORD tag = 0;
  std::uint64_t identity = 0;
};

// A name surrogate (junction, symbolic link, mount point) stands for another
// entry, which may lie anywhere. A reparse point without a tag is taken for
// one: Wine lists its links so. Other reparse points (cloud placeholders,
// deduplicated files) are the entries themselves.
bool IsLink(const Facts& facts);

NTSTATUS QueryFacts(HANDLE handle, Facts* facts);
Facts FactsOf(const FILE_ID_BOTH_DIR_INFORMATION& entry);

// Opens the folder that `walked` is open on once more, as itself. An open of
// "" relative to a handle is resolved like any other: without
// FILE_OPEN_REPARSE_POINT, a folder made a mount point or junction since it
// was walked would be opened as the link's target. So the reopen opens a
// reparse point as itself, and the new handle must be the walked folder (its
// file id) and no reparse point, or STATUS_REPARSE_POINT_NOT_RESOLVED.
NTSTATUS ReopenAsItself(HANDLE walked, ACCESS_MASK access, ULONG share, OwnedHandle* handle);

// Looks `name` up in `parent`'s listing: what the entry is, by the entry
// itself, and its name as stored. The entry spelt exactly as `name` wins
// over a case twin; with `orShortName`, an entry whose short (8.3) name is
// `name` counts where no entry's own name is, as the system's path calls
// take it (ChooseEntry). STATUS_NO_SUCH_FILE when the folder holds no such
// name, or twins leave the choice open.
NTSTATUS LookUpEntry(HANDLE parent, const NativeName& name, Facts* facts, NativeName* stored,
                     bool orShortName = false);
