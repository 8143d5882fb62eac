// Files and folders by handle: the install folder opened once, and
// everything below it reached relative to its parent's open handle.
//
// No call here hands a path text to the system below the install folder.
// Each name is opened with NtCreateFile relative to its parent's handle and
// with FILE_OPEN_REPARSE_POINT, so a junction, a symbolic link or a mount
// point is opened as itself, never followed; the names are the UTF-16 units
// the listing gave, so no code page conversion (best fit: U+FF3C to "\") and
// no Win32 path rule (a trailing dot or blank dropped) can make a name mean
// another entry. Each opened handle is then checked: its own reparse tag, its
// volume, and its file id against the one the listing gave, so a folder
// swapped for a link since it was listed is not entered.
//
// Wine opens the target of a Unix symbolic link even with
// FILE_OPEN_REPARSE_POINT, shows no reparse tag on the handle, and deletes
// that target through it. Its listings show a link to a folder as a reparse
// point, with the target's file id; a link to a file looks like the file.
// Removals therefore check the entry in the listing as well as the handle,
// and deletions under Wine check that the handle is the very entry named.

#define WIN32_NO_STATUS
#include <windows.h>
#undef WIN32_NO_STATUS
#include <ntstatus.h>
#include <winternl.h>
#include <aclapi.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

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

// FileIdInformation (FILE_ID_INFORMATION, ntifs.h), Windows 8 and later.
constexpr FILE_INFORMATION_CLASS kFileIdInformation = static_cast<FILE_INFORMATION_CLASS>(59);
struct FileIdInformation {
  ULONGLONG VolumeSerialNumber;
  BYTE FileId[16];
};

constexpr std::size_t kListingBuffer = 32768;
constexpr ULONG kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
constexpr ACCESS_MASK kFolderAccess =
    FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES | SYNCHRONIZE;
constexpr ULONG kFolderOptions = FILE_DIRECTORY_FILE | FILE_SYNCHRONOUS_IO_NONALERT |
                                 FILE_OPEN_FOR_BACKUP_INTENT | FILE_OPEN_REPARSE_POINT;

HANDLE HandleOf(Folder folder) {
  return reinterpret_cast<HANDLE>(folder.handle);
}

Folder FolderOf(HANDLE handle) {
  return Folder{handle == INVALID_HANDLE_VALUE ? kNoFolder
                                               : reinterpret_cast<std::intptr_t>(handle)};
}

void SetErrorFromStatus(NTSTATUS status) {
  SetLastError(RtlNtStatusToDosError(status));
}

// False, with ERROR_PATH_NOT_FOUND, for a folder that was never opened: the
// calls below a missing folder fail as they would on Windows by path.
bool IsUsable(Folder folder) {
  if (IsOpen(folder)) {
    return true;
  }
  SetLastError(ERROR_PATH_NOT_FOUND);
  return false;
}

bool OpensLinksAsTargets() {
  static const bool wine =
      GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
  return wine;
}

// Opens `name` (`length` UTF-16 units) relative to `root`, or as an NT path
// when `root` is null. A name that a listing gave is matched `exact`ly (a
// folder may tell case); the system's own names, as Win32 matches them.
NTSTATUS OpenRelative(HANDLE root, const wchar_t* name, std::size_t length, bool exact,
                      ACCESS_MASK access, ULONG share, ULONG options, HANDLE* handle) {
  *handle = INVALID_HANDLE_VALUE;
  if (length > 0x7FFF) {
    return STATUS_NAME_TOO_LONG;
  }
  UNICODE_STRING text;
  text.Buffer = const_cast<wchar_t*>(name);
  text.Length = static_cast<USHORT>(length * sizeof(wchar_t));
  text.MaximumLength = text.Length;
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &text, exact ? 0 : OBJ_CASE_INSENSITIVE, root, nullptr);
  IO_STATUS_BLOCK io;
  HANDLE opened = nullptr;
  const NTSTATUS status = NtCreateFile(&opened, access, &attributes, &io, nullptr, 0, share,
                                       FILE_OPEN, options, nullptr, 0);
  if (NT_SUCCESS(status)) {
    *handle = opened;
  }
  return status;
}

