// Opens below an open folder on Windows: each name with NtCreateFile relative
// to its parent's handle and with FILE_OPEN_REPARSE_POINT, so a junction, a
// symbolic link or a mount point is opened as itself, never followed. The
// names are the UTF-16 units the listing gave, so no code page conversion
// (best fit: U+FF3C to "\") and no Win32 path rule (a trailing dot or blank
// dropped) can make a name mean another entry. Each opened handle is then
// checked: its own reparse tag, its volume, and its file id against the one
// the listing gave, so a folder swapped for a link since it was listed is not
// entered.

#include "platform/windows/nt_calls.h"

#include <memory>
#include <utility>

#include "platform/system.h"
#include "platform/windows/wine.h"

namespace {

// The serial number of the handle's volume: from FileIdInformation (Windows
// 8 and later; under Wine, also for a drive added while it runs), or else
// from the volume's own information.
NTSTATUS QueryVolumeSerial(HANDLE handle, std::uint64_t* serial) {
  IO_STATUS_BLOCK io;
  FileIdInformation id = {};
  NTSTATUS status = NtQueryInformationFile(handle, &io, &id, sizeof id, kFileIdInformation);
  if (NT_SUCCESS(status) || !IsUnsupported(status)) {
    *serial = id.VolumeSerialNumber;
    return status;
  }
  VolumeInformation volume = {};
  status =
      NtQueryVolumeInformationFile(handle, &io, &volume, sizeof volume, FileFsVolumeInformation);
  if (status == STATUS_BUFFER_OVERFLOW) {
    status = STATUS_SUCCESS;  // only the label was cut
  }
  *serial = volume.volume.VolumeSerialNumber;
  return status;
}

// Whether `child` lies on another volume than `parent`. Where the system
// cannot tell a volume at all, the reparse point checks stand alone.
bool IsOnAnotherVolume(HANDLE parent, HANDLE child) {
  std::uint64_t parentSerial = 0;
  std::uint64_t childSerial = 0;
  const NTSTATUS parentStatus = QueryVolumeSerial(parent, &parentSerial);
  const NTSTATUS childStatus = QueryVolumeSerial(child, &childSerial);
  if (IsUnsupported(parentStatus) || IsUnsupported(childStatus)) {
    return false;
  }
  return !NT_SUCCESS(parentStatus) || !NT_SUCCESS(childStatus) || parentSerial != childSerial;
}

}  // namespace

OwnedFolder HoldFolder(HANDLE handle, std::shared_ptr<FolderChain> chain) {
  if (handle == INVALID_HANDLE_VALUE) {
    return OwnedFolder();
  }
  auto state = std::make_unique<FolderState>();
  state->handle = handle;
  state->chain = std::move(chain);
  return OwnedFolder(state.release());
}

void CloseFolder(Folder folder) {
  const std::unique_ptr<FolderState> owned(folder);
  if (folder != nullptr) {
    NtClose(folder->handle);
  }
}

ListingBuffer* ListingBufferOf(Folder folder) {
  return folder->chain != nullptr ? &folder->chain->listings : nullptr;
}

bool HoldsItsFolder(Folder folder) {
  return folder != nullptr;
}

DWORD OpenSubfolder(Folder parent, const NativeName& name, std::uint64_t identity,
                    OwnedFolder* child) {
  ExpectedEntry expected;
  const DWORD code = ExpectEntry(parent, name, identity, ERROR_PATH_NOT_FOUND, &expected);
  if (code != ERROR_SUCCESS) {
    return code;
  }
  if (expected.listedAsLink) {
    return ERROR_CANT_RESOLVE_FILENAME;  // a link is not entered
  }
  OwnedHandle handle;
  const NTSTATUS status =
      OpenRelative(HandleOf(parent), expected.stored.data(), expected.stored.size(), identity != 0,
                   kFolderAccess, kShareAll, kFolderOptions, &handle);
  if (!NT_SUCCESS(status)) {
    return RtlNtStatusToDosError(status);
  }
  Facts opened;
  if (!NT_SUCCESS(QueryFacts(handle.Get(), &opened)) || IsLink(opened)) {
    return ERROR_CANT_RESOLVE_FILENAME;
  }
  if (expected.identity != 0 && opened.identity != expected.identity) {
    return ERROR_PATH_NOT_FOUND;  // not the folder that was listed
  }
  if (IsOnAnotherVolume(HandleOf(parent), handle.Get())) {
    return ERROR_NOT_SAME_DEVICE;
  }
  *child = HoldFolder(handle.Release(), parent->chain);
  if (OpensLinksAsTargets()) {
    KnowPathUnderWine(parent, expected.stored, child->Get());
  }
  return ERROR_SUCCESS;
}
