// Copies of single files on Windows, relative to an open folder's handle.
//
// Files are opened with NtCreateFile relative to the folder's handle, so a
// name is looked up in that very folder and nowhere else. The source is
// opened with FILE_OPEN_REPARSE_POINT, so a symbolic link or junction at its
// name is opened itself, never followed, and is then refused. The temporary
// is made with FILE_CREATE, which fails on anything planted at its name, and
// it is put in place by a rename of its own handle: whatever stands at the
// target's name, a link included, is replaced, never written through.

#include <windows.h>
#include <aclapi.h>
#include <winternl.h>

#include <cstring>
#include <vector>

#include "platform/platform.h"
#include "platform/windows/folder_state.h"

namespace {

HANDLE AsHandle(std::intptr_t handle) {
  return reinterpret_cast<HANDLE>(handle);
}

std::intptr_t FromHandle(HANDLE handle) {
  return reinterpret_cast<std::intptr_t>(handle);
}

// Opens or creates `name` in `folder`, never following a link at that name
// and never opening a folder. The NT status; the last error set from it.
NTSTATUS OpenAt(Folder folder, const NativeName& name, ACCESS_MASK access, ULONG share,
                ULONG disposition, PSECURITY_DESCRIPTOR security, HANDLE* file) {
  UNICODE_STRING text;
  text.Buffer = const_cast<wchar_t*>(name.c_str());
  text.Length = static_cast<USHORT>(name.size() * sizeof(wchar_t));
  text.MaximumLength = text.Length;
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &text, OBJ_CASE_INSENSITIVE, HandleOf(folder), security);
  IO_STATUS_BLOCK io;
  const NTSTATUS status = NtCreateFile(
      file, access | SYNCHRONIZE, &attributes, &io, nullptr, FILE_ATTRIBUTE_NORMAL, share,
      disposition, FILE_NON_DIRECTORY_FILE | FILE_OPEN_REPARSE_POINT | FILE_SYNCHRONOUS_IO_NONALERT,
      nullptr, 0);
  if (!NT_SUCCESS(status)) {
    SetLastError(RtlNtStatusToDosError(status));
  }
  return status;
}

}  // namespace

bool OpenSourceAt(Folder folder, const NativeName& name, OpenedFile* file) {
  if (!IsOpen(folder)) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return false;
  }
  // As the C runtime opens a file for reading: others may read and write it.
  HANDLE handle;
  if (!NT_SUCCESS(OpenAt(folder, name, FILE_GENERIC_READ | READ_CONTROL,
                         FILE_SHARE_READ | FILE_SHARE_WRITE, FILE_OPEN, nullptr, &handle))) {
    return false;
  }
  BY_HANDLE_FILE_INFORMATION information;
  if (!GetFileInformationByHandle(handle, &information)) {
    const DWORD code = GetLastError();
    CloseHandle(handle);
    SetLastError(code);
    return false;
  }
  // A link is refused as a link that could not be resolved is; a device or
  // pipe as anything that is not a file on a disk.
  DWORD refusal = ERROR_SUCCESS;
  if ((information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    refusal = ERROR_CANT_RESOLVE_FILENAME;
  } else if (GetFileType(handle) != FILE_TYPE_DISK) {
    refusal = ERROR_ACCESS_DENIED;
  }
  if (refusal != ERROR_SUCCESS) {
    CloseHandle(handle);
    SetLastError(refusal);
    return false;
  }
  file->handle = FromHandle(handle);
  return true;
}

bool CreateTemporaryAt(Folder folder, const NativeName& name, OpenedFile source, OpenedFile* file) {
  if (!IsOpen(folder)) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return false;
  }
  // The copy gets the source's own access list, so that it is readable by
  // no more users than the source. Where the system cannot give it (Wine
  // keeps none), the copy inherits the folder's, as any new file does.
  PSECURITY_DESCRIPTOR security = nullptr;
  PACL acl = nullptr;
  if (GetSecurityInfo(AsHandle(source.handle), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                      nullptr, &acl, nullptr, &security) != ERROR_SUCCESS) {
    security = nullptr;
  }
  HANDLE handle;
  const NTSTATUS status =
      OpenAt(folder, name, FILE_GENERIC_WRITE | DELETE, 0, FILE_CREATE, security, &handle);
  const DWORD code = GetLastError();
  if (security != nullptr) {
    LocalFree(security);
  }
  if (!NT_SUCCESS(status)) {
    SetLastError(code);
    return false;
  }
  file->handle = FromHandle(handle);
  return true;
}

bool ReadBlock(OpenedFile file, char* block, std::size_t size, std::size_t* got) {
  DWORD read = 0;
  if (!ReadFile(AsHandle(file.handle), block, static_cast<DWORD>(size), &read, nullptr)) {
    return false;
  }
  *got = read;
  return true;
}

bool WriteBlock(OpenedFile file, const char* data, std::size_t size) {
  while (size > 0) {
    DWORD written = 0;
    if (!WriteFile(AsHandle(file.handle), data, static_cast<DWORD>(size), &written, nullptr)) {
      return false;
    }
    if (written == 0) {
      SetLastError(ERROR_WRITE_FAULT);
      return false;
    }
    data += written;
    size -= written;
  }
  return true;
}

void CloseFile(OpenedFile file) {
  CloseHandle(AsHandle(file.handle));
}

bool ReplaceWithTemporary(Folder folder, OpenedFile temporary, const NativeName& temporaryName,
                          const NativeName& target) {
  (void)temporaryName;  // renamed by its handle
  HANDLE handle = AsHandle(temporary.handle);
  if (!FlushFileBuffers(handle)) {
    const DWORD code = GetLastError();
    CloseHandle(handle);
    SetLastError(code);
    return false;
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
      CloseHandle(handle);
      SetLastError(ERROR_ACCESS_DENIED);
      return false;
    }
  }
  // The NT call itself: Wine's SetFileInformationByHandle refuses a rename
  // relative to a folder handle. FILE_RENAME_INFO has the layout it takes.
  const std::size_t nameBytes = target.size() * sizeof(wchar_t);
  std::vector<char> buffer(sizeof(FILE_RENAME_INFO) + nameBytes);
  FILE_RENAME_INFO* rename = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
  rename->ReplaceIfExists = TRUE;
  rename->RootDirectory = HandleOf(folder);
  rename->FileNameLength = static_cast<DWORD>(nameBytes);
  std::memcpy(rename->FileName, target.c_str(), nameBytes);
  IO_STATUS_BLOCK io;
  const NTSTATUS status = NtSetInformationFile(
      handle, &io, rename, static_cast<ULONG>(buffer.size()), FileRenameInformation);
  if (!NT_SUCCESS(status)) {
    CloseHandle(handle);
    SetLastError(RtlNtStatusToDosError(status));
    return false;
  }
  // The rename written through, as MOVEFILE_WRITE_THROUGH would.
  const bool flushed = FlushFileBuffers(handle) != 0;
  const DWORD code = GetLastError();
  const bool closed = CloseHandle(handle) != 0;
  if (!flushed) {
    SetLastError(code);
  }
  return flushed && closed;
}
