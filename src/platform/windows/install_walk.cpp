// The record's walk to the install folder on Windows: one name at a time from
// the drive's root or the share, so that each link on the way is judged by
// its owner before it is followed. The folder handles kept are opened with
// delete sharing, as the install folder and the names in it are removed
// later.

#include "platform/windows/nt_calls.h"

#include <string>
#include <vector>

#include "platform/system.h"
#include "platform/windows/owner.h"

namespace {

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

bool IsSeparator(wchar_t c, bool verbatim) {
  return c == L'\\' || (!verbatim && c == L'/');
}

bool IsDriveLetter(wchar_t c) {
  return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z');
}

// The record split into the NT path of where it starts (a drive's root, a
// share) and the names below it. False for anything but a fully qualified
// path: "X:\...", "\\server\share\...", "\\?\X:\...", "\\?\UNC\server\share\...".
// In the forms without "\\?\" Win32 would drop a name's trailing dots and
// blanks; such a name is refused rather than guessed at.
bool SplitRecord(const std::wstring& text, std::wstring* start, std::vector<std::wstring>* names) {
  const bool verbatim = text.compare(0, 4, L"\\\\?\\") == 0;
  std::size_t at = verbatim ? 4 : 0;
  bool share = false;
  if (verbatim && text.size() >= at + 4 &&
      CompareStringOrdinal(text.data() + at, 4, L"UNC\\", 4, TRUE) == CSTR_EQUAL) {
    share = true;
    at += 4;
  } else if (!verbatim && text.size() >= 2 && IsSeparator(text[0], false) &&
             IsSeparator(text[1], false)) {
    share = true;
    at = 2;
  } else if (text.size() >= at + 3 && IsDriveLetter(text[at]) && text[at + 1] == L':' &&
             IsSeparator(text[at + 2], verbatim)) {
    *start = L"\\??\\" + text.substr(at, 2) + L"\\";
    at += 3;
  } else {
    return false;  // "C:", "C:name", "\name", "name": resolved against a current folder
  }
  while (at < text.size()) {
    std::size_t end = at;
    while (end < text.size() && !IsSeparator(text[end], verbatim)) {
      ++end;
    }
    if (end > at) {
      const std::wstring name = text.substr(at, end - at);
      if (!IsSingleName(name.data(), name.size()) ||
          (!verbatim && (name.back() == L'.' || name.back() == L' '))) {
        return false;
      }
      names->push_back(name);
    }
    at = end + 1;
  }
  if (share) {
    if (names->size() < 2 || (*names)[0] == L"?" || (*names)[0] == L".") {
      return false;
    }
    *start = L"\\??\\UNC\\" + (*names)[0] + L"\\" + (*names)[1] + L"\\";
    names->erase(names->begin(), names->begin() + 2);
  }
  return true;
}

DWORD ErrorForMissing(NTSTATUS status, bool last) {
  const DWORD code = RtlNtStatusToDosError(status);
  if (!last && (code == ERROR_FILE_NOT_FOUND || code == ERROR_DIRECTORY)) {
    return ERROR_PATH_NOT_FOUND;  // as Win32 reports a missing folder on the way
  }
  return code;
}

// Opens the folder `name` in `parent` during the install folder's walk. A
// link is followed only when a trusted owner made it; while it is judged and
// followed, its handle, opened without delete sharing, keeps anyone from
// putting another entry in its place. The error code; `next` stays closed on
// failure.
DWORD OpenOnTheWay(HANDLE parent, const std::wstring& name, bool last, OwnedHandle* next) {
  Facts listed;
  NativeName stored;
  NTSTATUS status = LookUpEntry(parent, name, &listed, &stored);
  if (!NT_SUCCESS(status)) {
    return ErrorForMissing(status, last);
  }
  OwnedHandle handle;
  status = OpenRelative(parent, stored.data(), stored.size(), true, kFolderAccess | READ_CONTROL,
                        FILE_SHARE_READ | FILE_SHARE_WRITE, kFolderOptions, &handle);
  if (!NT_SUCCESS(status)) {
    return ErrorForMissing(status, last);
  }
  Facts opened;
  status = QueryFacts(handle.Get(), &opened);
  if (!NT_SUCCESS(status)) {
    return RtlNtStatusToDosError(status);
  }
  if (!IsLink(listed) && !IsLink(opened)) {
    if (listed.identity != 0 && listed.identity != opened.identity) {
      return ErrorForMissing(STATUS_OBJECT_NAME_NOT_FOUND, last);  // swapped meanwhile
    }
    *next = std::move(handle);
    return ERROR_SUCCESS;
  }
  if (!IsTrustedOwner(handle.Get())) {
    return ERROR_ACCESS_DENIED;
  }
  status = OpenRelative(parent, stored.data(), stored.size(), true, kFolderAccess,
                        FILE_SHARE_READ | FILE_SHARE_WRITE,
                        kFolderOptions & ~static_cast<ULONG>(FILE_OPEN_REPARSE_POINT), next);
  if (!NT_SUCCESS(status)) {
    return ErrorForMissing(status, last);
  }
  return ERROR_SUCCESS;
}

}  // namespace

bool WalkToInstallFolder(const std::string& recorded, InstallFolder* folder) {
  const int size = MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, recorded.data(),
                                       static_cast<int>(recorded.size()), nullptr, 0);
  if (size <= 0) {
    return false;
  }
  std::wstring text(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, recorded.data(),
                      static_cast<int>(recorded.size()), &text[0], size);
  std::wstring start;
  std::vector<std::wstring> names;
  if (!SplitRecord(text, &start, &names)) {
    return false;
  }
  OwnedHandle current;
  NTSTATUS status = OpenRelative(
      nullptr, start.data(), start.size(), false, kFolderAccess, FILE_SHARE_READ | FILE_SHARE_WRITE,
      kFolderOptions & ~static_cast<ULONG>(FILE_OPEN_REPARSE_POINT), &current);
  if (!NT_SUCCESS(status)) {
    folder->error = ErrorForMissing(status, false);
    return true;
  }
  OwnedHandle parent;
  for (std::size_t i = 0; i < names.size(); ++i) {
    const bool last = i + 1 == names.size();
    OwnedHandle next;
    const DWORD error = OpenOnTheWay(current.Get(), names[i], last, &next);
    if (error != ERROR_SUCCESS) {
      folder->error = error;
      if (last) {
        folder->parent = HoldFolder(current.Release());
        folder->name = names[i];
      }
      return true;
    }
    parent = std::move(current);
    current = std::move(next);
  }
  // The walk's handles keep others from renaming what was judged, the
  // parent's for the whole run; the install folder's own shares delete
  // access, so that the run can remove it.
  OwnedHandle self;
  status = OpenRelative(
      current.Get(), L"", 0, true, kFolderAccess, kShareAll,
      FILE_DIRECTORY_FILE | FILE_SYNCHRONOUS_IO_NONALERT | FILE_OPEN_FOR_BACKUP_INTENT, &self);
  current.Reset(INVALID_HANDLE_VALUE);
  if (!NT_SUCCESS(status)) {
    folder->error = RtlNtStatusToDosError(status);
  } else {
    folder->isRoot = IsVolumeRoot(self.Get());
    folder->self = HoldFolder(self.Release());
  }
  if (!parent.IsOpen() || folder->isRoot) {
    folder->isRoot = true;
    folder->error = ERROR_ACCESS_DENIED;  // what removing a drive's root gives
    return true;
  }
  folder->parent = HoldFolder(parent.Release());
  folder->name = names.back();
  return true;
}
