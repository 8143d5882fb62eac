// Copies of single files on Windows, relative to an open folder's handle.
//
// Files are opened with NtCreateFile relative to the folder's handle, so a
// name is looked up in that very folder and nowhere else. The source is
// opened with FILE_OPEN_REPARSE_POINT, so a symbolic link or junction at its
// name is opened itself, never followed, and is then refused; a file whose
// reparse point is of another kind (a compressed, deduplicated or cloud
// file) is opened again through its own handle for its data. The temporary
// is made with FILE_CREATE, which fails on anything planted at its name, and
// without sharing, so no other run can open, take or delete it; it is put in
// place by a rename of its own handle: whatever stands at the target's name,
// a link included, is replaced, never written through.

#include "platform/windows/nt_calls.h"

#include <aclapi.h>

#include <cstring>
#include <utility>
#include <vector>

#include "platform/copies.h"
#include "folder_state.h"

namespace {

HANDLE AsHandle(std::intptr_t handle) {
  return reinterpret_cast<HANDLE>(handle);
}

std::intptr_t FromHandle(HANDLE handle) {
  return reinterpret_cast<std::intptr_t>(handle);
}

// FILE_RENAME_INFORMATION, whose first member is a BOOLEAN for
// FileRenameInformation and a ULONG of flags for FileRenameInformationEx
// (Windows 10 1709 and later).
struct RenameInformation {
  union {
    BOOLEAN ReplaceIfExists;
    ULONG Flags;
  };
  HANDLE RootDirectory;
  ULONG FileNameLength;
  WCHAR FileName[1];
};
constexpr FILE_INFORMATION_CLASS kFileRenameInformationEx = static_cast<FILE_INFORMATION_CLASS>(65);
constexpr ULONG kRenameReplaceIfExists = 0x1;
constexpr ULONG kRenamePosixSemantics = 0x2;

// Opens or creates `name` in `folder`, never following a link at that name
// and never opening a folder. The NT status.
NTSTATUS OpenAt(Folder folder, const NativeName& name, ACCESS_MASK access, ULONG share,
                ULONG disposition, PSECURITY_DESCRIPTOR security, HANDLE* file) {
  UNICODE_STRING text;
  text.Buffer = const_cast<wchar_t*>(name.c_str());
  text.Length = static_cast<USHORT>(name.size() * sizeof(wchar_t));
  text.MaximumLength = text.Length;
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &text, OBJ_CASE_INSENSITIVE, HandleOf(folder), security);
  IO_STATUS_BLOCK io;
  return NtCreateFile(
      file, access | SYNCHRONIZE, &attributes, &io, nullptr, FILE_ATTRIBUTE_NORMAL, share,
      disposition, FILE_NON_DIRECTORY_FILE | FILE_OPEN_REPARSE_POINT | FILE_SYNCHRONOUS_IO_NONALERT,
      nullptr, 0);
}

bool SameFile(const BY_HANDLE_FILE_INFORMATION& a, const BY_HANDLE_FILE_INFORMATION& b) {
  return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
         a.nFileIndexLow == b.nFileIndexLow;
}

// Why the open file `handle` cannot be read as a file: a link (a name
// surrogate) is refused as a link that could not be resolved is, a device
// or pipe as anything that is not a file on a disk. `*reparse` tells
// whether it is a reparse point of another kind, to be read through a
// handle that does not open the reparse point itself.
DWORD Refusal(HANDLE handle, const BY_HANDLE_FILE_INFORMATION& information, bool* reparse) {
  *reparse = false;
  if ((information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    FILE_ATTRIBUTE_TAG_INFO tag;
    if (!GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &tag, sizeof tag) ||
        IsReparseTagNameSurrogate(tag.ReparseTag)) {
      return ERROR_CANT_RESOLVE_FILENAME;
    }
    *reparse = true;
  }
  return GetFileType(handle) == FILE_TYPE_DISK ? ERROR_SUCCESS : ERROR_ACCESS_DENIED;
}

}  // namespace

void OpenFileTraits::Close(Raw raw) {
  CloseHandle(AsHandle(raw));
}