// One name, neither "." nor "..", with nothing that the system reads as a
// path, a stream or a pattern.
bool IsSingleName(const wchar_t* name, std::size_t length) {
  if (length == 0 || (name[0] == L'.' && (length == 1 || (length == 2 && name[1] == L'.')))) {
    return false;
  }
  for (std::size_t i = 0; i < length; ++i) {
    const wchar_t c = name[i];
    if (c < 0x20 || c == L'\\' || c == L'/' || c == L':' || c == L'*' || c == L'?' || c == L'<' ||
        c == L'>' || c == L'"' || c == L'|') {
      return false;
    }
  }
  return true;
}

bool IsSingleName(const NativeName& name) {
  return IsSingleName(name.data(), name.size());
}

// Whether `name` can be reached in `parent`; if not, the last error says why.
bool CanReach(Folder parent, const NativeName& name) {
  if (!IsUsable(parent)) {
    return false;
  }
  if (!IsSingleName(name)) {
    SetLastError(ERROR_INVALID_NAME);
    return false;
  }
  return true;
}

// What a listing or a handle tells of an entry.
struct Facts {
  DWORD attributes;
  DWORD tag;
  std::uint64_t identity;
};

// A name surrogate (junction, symbolic link, mount point) stands for another
// entry, which may lie anywhere. A reparse point without a tag is taken for
// one: Wine lists its links so. Other reparse points (cloud placeholders,
// deduplicated files) are the entries themselves.
bool IsLink(const Facts& facts) {
  return (facts.attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
         (facts.tag == 0 || IsReparseTagNameSurrogate(facts.tag));
}

NTSTATUS QueryFacts(HANDLE handle, Facts* facts) {
  IO_STATUS_BLOCK io;
  FILE_ATTRIBUTE_TAG_INFORMATION tag = {};
  NTSTATUS status =
      NtQueryInformationFile(handle, &io, &tag, sizeof tag, FileAttributeTagInformation);
  if (!NT_SUCCESS(status)) {
    return status;
  }
  FILE_INTERNAL_INFORMATION internal = {};
  status = NtQueryInformationFile(handle, &io, &internal, sizeof internal, FileInternalInformation);
  if (!NT_SUCCESS(status)) {
    return status;
  }
  facts->attributes = tag.FileAttributes;
  facts->tag = tag.ReparseTag;
  facts->identity = static_cast<std::uint64_t>(internal.IndexNumber.QuadPart);
  return STATUS_SUCCESS;
}

NTSTATUS QueryIdentity(HANDLE handle, std::uint64_t* identity) {
  IO_STATUS_BLOCK io;
  FILE_INTERNAL_INFORMATION internal = {};
  const NTSTATUS status =
      NtQueryInformationFile(handle, &io, &internal, sizeof internal, FileInternalInformation);
  *identity = static_cast<std::uint64_t>(internal.IndexNumber.QuadPart);
  return status;
}

Facts FactsOf(const FILE_ID_BOTH_DIR_INFORMATION& entry) {
  Facts facts;
  facts.attributes = entry.FileAttributes;
  // For a reparse point a listing gives the tag where the EA size would be.
  facts.tag = (entry.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ? entry.EaSize : 0;
  facts.identity = static_cast<std::uint64_t>(entry.FileId.QuadPart);
  return facts;
}

// Looks `name` up in `parent`'s listing: what the entry is, by the entry
// itself, and its name as stored. The search runs on a handle of its own, as
// a listing's search pattern stays with its handle. STATUS_NO_SUCH_FILE when
// the folder holds no such name.
NTSTATUS LookUpEntry(HANDLE parent, const NativeName& name, Facts* facts, NativeName* stored) {
  HANDLE search;
  NTSTATUS status = OpenRelative(
      parent, L"", 0, true, FILE_LIST_DIRECTORY | SYNCHRONIZE, kShareAll,
      FILE_DIRECTORY_FILE | FILE_SYNCHRONOUS_IO_NONALERT | FILE_OPEN_FOR_BACKUP_INTENT, &search);
  if (!NT_SUCCESS(status)) {
    return status;
  }
  alignas(8) char buffer[sizeof(FILE_ID_BOTH_DIR_INFORMATION) + 512 * sizeof(wchar_t)];
  UNICODE_STRING pattern;
  pattern.Buffer = const_cast<wchar_t*>(name.data());
  pattern.Length = static_cast<USHORT>(name.size() * sizeof(wchar_t));
  pattern.MaximumLength = pattern.Length;
  IO_STATUS_BLOCK io;
  status = NtQueryDirectoryFile(search, nullptr, nullptr, nullptr, &io, buffer, sizeof buffer,
                                FileIdBothDirectoryInformation, TRUE, &pattern, TRUE);
  NtClose(search);
  if (status == STATUS_NO_MORE_FILES) {
    return STATUS_NO_SUCH_FILE;
  }
  if (!NT_SUCCESS(status)) {
    return status;
  }
  const auto* entry = reinterpret_cast<const FILE_ID_BOTH_DIR_INFORMATION*>(buffer);
  const int length = static_cast<int>(entry->FileNameLength / sizeof(wchar_t));
  // The pattern also matches short (8.3) names: only the name itself counts.
  if (CompareStringOrdinal(entry->FileName, length, name.data(), static_cast<int>(name.size()),
                           TRUE) != CSTR_EQUAL) {
    return STATUS_NO_SUCH_FILE;
  }
  *facts = FactsOf(*entry);
  stored->assign(entry->FileName, static_cast<std::size_t>(length));
  return STATUS_SUCCESS;
}

bool IsUnsupported(NTSTATUS status) {
  return status == STATUS_INVALID_INFO_CLASS || status == STATUS_NOT_IMPLEMENTED ||
         status == STATUS_INVALID_PARAMETER || status == STATUS_NOT_SUPPORTED ||
         status == STATUS_INVALID_DEVICE_REQUEST;
}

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
  alignas(8) char buffer[sizeof(FILE_FS_VOLUME_INFORMATION) + 64 * sizeof(wchar_t)];
  status =
      NtQueryVolumeInformationFile(handle, &io, buffer, sizeof buffer, FileFsVolumeInformation);
  if (status == STATUS_BUFFER_OVERFLOW) {
    status = STATUS_SUCCESS;  // only the label was cut
  }
  *serial = reinterpret_cast<const FILE_FS_VOLUME_INFORMATION*>(buffer)->VolumeSerialNumber;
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

// The handle's path from the root of its volume, as the file system names it.
bool QueryPathOf(HANDLE handle, std::wstring* path) {
  std::vector<char> buffer(sizeof(FILE_NAME_INFORMATION) + 1024 * sizeof(wchar_t));
  for (;;) {
    IO_STATUS_BLOCK io;
    const NTSTATUS status = NtQueryInformationFile(
        handle, &io, buffer.data(), static_cast<ULONG>(buffer.size()), FileNameInformation);
    const auto* name = reinterpret_cast<const FILE_NAME_INFORMATION*>(buffer.data());
    if (status == STATUS_BUFFER_OVERFLOW &&
        buffer.size() < sizeof(FILE_NAME_INFORMATION) + name->FileNameLength) {
      buffer.resize(sizeof(FILE_NAME_INFORMATION) + name->FileNameLength);
      continue;
    }
    if (!NT_SUCCESS(status)) {
      return false;
    }
    path->assign(name->FileName, name->FileNameLength / sizeof(wchar_t));
    return true;
  }
}

// The path with each name's trailing dots and blanks left out: Wine drops
// them from the last name of any path it reports.
std::wstring WithoutTrailingDotsAndBlanks(const std::wstring& path) {
  std::wstring plain;
  for (wchar_t c : path) {
    if (c == L'\\') {
      while (!plain.empty() && (plain.back() == L'.' || plain.back() == L' ')) {
        plain.pop_back();
      }
    }
    plain += c;
  }
  while (!plain.empty() && (plain.back() == L'.' || plain.back() == L' ')) {
    plain.pop_back();
  }
  return plain;
}

// The path of the folder whose files are being deleted, kept while that
// folder's handle is open (CloseFolder forgets it): it is asked once per
// folder, not once per file.
HANDLE g_pathHolder = INVALID_HANDLE_VALUE;
std::wstring g_heldPath;

// Whether `child` is the entry `name` in `parent` itself, and not what a
// link of that name points to (Wine).
bool IsEntryItself(HANDLE parent, const NativeName& name, HANDLE child) {
  if (g_pathHolder != parent) {
    g_pathHolder = INVALID_HANDLE_VALUE;
    if (!QueryPathOf(parent, &g_heldPath)) {
      return false;
    }
    g_pathHolder = parent;
  }
  std::wstring parentPath = g_heldPath;
  std::wstring childPath;
  if (!QueryPathOf(child, &childPath)) {
    return false;
  }
  if (parentPath.empty() || parentPath.back() != L'\\') {
    parentPath += L'\\';
  }
  const std::wstring expected = WithoutTrailingDotsAndBlanks(parentPath + name);
  const std::wstring found = WithoutTrailingDotsAndBlanks(childPath);
  return CompareStringOrdinal(expected.data(), static_cast<int>(expected.size()), found.data(),
                              static_cast<int>(found.size()), TRUE) == CSTR_EQUAL;
}

// Marks the opened entry for deletion. A read-only file is refused
// (STATUS_CANNOT_DELETE, ERROR_ACCESS_DENIED), a folder that holds anything
// too (ERROR_DIR_NOT_EMPTY).
NTSTATUS DeleteByHandle(HANDLE handle) {
  static bool systemLacksPosixDelete = false;
  IO_STATUS_BLOCK io;
  NTSTATUS status = STATUS_NOT_IMPLEMENTED;
  if (!systemLacksPosixDelete) {
    FileDispositionInformationEx posix = {kFileDispositionDelete | kFileDispositionPosixSemantics};
    status = NtSetInformationFile(handle, &io, &posix, sizeof posix, kFileDispositionInformationEx);
    systemLacksPosixDelete =
        status == STATUS_INVALID_INFO_CLASS || status == STATUS_NOT_IMPLEMENTED;
  }
  if (IsUnsupported(status)) {
    // Before Windows 10 1709, or a file system without it (FAT).
    FILE_DISPOSITION_INFORMATION disposition = {TRUE};
    status = NtSetInformationFile(handle, &io, &disposition, sizeof disposition,
                                  FileDispositionInformation);
  }
  return status;
}

// What the listing of `parent` tells of the entry, where only the listing
// can tell a link: under Wine, which opens a link's target whatever it is
// asked. The lookup also gives the name as stored. Elsewhere the handle
// tells, and `listed` holds the identity the caller gave. False, with the
// last error set, when the entry is not there (or, with `mismatch`, not the
// one listed).
bool LookUpUnderWine(HANDLE parent, const NativeName& name, std::uint64_t identity, DWORD mismatch,
                     Facts* listed, NativeName* stored) {
  listed->attributes = 0;
  listed->tag = 0;
  listed->identity = identity;
  *stored = name;
  if (!OpensLinksAsTargets()) {
    return true;
  }
  const NTSTATUS status = LookUpEntry(parent, name, listed, stored);
  if (!NT_SUCCESS(status)) {
    SetErrorFromStatus(status);
    return false;
  }
  if (identity != 0 && listed->identity != identity) {
    SetLastError(mismatch);
    return false;
  }
  return true;
}

// Who may have made a link that the install folder is reached through: the
// administrators, the system itself, or the user running the program (a
// player who moved the game with a junction of their own).
bool IsTrustedOwner(HANDLE handle) {
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetSecurityInfo(handle, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr,
                      nullptr, &descriptor) != ERROR_SUCCESS) {
    return false;
  }
  if (owner == nullptr || !IsValidSid(owner)) {
    LocalFree(descriptor);
    return false;
  }
  bool trusted = IsWellKnownSid(owner, WinBuiltinAdministratorsSid) ||
                 IsWellKnownSid(owner, WinLocalSystemSid);
  if (!trusted) {
    SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
    PSID installer = nullptr;
    // NT SERVICE\TrustedInstaller, which owns the system's own folders.
    if (AllocateAndInitializeSid(&nt, 6, 80, 956008885, 3418522649, 1831038044, 1853292631,
                                 2271478464, 0, 0, &installer)) {
      trusted = EqualSid(owner, installer) != FALSE;
      FreeSid(installer);
    }
  }
  HANDLE token;
  if (!trusted && OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<char> user(size > 0 ? size : 1);
    if (size > 0 && GetTokenInformation(token, TokenUser, user.data(), size, &size)) {
      trusted = EqualSid(owner, reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid) != FALSE;
    }
    CloseHandle(token);
  }
  LocalFree(descriptor);
  return trusted;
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
// putting another entry in its place. INVALID_HANDLE_VALUE with `*error` set
// when the folder cannot be opened.
HANDLE OpenOnTheWay(HANDLE parent, const std::wstring& name, bool last, DWORD* error) {
  Facts listed;
  NativeName stored;
  NTSTATUS status = LookUpEntry(parent, name, &listed, &stored);
  if (!NT_SUCCESS(status)) {
    *error = ErrorForMissing(status, last);
    return INVALID_HANDLE_VALUE;
  }
  HANDLE handle;
  status = OpenRelative(parent, stored.data(), stored.size(), true, kFolderAccess | READ_CONTROL,
                        FILE_SHARE_READ | FILE_SHARE_WRITE, kFolderOptions, &handle);
  if (!NT_SUCCESS(status)) {
    *error = ErrorForMissing(status, last);
    return INVALID_HANDLE_VALUE;
  }
  Facts opened;
  status = QueryFacts(handle, &opened);
  if (!NT_SUCCESS(status)) {
    NtClose(handle);
    *error = RtlNtStatusToDosError(status);
    return INVALID_HANDLE_VALUE;
  }
  if (!IsLink(listed) && !IsLink(opened)) {
    if (listed.identity != 0 && listed.identity != opened.identity) {
      NtClose(handle);
      *error = ErrorForMissing(STATUS_OBJECT_NAME_NOT_FOUND, last);  // swapped meanwhile
      return INVALID_HANDLE_VALUE;
    }
    return handle;
  }
  if (!IsTrustedOwner(handle)) {
    NtClose(handle);
    *error = ERROR_ACCESS_DENIED;
    return INVALID_HANDLE_VALUE;
  }
  HANDLE target;
  status = OpenRelative(parent, stored.data(), stored.size(), true, kFolderAccess,
                        FILE_SHARE_READ | FILE_SHARE_WRITE,
                        kFolderOptions & ~static_cast<ULONG>(FILE_OPEN_REPARSE_POINT), &target);
  NtClose(handle);
  if (!NT_SUCCESS(status)) {
    *error = ErrorForMissing(status, last);
    return INVALID_HANDLE_VALUE;
  }
  return target;
}

void CloseHandleIfOpen(HANDLE handle) {
  CloseFolder(FolderOf(handle));
}

}  // namespace

NativeName NativeFromAscii(const char* name) {
  NativeName native;
  for (const char* c = name; *c != '\0'; ++c) {
    native += static_cast<wchar_t>(static_cast<unsigned char>(*c));
  }
  return native;
}

// For the output lines only. A character the code page lacks shows as "?",
// never as a look-alike: best fit would turn U+FF3C into "\" and make the
// line name a path that was never touched.
std::string TextFromNative(const NativeChar* name, std::size_t length) {
  if (length == 0) {
    return std::string();
  }
  const int units = static_cast<int>(length);
  // The UTF-8 code page takes no flags, and has no look-alikes to refuse.
  DWORD flags = WC_NO_BEST_FIT_CHARS;
  int size = WideCharToMultiByte(CP_ACP, flags, name, units, nullptr, 0, nullptr, nullptr);
  if (size <= 0) {
    flags = 0;
    size = WideCharToMultiByte(CP_ACP, flags, name, units, nullptr, 0, nullptr, nullptr);
  }
  if (size <= 0) {
    return std::string(length, '?');
  }
  std::string text(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_ACP, flags, name, units, &text[0], size, nullptr, nullptr);
  return text;
}

// The record's text is resolved here one name at a time from the drive's
// root or the share, so that each link on the way is judged by its owner
// before it is followed. The folder handles kept are opened with delete
// sharing, as the install folder and the names in it are removed later.
bool OpenInstallFolder(const std::string& recorded, InstallFolder* folder) {
  folder->text = recorded;
  folder->parent = FolderOf(INVALID_HANDLE_VALUE);
  folder->self = FolderOf(INVALID_HANDLE_VALUE);
  folder->name.clear();
  folder->isRoot = false;
  folder->error = ERROR_SUCCESS;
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
  HANDLE current;
  NTSTATUS status = OpenRelative(
      nullptr, start.data(), start.size(), false, kFolderAccess, FILE_SHARE_READ | FILE_SHARE_WRITE,
      kFolderOptions & ~static_cast<ULONG>(FILE_OPEN_REPARSE_POINT), &current);
  if (!NT_SUCCESS(status)) {
    folder->error = ErrorForMissing(status, false);
    return true;
  }
  HANDLE parent = INVALID_HANDLE_VALUE;
  for (std::size_t i = 0; i < names.size(); ++i) {
    const bool last = i + 1 == names.size();
    DWORD error = ERROR_SUCCESS;
    const HANDLE next = OpenOnTheWay(current, names[i], last, &error);
    if (next == INVALID_HANDLE_VALUE) {
      folder->error = error;
      CloseHandleIfOpen(parent);
      if (last) {
        folder->parent = FolderOf(current);
        folder->name = names[i];
      } else {
        CloseHandleIfOpen(current);
      }
      return true;
    }
    CloseHandleIfOpen(parent);
    parent = current;
    current = next;
  }
  // The walk's handles keep others from renaming what was judged, the
  // parent's for the whole run; the install folder's own shares delete
  // access, so that the run can remove it.
  HANDLE self;
  status = OpenRelative(
      current, L"", 0, true, kFolderAccess, kShareAll,
      FILE_DIRECTORY_FILE | FILE_SYNCHRONOUS_IO_NONALERT | FILE_OPEN_FOR_BACKUP_INTENT, &self);
  CloseHandleIfOpen(current);
  if (!NT_SUCCESS(status)) {
    folder->error = RtlNtStatusToDosError(status);
  } else {
    folder->self = FolderOf(self);
    folder->isRoot = IsVolumeRoot(self);
  }
  if (parent == INVALID_HANDLE_VALUE || folder->isRoot) {
    CloseHandleIfOpen(parent);
    folder->isRoot = true;
    folder->error = ERROR_ACCESS_DENIED;  // what removing a drive's root gives
    return true;
  }
  folder->parent = FolderOf(parent);
  folder->name = names.back();
  return true;
}

void CloseInstallFolder(InstallFolder* folder) {
  CloseFolder(folder->self);
  CloseFolder(folder->parent);
  folder->self = FolderOf(INVALID_HANDLE_VALUE);
  folder->parent = FolderOf(INVALID_HANDLE_VALUE);
}

Folder OpenSubfolder(Folder parent, const NativeName& name, std::uint64_t identity) {
  const Folder none = FolderOf(INVALID_HANDLE_VALUE);
  if (!CanReach(parent, name)) {
    return none;
  }
  Facts listed;
  NativeName stored;
  if (!LookUpUnderWine(HandleOf(parent), name, identity, ERROR_PATH_NOT_FOUND, &listed, &stored)) {
    return none;
  }
  if (IsLink(listed)) {
    SetLastError(ERROR_CANT_RESOLVE_FILENAME);  // a link is not entered
    return none;
  }
  HANDLE handle;
  const NTSTATUS status =
      OpenRelative(HandleOf(parent), stored.data(), stored.size(), identity != 0, kFolderAccess,
                   kShareAll, kFolderOptions, &handle);
  if (!NT_SUCCESS(status)) {
    SetErrorFromStatus(status);
    return none;
  }
  Facts opened;
  DWORD error = ERROR_SUCCESS;
  if (!NT_SUCCESS(QueryFacts(handle, &opened)) || IsLink(opened)) {
    error = ERROR_CANT_RESOLVE_FILENAME;
  } else if (listed.identity != 0 && opened.identity != listed.identity) {
    error = ERROR_PATH_NOT_FOUND;  // not the folder that was listed
  } else if (IsOnAnotherVolume(HandleOf(parent), handle)) {
    error = ERROR_NOT_SAME_DEVICE;
  }
  if (error != ERROR_SUCCESS) {
    NtClose(handle);
    SetLastError(error);
    return none;
  }
  return FolderOf(handle);
}

void CloseFolder(Folder folder) {
  if (IsOpen(folder)) {
    if (g_pathHolder == HandleOf(folder)) {
      g_pathHolder = INVALID_HANDLE_VALUE;
    }
    NtClose(HandleOf(folder));
  }
}

// A listing reads into one large buffer, lent to whichever listing reads
// next. When a purge enters a subfolder, the entries its folder has not yet
// handled move into a buffer of their own, of just their size: a deep branch
// holds what it has left to do, never a full buffer per level.
struct Listing {
  HANDLE folder;
  bool started;
  std::unique_ptr<char[]> own;  // the entries kept back while a subfolder is listed
  char* data;
  std::size_t used;
  std::size_t next;
};

namespace {

std::unique_ptr<char[]> g_sharedBuffer;
Listing* g_sharedHolder = nullptr;

void KeepRemainder(Listing* listing) {
  const std::size_t left = listing->used - listing->next;
  std::unique_ptr<char[]> own(new char[left > 0 ? left : 1]);
  std::memcpy(own.get(), listing->data + listing->next, left);
  listing->own = std::move(own);
  listing->data = listing->own.get();
  listing->used = left;
  listing->next = 0;
}

bool FillListing(Listing* listing) {
  if (g_sharedHolder != nullptr && g_sharedHolder != listing) {
    KeepRemainder(g_sharedHolder);
  }
  if (!g_sharedBuffer) {
    g_sharedBuffer.reset(new char[kListingBuffer]);
  }
  g_sharedHolder = listing;
  listing->own.reset();
  listing->data = g_sharedBuffer.get();
  listing->used = 0;
  listing->next = 0;
  IO_STATUS_BLOCK io;
  // The first read starts from the first entry whatever the handle read
  // before.
  const NTSTATUS status = NtQueryDirectoryFile(
      listing->folder, nullptr, nullptr, nullptr, &io, listing->data, kListingBuffer,
      FileIdBothDirectoryInformation, FALSE, nullptr, listing->started ? FALSE : TRUE);
  listing->started = true;
  if (status == STATUS_NO_MORE_FILES || (NT_SUCCESS(status) && io.Information == 0)) {
    SetLastError(ERROR_NO_MORE_FILES);
    return false;
  }
  if (!NT_SUCCESS(status)) {
    SetErrorFromStatus(status);
    return false;
  }
  listing->used = io.Information;
  return true;
}

}  // namespace

Listing* StartListing(Folder folder) {
  if (!IsUsable(folder)) {
    return nullptr;
  }
  return new Listing{HandleOf(folder), false, nullptr, nullptr, 0, 0};
}

bool ReadListing(Listing* listing, FolderEntry* entry) {
  if (listing->next >= listing->used && !FillListing(listing)) {
    return false;
  }
  const auto* found =
      reinterpret_cast<const FILE_ID_BOTH_DIR_INFORMATION*>(listing->data + listing->next);
  listing->next =
      found->NextEntryOffset == 0 ? listing->used : listing->next + found->NextEntryOffset;
  entry->name = found->FileName;
  entry->length = found->FileNameLength / sizeof(wchar_t);
  entry->identity = static_cast<std::uint64_t>(found->FileId.QuadPart);
  const Facts facts = FactsOf(*found);
  entry->attributes = (facts.attributes & FILE_ATTRIBUTE_DIRECTORY) |
                      (IsLink(facts) ? FILE_ATTRIBUTE_REPARSE_POINT : 0);
  if (entry->attributes == 0) {
    entry->attributes = FILE_ATTRIBUTE_NORMAL;
  }
  return true;
}

void EndListing(Listing* listing) {
  if (g_sharedHolder == listing) {
    g_sharedHolder = nullptr;
  }
  delete listing;
}

// Opens the entry itself (FILE_OPEN_REPARSE_POINT), so that a link goes and
// not what it points to, and marks it for deletion. A folder is refused
// (STATUS_FILE_IS_A_DIRECTORY, ERROR_ACCESS_DENIED), as DeleteFileW does.
bool DeleteFileAt(Folder parent, const NativeName& name, std::uint64_t identity) {
  if (!CanReach(parent, name)) {
    return false;
  }
  HANDLE handle;
  NTSTATUS status = OpenRelative(
      HandleOf(parent), name.data(), name.size(), identity != 0,
      DELETE | FILE_READ_ATTRIBUTES | SYNCHRONIZE, kShareAll,
      FILE_NON_DIRECTORY_FILE | FILE_SYNCHRONOUS_IO_NONALERT | FILE_OPEN_REPARSE_POINT, &handle);
  if (!NT_SUCCESS(status)) {
    SetErrorFromStatus(status);
    return false;
  }
  std::uint64_t opened = 0;
  DWORD error = ERROR_SUCCESS;
  if (identity != 0 && (!NT_SUCCESS(QueryIdentity(handle, &opened)) || opened != identity)) {
    error = ERROR_FILE_NOT_FOUND;  // not the entry that was listed
  } else if (OpensLinksAsTargets() && !IsEntryItself(HandleOf(parent), name, handle)) {
    error = ERROR_CANT_RESOLVE_FILENAME;  // a link whose target this would delete
  }
  if (error == ERROR_SUCCESS) {
    status = DeleteByHandle(handle);
    if (!NT_SUCCESS(status)) {
      error = RtlNtStatusToDosError(status);
    }
  }
  NtClose(handle);
  if (error != ERROR_SUCCESS) {
    SetLastError(error);
    return false;
  }
  return true;
}

// Removes the empty folder, or a link standing at the name itself (a
// junction, a folder symbolic link), never what the link points to.
bool RemoveFolderAt(Folder parent, const NativeName& name, std::uint64_t identity) {
  if (!CanReach(parent, name)) {
    return false;
  }
  Facts listed;
  NativeName stored;
  if (!LookUpUnderWine(HandleOf(parent), name, identity, ERROR_FILE_NOT_FOUND, &listed, &stored)) {
    return false;
  }
  HANDLE handle;
  NTSTATUS status = OpenRelative(HandleOf(parent), stored.data(), stored.size(), identity != 0,
                                 DELETE | FILE_READ_ATTRIBUTES | SYNCHRONIZE, kShareAll,
                                 FILE_DIRECTORY_FILE | FILE_SYNCHRONOUS_IO_NONALERT |
                                     FILE_OPEN_FOR_BACKUP_INTENT | FILE_OPEN_REPARSE_POINT,
                                 &handle);
  if (!NT_SUCCESS(status)) {
    SetErrorFromStatus(status);
    return false;
  }
  Facts opened;
  DWORD error = ERROR_SUCCESS;
  if (!NT_SUCCESS(QueryFacts(handle, &opened)) ||
      (listed.identity != 0 && opened.identity != listed.identity)) {
    error = ERROR_FILE_NOT_FOUND;  // not the entry that was listed
  } else if (IsLink(listed) && !IsLink(opened)) {
    error = ERROR_CANT_RESOLVE_FILENAME;  // opened through the link: this would remove its target
  } else {
    status = DeleteByHandle(handle);
    if (!NT_SUCCESS(status)) {
      error = RtlNtStatusToDosError(status);
    }
  }
  NtClose(handle);
  if (error != ERROR_SUCCESS) {
    SetLastError(error);
    return false;
  }
  return true;
}
