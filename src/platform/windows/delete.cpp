// Deletions and removals on Windows, by handle: the entry is opened relative
// to its folder without following (FILE_OPEN_REPARSE_POINT), marked for
// deletion, and closed, so that a link goes and not what it points to. On
// Windows a file costs these three calls; under Wine, which opens a Unix
// link's target, the handle is first checked to be the entry itself.

#include "platform/windows/nt_calls.h"

#include "platform/system.h"
#include "platform/windows/wine.h"

namespace {

// FileDispositionInformationEx (FILE_DISPOSITION_INFORMATION_EX, ntddk.h),
// Windows 10 1709 and later: the name goes at once, even while another
// program still holds the file open, as DeleteFileW does since 1809.
constexpr FILE_INFORMATION_CLASS kFileDispositionInformationEx =
    static_cast<FILE_INFORMATION_CLASS>(64);
constexpr ULONG kFileDispositionDelete = 0x00000001;
constexpr ULONG kFileDispositionPosixSemantics = 0x00000002;
struct FileDispositionInformationEx {
  ULONG Flags;
};

// Marks the opened entry for deletion. A read-only file is refused
// (STATUS_CANNOT_DELETE, ERROR_ACCESS_DENIED), a folder that holds anything
// too (ERROR_DIR_NOT_EMPTY). A system that lacks the POSIX semantics is
// asked for them once in a run: `parent`'s chain remembers.
DWORD DeleteByHandle(Folder parent, HANDLE handle) {
  FolderChain none;
  bool& lacksPosixDelete = ChainOf(parent, &none).lacksPosixDelete;
  IO_STATUS_BLOCK io;
  NTSTATUS status = STATUS_NOT_IMPLEMENTED;
  if (!lacksPosixDelete) {
    FileDispositionInformationEx posix = {kFileDispositionDelete | kFileDispositionPosixSemantics};
    status = NtSetInformationFile(handle, &io, &posix, sizeof posix, kFileDispositionInformationEx);
    lacksPosixDelete = status == STATUS_INVALID_INFO_CLASS || status == STATUS_NOT_IMPLEMENTED;
  }
  if (IsUnsupported(status)) {
    // Before Windows 10 1709, or a file system without it (FAT).
    FILE_DISPOSITION_INFORMATION disposition = {TRUE};
    status = NtSetInformationFile(handle, &io, &disposition, sizeof disposition,
                                  FileDispositionInformation);
  }
  return NT_SUCCESS(status) ? ERROR_SUCCESS : RtlNtStatusToDosError(status);
}

// Under Wine: whether the handle is the entry the listing gave, and the
// entry itself rather than a link's target.
DWORD CheckFileUnderWine(Folder parent, const NativeName& name, std::uint64_t identity,
                         HANDLE handle) {
  IO_STATUS_BLOCK io;
  FILE_INTERNAL_INFORMATION internal = {};
  if (identity != 0 && (!NT_SUCCESS(NtQueryInformationFile(handle, &io, &internal, sizeof internal,
                                                           FileInternalInformation)) ||
                        static_cast<std::uint64_t>(internal.IndexNumber.QuadPart) != identity)) {
    return ERROR_FILE_NOT_FOUND;  // not the entry that was listed
  }
  // A name of the system's own ("Velmora.cfg") matches without regard to
  // case: the path to prove is the one of the entry as stored.
  NativeName stored = name;
  Facts listed;
  if (identity == 0 && !NT_SUCCESS(LookUpEntry(HandleOf(parent), name, &listed, &stored))) {
    return ERROR_FILE_NOT_FOUND;
  }
  if (!IsEntryItself(parent, stored, handle)) {
    return ERROR_CANT_RESOLVE_FILENAME;  // a link whose target this would delete
  }
  return ERROR_SUCCESS;
}

}  // namespace

// A folder is refused (STATUS_FILE_IS_A_DIRECTORY, ERROR_ACCESS_DENIED), as
// DeleteFileW does. On Windows a file swapped since it was listed is another
// entry of the same folder, or a link opened as itself: either goes as the
// listed one would have, so no identity is asked.
DWORD DeleteFileAt(Folder parent, const NativeName& name, std::uint64_t identity) {
  const DWORD reach = CheckReach(parent, name);
  if (reach != ERROR_SUCCESS) {
    return reach;
  }
  OwnedHandle handle;
  const NTSTATUS status = OpenRelative(
      HandleOf(parent), name.data(), name.size(), identity != 0,
      DELETE | FILE_READ_ATTRIBUTES | SYNCHRONIZE, kShareAll,
      FILE_NON_DIRECTORY_FILE | FILE_SYNCHRONOUS_IO_NONALERT | FILE_OPEN_REPARSE_POINT, &handle);
  if (!NT_SUCCESS(status)) {
    return RtlNtStatusToDosError(status);
  }
  if (OpensLinksAsTargets()) {
    const DWORD code = CheckFileUnderWine(parent, name, identity, handle.Get());
    if (code != ERROR_SUCCESS) {
      return code;
    }
  }
  return DeleteByHandle(parent, handle.Get());
}

// Removes the empty folder, or a link standing at the name itself (a
// junction, a folder symbolic link), never what the link points to.
DWORD RemoveFolderAt(Folder parent, const NativeName& name, std::uint64_t identity) {
  ExpectedEntry expected;
  const DWORD code = ExpectEntry(parent, name, identity, ERROR_FILE_NOT_FOUND, &expected);
  if (code != ERROR_SUCCESS) {
    return code;
  }
  OwnedHandle handle;
  const NTSTATUS status =
      OpenRelative(HandleOf(parent), expected.stored.data(), expected.stored.size(), identity != 0,
                   DELETE | FILE_READ_ATTRIBUTES | SYNCHRONIZE, kShareAll,
                   FILE_DIRECTORY_FILE | FILE_SYNCHRONOUS_IO_NONALERT |
                       FILE_OPEN_FOR_BACKUP_INTENT | FILE_OPEN_REPARSE_POINT,
                   &handle);
  if (!NT_SUCCESS(status)) {
    return RtlNtStatusToDosError(status);
  }
  Facts opened;
  if (!NT_SUCCESS(QueryFacts(handle.Get(), &opened)) ||
      (expected.identity != 0 && opened.identity != expected.identity)) {
    return ERROR_FILE_NOT_FOUND;  // not the entry that was listed
  }
  if (expected.listedAsLink && !IsLink(opened)) {
    return ERROR_CANT_RESOLVE_FILENAME;  // opened through the link: this would remove its target
  }
  return DeleteByHandle(parent, handle.Get());
}