DWORD OpenSourceAt(Folder folder, const NativeName& name, OwnedFile* file) {
  if (!IsOpen(folder)) {
    return ERROR_PATH_NOT_FOUND;
  }
  // As the C runtime opens a file for reading: others may read and write it.
  constexpr ACCESS_MASK kAccess = FILE_GENERIC_READ | READ_CONTROL;
  constexpr ULONG kShare = FILE_SHARE_READ | FILE_SHARE_WRITE;
  HANDLE handle;
  const NTSTATUS status = OpenAt(folder, name, kAccess, kShare, FILE_OPEN, nullptr, &handle);
  if (!NT_SUCCESS(status)) {
    return RtlNtStatusToDosError(status);
  }
  OwnedFile opened(FromHandle(handle));
  BY_HANDLE_FILE_INFORMATION information;
  if (!GetFileInformationByHandle(handle, &information)) {
    return GetLastError();
  }
  bool reparse = false;
  DWORD refusal = Refusal(handle, information, &reparse);
  if (refusal != ERROR_SUCCESS) {
    return refusal;
  }
  if (reparse) {
    // Opened as itself, such a file reads as its placeholder, not its data.
    // The tag was checked on this very handle, and the second open goes
    // through it, not through the name, which may have changed meanwhile;
    // it must reach the same file, and still no link.
    const HANDLE data = ReOpenFile(handle, kAccess, kShare, 0);
    if (data == INVALID_HANDLE_VALUE) {
      return GetLastError();
    }
    OwnedFile reopened(FromHandle(data));
    BY_HANDLE_FILE_INFORMATION again;
    if (!GetFileInformationByHandle(data, &again)) {
      return GetLastError();
    }
    if (!SameFile(information, again)) {
      return ERROR_CANT_RESOLVE_FILENAME;
    }
    refusal = Refusal(data, again, &reparse);
    if (refusal != ERROR_SUCCESS) {
      return refusal;
    }
    opened = std::move(reopened);
  }
  *file = std::move(opened);
  return ERROR_SUCCESS;
}

DWORD CreateTemporaryAt(Folder folder, const NativeName& name, const OwnedFile& source,
                        OwnedFile* file) {
  if (!IsOpen(folder)) {
    return ERROR_PATH_NOT_FOUND;
  }
  // The copy gets the source's own access list, so that it is readable by
  // no more users than the source; protected, so that the folder's
  // inheritable entries are not merged into it. Where the system cannot
  // give it (Wine keeps none), the copy inherits the folder's, as any new
  // file does.
  PSECURITY_DESCRIPTOR security = nullptr;
  PACL acl = nullptr;
  if (GetSecurityInfo(AsHandle(source.Get()), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                      nullptr, &acl, nullptr, &security) != ERROR_SUCCESS) {
    security = nullptr;
  } else if (acl != nullptr &&
             !SetSecurityDescriptorControl(security, SE_DACL_PROTECTED, SE_DACL_PROTECTED)) {
    LocalFree(security);
    security = nullptr;
  }
  HANDLE handle;
  const NTSTATUS status =
      OpenAt(folder, name, FILE_GENERIC_WRITE | DELETE, 0, FILE_CREATE, security, &handle);
  if (security != nullptr) {
    LocalFree(security);
  }
  if (!NT_SUCCESS(status)) {
    return RtlNtStatusToDosError(status);
  }
  file->Reset(FromHandle(handle));
  return ERROR_SUCCESS;
}

DWORD ReadBlock(const OwnedFile& file, char* block, std::size_t size, std::size_t* got) {
  DWORD read = 0;
  if (!ReadFile(AsHandle(file.Get()), block, static_cast<DWORD>(size), &read, nullptr)) {
    return GetLastError();
  }
  *got = read;
  return ERROR_SUCCESS;
}

DWORD WriteBlock(const OwnedFile& file, const char* data, std::size_t size) {
  while (size > 0) {
    DWORD written = 0;
    if (!WriteFile(AsHandle(file.Get()), data, static_cast<DWORD>(size), &written, nullptr)) {
      return GetLastError();
    }
    if (written == 0) {
      return ERROR_WRITE_FAULT;
    }
    data += written;
    size -= written;
  }
  return ERROR_SUCCESS;
}

