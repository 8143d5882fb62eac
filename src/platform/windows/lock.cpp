// The install folder's lock: a named mutex in the Global namespace, keyed
// by the folder's volume serial number and file id, so that every spelling,
// drive letter, mount point or link that reaches the folder takes the same
// one. Global objects are one per machine, across sessions: an elevated
// run, a run of the player and a run of a service (session 0) on the same
// folder all share it. Its access list lets every user take it and release
// it, as every user who may change the folder may run the program. Its name
// can be worked out by anyone who may query the folder, so anyone may make
// it first or hold it: it is taken without waiting, and a name this run
// cannot take counts as held.

#include "platform/windows/nt_calls.h"

#include <sddl.h>

#include <string>

#include "platform/lock.h"
#include "folder_state.h"

namespace {

// Everyone may wait on it and release it (SYNCHRONIZE, MUTEX_MODIFY_STATE);
// the system and the administrators hold every right.
constexpr wchar_t kMutexAccess[] = L"D:(A;;0x00100001;;;WD)(A;;GA;;;SY)(A;;GA;;;BA)";

void AppendHex(std::wstring* text, unsigned long long value, int digits) {
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) {
    text->push_back(L"0123456789abcdef"[(value >> shift) & 0xF]);
  }
}

}  // namespace

void InstallLockTraits::Close(Raw raw) {
  const HANDLE mutex = reinterpret_cast<HANDLE>(raw);
  ReleaseMutex(mutex);
  CloseHandle(mutex);
}

DWORD LockInstallFolder(Folder folder, InstallLock* lock) {
  if (!IsOpen(folder)) {
    return ERROR_SUCCESS;
  }
  const HANDLE handle = HandleOf(folder);
  std::wstring name = L"Global\\velmora-maint-";
  // The folder's identity from FILE_ID_INFORMATION (Windows 8 and later,
  // and Wine), and for Windows 7 from FILE_INTERNAL_INFORMATION with
  // FILE_FS_VOLUME_INFORMATION; none needs any access right on the handle.
  IO_STATUS_BLOCK io;
  FileIdInformation id;
  FILE_INTERNAL_INFORMATION index;
  VolumeInformation volume;
  if (NT_SUCCESS(NtQueryInformationFile(handle, &io, &id, sizeof id, kFileIdInformation))) {
    AppendHex(&name, id.VolumeSerialNumber, 16);
    name.push_back(L'-');
    for (BYTE byte : id.FileId) {
      AppendHex(&name, byte, 2);
    }
  } else if (NT_SUCCESS(NtQueryInformationFile(handle, &io, &index, sizeof index,
                                               FileInternalInformation)) &&
             NT_SUCCESS(NtQueryVolumeInformationFile(handle, &io, &volume, sizeof volume,
                                                     FileFsVolumeInformation))) {
    AppendHex(&name, volume.volume.VolumeSerialNumber, 8);
    name.push_back(L'-');
    AppendHex(&name, static_cast<unsigned long long>(index.IndexNumber.QuadPart), 16);
  } else {
    return ERROR_SUCCESS;  // no identity to name it by
  }
  SECURITY_ATTRIBUTES attributes = {sizeof attributes, nullptr, FALSE};
  PSECURITY_DESCRIPTOR security = nullptr;
  if (ConvertStringSecurityDescriptorToSecurityDescriptorW(kMutexAccess, SDDL_REVISION_1, &security,
                                                           nullptr)) {
    attributes.lpSecurityDescriptor = security;
  }
  // Asked for no more than a take needs, so that one made by another user
  // opens too.
  const HANDLE mutex =
      CreateMutexExW(&attributes, name.c_str(), 0, SYNCHRONIZE | MUTEX_MODIFY_STATE);
  if (security != nullptr) {
    LocalFree(security);
  }
  // A name that cannot be opened is taken: a mutex made by someone else
  // whose access list leaves this run out, or another kind of object under
  // that name. Either way another process keeps this run from the lock.
  if (mutex == nullptr) {
    return ERROR_SHARING_VIOLATION;
  }
  // Abandoned: its holder ended without releasing it. A run that died
  // leaves its copies whole or not there, and its leftovers are
  // recognised, so it is an ordinary take.
  const DWORD waited = WaitForSingleObject(mutex, 0);
  if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED) {
    CloseHandle(mutex);
    return ERROR_SHARING_VIOLATION;
  }
  *lock = InstallLock(reinterpret_cast<std::intptr_t>(mutex));
  return ERROR_SUCCESS;
}
