// The steps of the walk to the install folder on Windows (platform/way.h):
// each name looked up in its folder's listing (which also matches its short
// name) and opened relative to its parent's handle with
// FILE_OPEN_REPARSE_POINT, so that a junction or symbolic link is opened as
// itself; its target is read from the link (FSCTL_GET_REPARSE_POINT) for the
// walk to judge, never resolved by the system. The handles on the way share
// no delete access: while the walk holds them nobody can rename what it
// judged or put another entry in its place.

#include "platform/windows/nt_calls.h"

#include <winioctl.h>

#include <cstring>
#include <cwchar>
#include <memory>
#include <string>
#include <vector>

#include "platform/system.h"
#include "platform/way.h"
#include "folder_state.h"
#include "platform/windows/owner.h"
#include "platform/windows/reparse_target.h"
#include "platform/windows/wine.h"

namespace {

constexpr ULONG kShareNoDelete = FILE_SHARE_READ | FILE_SHARE_WRITE;

// REPARSE_DATA_BUFFER (ntifs.h), the two name-surrogate layouts the walk
// reads: junctions (mount points) and symbolic links.
struct ReparseData {
  ULONG ReparseTag;
  USHORT ReparseDataLength;
  USHORT Reserved;
  USHORT SubstituteNameOffset;
  USHORT SubstituteNameLength;
  USHORT PrintNameOffset;
  USHORT PrintNameLength;
  // Symbolic links have a ULONG of flags here; junctions go on with the names.
};

bool IsSeparator(wchar_t c, bool verbatim) {
  return c == L'\\' || (!verbatim && c == L'/');
}

bool IsDriveLetter(wchar_t c) {
  return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z');
}

bool StartsWith(const NativeName& text, std::size_t at, const wchar_t* prefix) {
  const std::size_t length = std::wcslen(prefix);
  return text.size() >= at + length &&
         CompareStringOrdinal(text.data() + at, static_cast<int>(length), prefix,
                              static_cast<int>(length), TRUE) == CSTR_EQUAL;
}

// The names of `text` from `at` on, split at its separators.
void SplitNames(const NativeName& text, std::size_t at, bool verbatim,
                std::vector<NativeName>* names) {
  while (at < text.size()) {
    std::size_t end = at;
    while (end < text.size() && !IsSeparator(text[end], verbatim)) {
      ++end;
    }
    if (end > at) {
      names->push_back(text.substr(at, end - at));
    }
    at = end + 1;
  }
}

// A volume's root, judged on the handle: the file system names it "\", or
// its final path is its own volume path (a mounted folder, a share's root).
// What cannot be judged counts as a root: it is then not emptied.
bool IsVolumeRoot(HANDLE handle) {
  std::wstring path;
  if (!QueryPathOf(handle, &path) || path == L"\\") {
    return true;
  }
  std::vector<wchar_t> final(MAX_PATH + 1);
  DWORD length = GetFinalPathNameByHandleW(handle, final.data(), static_cast<DWORD>(final.size()),
                                           FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  if (length >= final.size()) {
    final.resize(length + 2);
    length = GetFinalPathNameByHandleW(handle, final.data(), static_cast<DWORD>(final.size()),
                                       FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  }
  if (length == 0 || length >= final.size()) {
    return true;
  }
  std::wstring folder(final.data(), length);
  if (folder.back() != L'\\') {
    folder += L'\\';
  }
  std::vector<wchar_t> volume(folder.size() + 2);
  if (!GetVolumePathNameW(folder.c_str(), volume.data(), static_cast<DWORD>(volume.size()))) {
    return true;
  }
  return CompareStringOrdinal(volume.data(), -1, folder.c_str(), -1, TRUE) == CSTR_EQUAL;
}

// FileRemoteProtocolInformation (ntifs.h), Windows 7 and later: answered
// only for a file on a network redirector.
constexpr FILE_INFORMATION_CLASS kFileRemoteProtocolInformation =
    static_cast<FILE_INFORMATION_CLASS>(55);
constexpr ULONG kFileRemoteDevice = 0x00000010;  // FILE_REMOTE_DEVICE (wdm.h)

// Whether the open entry lies on another machine: its volume's device says
// so, or the redirector names its protocol. A link there is the server's to
// resolve (a share's junction is resolved on the server, and the system does
// not follow a remote link to a local target unless told to), so the walk
// reads none. What cannot be told counts as remote.
bool IsOnRemoteVolume(HANDLE handle) {
  IO_STATUS_BLOCK io;
  FILE_FS_DEVICE_INFORMATION device = {};
  const NTSTATUS status =
      NtQueryVolumeInformationFile(handle, &io, &device, sizeof device, FileFsDeviceInformation);
  if (!NT_SUCCESS(status) || (device.Characteristics & kFileRemoteDevice) != 0 ||
      device.DeviceType == FILE_DEVICE_NETWORK_FILE_SYSTEM) {
    return true;
  }
  alignas(8) char protocol[256];
  const NTSTATUS asked = NtQueryInformationFile(handle, &io, protocol, sizeof protocol,
                                                kFileRemoteProtocolInformation);
  return NT_SUCCESS(asked) || asked == STATUS_BUFFER_OVERFLOW;
}

}  // namespace

// Fully qualified: "X:\...", "\\server\share\...", "\\?\X:\...",
// "\\?\UNC\server\share\...". Outside "\\?\" Win32 drops a name's trailing
// dots and blanks, so the text may mean another folder than it spells: it
// is refused rather than guessed at.
bool SplitRecord(const NativeName& record, WayText* text) {
  const bool verbatim = record.compare(0, 4, L"\\\\?\\") == 0;
  std::size_t at = verbatim ? 4 : 0;
  bool share = false;
  if (verbatim && StartsWith(record, at, L"UNC\\")) {
    share = true;
    at += 4;
  } else if (!verbatim && record.size() >= 2 && IsSeparator(record[0], false) &&
             IsSeparator(record[1], false)) {
    share = true;
    at = 2;
  } else if (record.size() >= at + 3 && IsDriveLetter(record[at]) && record[at + 1] == L':' &&
             IsSeparator(record[at + 2], verbatim)) {
    text->root = L"\\??\\" + record.substr(at, 2) + L"\\";
    at += 3;
  } else {
    return false;  // "C:", "C:name", "\name", "name": resolved against a current folder
  }
  std::vector<NativeName> names;
  SplitNames(record, at, verbatim, &names);
  for (const NativeName& name : names) {
    if (name == L"." || name == L"..") {
      continue;  // the walk refuses them
    }
    if (!IsSingleName(name.data(), name.size()) ||
        (!verbatim && (name.back() == L'.' || name.back() == L' '))) {
      return false;
    }
  }
  if (share) {
    if (names.size() < 2 || names[0] == L"?" || names[0] == L".") {
      return false;
    }
    text->root = L"\\??\\UNC\\" + names[0] + L"\\" + names[1] + L"\\";
    names.erase(names.begin(), names.begin() + 2);
  }
  text->start = WayText::Start::kRoot;
  text->names = std::move(names);
  return true;
}

// A symbolic link's substitute name, absolute when it starts at a root and
// relative otherwise; the reparse data's own tag and flags are read with
// it by ReadLinkTarget.
void SplitLinkTarget(const NativeName& target, WayText* text) {
  const bool absolute = !target.empty() && target[0] == L'\\';
  ReadReparseTarget(IO_REPARSE_TAG_SYMLINK, absolute ? 0 : kSymlinkFlagRelative, target, text);
}

DWORD OpenWayRoot(const NativeName& root, OwnedFolder* folder) {
  OwnedHandle handle;
  const NTSTATUS status = OpenRelative(
      nullptr, root.data(), root.size(), false, kFolderAccess | READ_CONTROL, kShareNoDelete,
      kFolderOptions & ~static_cast<ULONG>(FILE_OPEN_REPARSE_POINT), &handle);
  if (!NT_SUCCESS(status)) {
    return RtlNtStatusToDosError(status);
  }
  *folder = HoldFolder(handle.Release(), std::make_shared<FolderChain>());
  if (OpensLinksAsTargets()) {
    KnowRootPathUnderWine(folder->Get());
  }
  return ERROR_SUCCESS;
}

DWORD OpenOnTheWay(Folder parent, const NativeName& name, OwnedFolder* entry, WayKind* kind,
                   NativeName* stored) {
  if (!IsSingleName(name.data(), name.size())) {
    return ERROR_INVALID_NAME;
  }
  Facts listed;
  NTSTATUS status = LookUpEntry(HandleOf(parent), name, &listed, stored, true);
  if (!NT_SUCCESS(status)) {
    return RtlNtStatusToDosError(status);
  }
  OwnedHandle handle;
  status = OpenRelative(HandleOf(parent), stored->data(), stored->size(), true,
                        kFolderAccess | READ_CONTROL, kShareNoDelete, kFolderOptions, &handle);
  if (!NT_SUCCESS(status)) {
    return RtlNtStatusToDosError(status);
  }
  Facts opened;
  status = QueryFacts(handle.Get(), &opened);
  if (!NT_SUCCESS(status)) {
    return RtlNtStatusToDosError(status);
  }
  // Wine lists a Unix mount point as it lists a link, but opens it as
  // itself: only a handle that is another entry than the one named is a link
  // there.
  const bool shownAsLink = IsLink(listed) || IsLink(opened);
  const bool isLink =
      shownAsLink && !(OpensLinksAsTargets() && IsEntryItself(parent, *stored, handle.Get()));
  if (!shownAsLink && listed.identity != 0 && listed.identity != opened.identity) {
    return ERROR_FILE_NOT_FOUND;  // swapped since it was listed
  }
  *kind = isLink ? WayKind::kLink : WayKind::kFolder;
  *entry = HoldFolder(handle.Release(), parent->chain);
  if (OpensLinksAsTargets()) {
    KnowPathUnderWine(parent, *stored, entry->Get());
  }
  return ERROR_SUCCESS;
}

// Setting or replacing a reparse point takes only FILE_WRITE_DATA or
// FILE_WRITE_ATTRIBUTES on the entry (FSCTL_SET_REPARSE_POINT, MS-FSA), and
// keeps its owner. Under Wine the handle of a link is its target, whose
// owner it gives: a Unix link's own owner is not to be had, so no link's
// owner is trusted there.
DWORD JudgeOnTheWay(Folder entry, WayKind kind, WayGuard* guard) {
  *guard = WayGuard();
  bool ownerTrusted = false;
  ACCESS_MASK others = 0;
  const DWORD error = ReadWhoMayChange(HandleOf(entry), &ownerTrusted, &others);
  if (error != ERROR_SUCCESS) {
    return error;
  }
  guard->ownerTrusted = ownerTrusted && !(kind == WayKind::kLink && OpensLinksAsTargets());
  guard->othersMayRewrite = (others & (WRITE_DAC | WRITE_OWNER)) != 0;
  guard->othersMayRetarget =
      (others & (FILE_WRITE_DATA | FILE_WRITE_ATTRIBUTES | FILE_WRITE_EA)) != 0;
  guard->othersMayRemove = (others & DELETE) != 0;
  guard->othersMayAdd = (others & (FILE_ADD_FILE | FILE_ADD_SUBDIRECTORY)) != 0;
  guard->othersMayRemoveAny = (others & FILE_DELETE_CHILD) != 0;
  return ERROR_SUCCESS;
}

bool WayFollowsLinkAtLastName() {
  return false;
}

DWORD ReadLinkTarget(Folder link, WayText* target) {
  if (OpensLinksAsTargets()) {
    return ERROR_CANT_RESOLVE_FILENAME;
  }
  if (IsOnRemoteVolume(HandleOf(link))) {
    target->start = WayText::Start::kElsewhere;
    return ERROR_SUCCESS;
  }
  std::vector<char> buffer(MAXIMUM_REPARSE_DATA_BUFFER_SIZE);
  DWORD got = 0;
  if (!DeviceIoControl(HandleOf(link), FSCTL_GET_REPARSE_POINT, nullptr, 0, buffer.data(),
                       static_cast<DWORD>(buffer.size()), &got, nullptr)) {
    return GetLastError();
  }
  if (got < sizeof(ReparseData)) {
    return ERROR_CANT_RESOLVE_FILENAME;
  }
  const auto* data = reinterpret_cast<const ReparseData*>(buffer.data());
  std::size_t names = sizeof(ReparseData);
  ULONG flags = 0;
  if (data->ReparseTag == IO_REPARSE_TAG_SYMLINK) {
    names += sizeof flags;
    if (got < names) {
      return ERROR_CANT_RESOLVE_FILENAME;
    }
    std::memcpy(&flags, buffer.data() + sizeof(ReparseData), sizeof flags);
  } else if (data->ReparseTag != IO_REPARSE_TAG_MOUNT_POINT) {
    ReadReparseTarget(data->ReparseTag, 0, NativeName(), target);  // another kind: not walked
    return ERROR_SUCCESS;
  }
  if (names + data->SubstituteNameOffset + data->SubstituteNameLength >
      static_cast<std::size_t>(got)) {
    return ERROR_CANT_RESOLVE_FILENAME;
  }
  const auto* text =
      reinterpret_cast<const wchar_t*>(buffer.data() + names + data->SubstituteNameOffset);
  ReadReparseTarget(data->ReparseTag, flags,
                    NativeName(text, data->SubstituteNameLength / sizeof(wchar_t)), target);
  return ERROR_SUCCESS;
}

// Windows keeps every handle on the way: no descriptor limit to give them
// back for, and no ".." to reopen a folder by.
void GiveBackOnTheWay(Folder /*top*/) {}

// The install folder's own handle shares delete access, so that the run can
// remove it; the parent keeps the walk's handle for the whole run. It is the
// walked folder reopened as itself: one made a mount point or junction since
// the walk judged it is refused as a link at its name would be.
DWORD OpenWalkedFolder(Folder walked, OwnedFolder* self, bool* isRoot) {
  OwnedHandle handle;
  const NTSTATUS status = ReopenAsItself(HandleOf(walked), kFolderAccess, kShareAll, &handle);
  if (status == STATUS_REPARSE_POINT_NOT_RESOLVED) {
    return ERROR_CANT_RESOLVE_FILENAME;
  }
  if (!NT_SUCCESS(status)) {
    return RtlNtStatusToDosError(status);
  }
  *isRoot = IsVolumeRoot(handle.Get());
  *self = HoldFolder(handle.Release(), walked->chain);
  self->Get()->path = walked->path;
  self->Get()->pathKnown = walked->pathKnown;
  return ERROR_SUCCESS;
}

DWORD RootRemovalError() {
  return ERROR_ACCESS_DENIED;  // what removing a drive's root gives
}