DWORD ReplaceWithTemporary(Folder folder, OwnedFile& temporary, const NativeName& temporaryName,
                           const NativeName& target) {
  (void)temporaryName;  // renamed by its handle
  const HANDLE handle = AsHandle(temporary.Get());
  if (!FlushFileBuffers(handle)) {
    return GetLastError();
  }
  // Windows refuses to replace a file marked read-only; Wine does not, so
  // the mark is looked at first.
  HANDLE existing;
  if (NT_SUCCESS(OpenAt(folder, target, FILE_READ_ATTRIBUTES,
                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, FILE_OPEN, nullptr,
                        &existing))) {
    BY_HANDLE_FILE_INFORMATION information;
    const bool readOnly = GetFileInformationByHandle(existing, &information) &&
                          (information.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0;
    CloseHandle(existing);
    if (readOnly) {
      return ERROR_ACCESS_DENIED;
    }
  }
  // The NT call itself: Wine's SetFileInformationByHandle refuses a rename
  // relative to a folder handle. With POSIX semantics a target that others
  // hold open, sharing deletion, is replaced too (the game's exe that a
  // scanner reads); a system or a file system without them is asked for
  // the plain rename, which fails on a target that anyone holds open.
  FolderChain none;
  bool& lacksPosixRename = ChainOf(folder, &none).lacksPosixRename;  // asked once in a run
  const std::size_t nameBytes = target.size() * sizeof(wchar_t);
  std::vector<char> buffer(sizeof(RenameInformation) + nameBytes);
  RenameInformation* rename = reinterpret_cast<RenameInformation*>(buffer.data());
  rename->RootDirectory = HandleOf(folder);
  rename->FileNameLength = static_cast<ULONG>(nameBytes);
  std::memcpy(rename->FileName, target.c_str(), nameBytes);
  IO_STATUS_BLOCK io;
  NTSTATUS status = STATUS_NOT_IMPLEMENTED;
  if (!lacksPosixRename) {
    rename->Flags = kRenameReplaceIfExists | kRenamePosixSemantics;
    status = NtSetInformationFile(handle, &io, rename, static_cast<ULONG>(buffer.size()),
                                  kFileRenameInformationEx);
    lacksPosixRename = status == STATUS_INVALID_INFO_CLASS || status == STATUS_NOT_IMPLEMENTED;
  }
  if (IsUnsupported(status)) {
    rename->Flags = 0;
    rename->ReplaceIfExists = TRUE;
    status = NtSetInformationFile(handle, &io, rename, static_cast<ULONG>(buffer.size()),
                                  FileRenameInformation);
  }
  if (!NT_SUCCESS(status)) {
    return RtlNtStatusToDosError(status);
  }
  // Renamed: the handle is the target's now, and is never used to discard.
  // The rename written through, as MOVEFILE_WRITE_THROUGH would.
  const bool flushed = FlushFileBuffers(handle) != 0;
  const DWORD code = GetLastError();
  const bool closed = CloseHandle(AsHandle(temporary.Release())) != 0;
  if (!flushed) {
    return code;
  }
  return closed ? ERROR_SUCCESS : GetLastError();
}

void DiscardTemporary(Folder folder, OwnedFile temporary, const NativeName& name) {
  (void)folder;
  (void)name;  // deleted by its own handle, which was opened with DELETE
  if (!temporary.IsOpen()) {
    return;
  }
  IO_STATUS_BLOCK io;
  FILE_DISPOSITION_INFORMATION disposition = {TRUE};
  NtSetInformationFile(AsHandle(temporary.Get()), &io, &disposition, sizeof disposition,
                       FileDispositionInformation);
}

DWORD RemoveLeftoverAt(Folder folder, const NativeName& name, std::uint64_t identity) {
  // A live run holds its temporary without sharing: opening it for
  // deletion then fails with a sharing violation and nothing is removed.
  const DWORD code = DeleteFileAt(folder, name, identity);
  return code == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : code;
}

// RtlGenRandom, exported by advapi32 under this name since Windows XP: the
// system's random source without a provider to open (BCryptGenRandom would
// load bcrypt.dll). advapi32 is imported anyway, so it comes from System32
// as every import does.
extern "C" BOOLEAN WINAPI SystemFunction036(PVOID buffer, ULONG length);

DWORD MakeUniqueToken(std::string* token) {
  unsigned char bytes[8];
  if (!SystemFunction036(bytes, sizeof bytes)) {
    return ERROR_GEN_FAILURE;  // it sets no error of its own
  }
  token->clear();
  for (const unsigned char byte : bytes) {
    token->push_back("0123456789abcdef"[byte >> 4]);
    token->push_back("0123456789abcdef"[byte & 0xF]);
  }
  return ERROR_SUCCESS;
}
