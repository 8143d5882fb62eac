// The file system's own copy on Windows: block cloning
// (FSCTL_DUPLICATE_EXTENTS_TO_FILE), where the volume says it keeps shared
// clusters (FILE_SUPPORTS_BLOCK_REFCOUNTING: ReFS, a Dev Drive). Wine
// reports no such volume, so everything below the volume's check is built
// from Microsoft's documentation of block cloning alone and has not been
// run: the regions must start and end on cluster boundaries, each shorter
// than 4 GiB, the target's region must lie within its end of file (set it
// first), both files on the same volume, with the same integrity-stream
// setting; a file system without it fails the call with
// STATUS_INVALID_DEVICE_REQUEST.
//
// Windows has no copy within the kernel between two open handles that is
// not a clone (CopyFile2 takes names, which the copy never hands back to
// the system): the block loop does the rest.

#define WIN32_NO_STATUS
#include <windows.h>
#undef WIN32_NO_STATUS
#include <ntstatus.h>
#include <winternl.h>

#include <cstdint>

#include "platform/copy_data.h"

namespace {

// Not in MinGW-w64's headers; as documented for winioctl.h.
constexpr DWORD kFsctlDuplicateExtentsToFile = 0x00098344;
constexpr DWORD kSupportsBlockRefcounting = 0x08000000;
constexpr DWORD kAttributeIntegrityStream = 0x00008000;
struct DuplicateExtentsData {
  HANDLE FileHandle;
  LARGE_INTEGER SourceFileOffset;
  LARGE_INTEGER TargetFileOffset;
  LARGE_INTEGER ByteCount;
};
// Below the 4 GiB a region may have, and a multiple of any cluster size.
constexpr std::uint64_t kCloneRegion = 1ull << 30;

HANDLE AsHandle(const OwnedFile& file) {
  return reinterpret_cast<HANDLE>(file.Get());
}

// What a volume or file system without clones answers, or one that cannot
// clone these two files (another volume).
bool RefusesClone(DWORD code) {
  return code == ERROR_INVALID_FUNCTION || code == ERROR_NOT_SUPPORTED ||
         code == ERROR_NOT_SAME_DEVICE || code == ERROR_INVALID_PARAMETER;
}

DWORD SetEnd(HANDLE file, std::uint64_t size) {
  FILE_END_OF_FILE_INFO end;
  end.EndOfFile.QuadPart = static_cast<LONGLONG>(size);
  return SetFileInformationByHandle(file, FileEndOfFileInfo, &end, sizeof end) ? ERROR_SUCCESS
                                                                               : GetLastError();
}

// The volume's cluster, 0 where it cannot be told.
std::uint64_t ClusterSize(HANDLE file) {
  FILE_FS_SIZE_INFORMATION size;
  IO_STATUS_BLOCK io;
  if (!NT_SUCCESS(
          NtQueryVolumeInformationFile(file, &io, &size, sizeof size, FileFsSizeInformation))) {
    return 0;
  }
  return static_cast<std::uint64_t>(size.SectorsPerAllocationUnit) * size.BytesPerSector;
}

// Whether the two files may share clusters at all: on a volume that keeps
// shared ones, a source that is not sparse (a sparse one asks for a sparse
// target, which the temporary is not) and the same integrity-stream setting
// on both.
bool MayClone(HANDLE source, HANDLE temporary) {
  DWORD flags = 0;
  if (!GetVolumeInformationByHandleW(temporary, nullptr, 0, nullptr, nullptr, &flags, nullptr, 0) ||
      (flags & kSupportsBlockRefcounting) == 0) {
    return false;
  }
  BY_HANDLE_FILE_INFORMATION from;
  BY_HANDLE_FILE_INFORMATION to;
  return GetFileInformationByHandle(source, &from) && GetFileInformationByHandle(temporary, &to) &&
         (from.dwFileAttributes & FILE_ATTRIBUTE_SPARSE_FILE) == 0 &&
         (from.dwFileAttributes & kAttributeIntegrityStream) ==
             (to.dwFileAttributes & kAttributeIntegrityStream);
}

}  // namespace

DWORD CloneFileData(const OwnedFile& source, const OwnedFile& temporary) {
  const HANDLE from = AsHandle(source);
  const HANDLE to = AsHandle(temporary);
  if (!MayClone(from, to)) {
    return ERROR_NOT_SUPPORTED;
  }
  LARGE_INTEGER length;
  if (!GetFileSizeEx(from, &length)) {
    return GetLastError();
  }
  const std::uint64_t size = static_cast<std::uint64_t>(length.QuadPart);
  const std::uint64_t cluster = ClusterSize(to);
  if (size == 0 || cluster == 0) {
    return ERROR_NOT_SUPPORTED;  // nothing to share, or no boundary to keep
  }
  // The last region ends on a cluster boundary past the source's end: the
  // temporary reaches that far while it is cloned, then is cut to the size.
  const std::uint64_t rounded = (size + cluster - 1) / cluster * cluster;
  DWORD code = SetEnd(to, rounded);
  if (code != ERROR_SUCCESS) {
    return code;
  }
  for (std::uint64_t offset = 0; offset < rounded && code == ERROR_SUCCESS;
       offset += kCloneRegion) {
    DuplicateExtentsData data;
    data.FileHandle = from;
    data.SourceFileOffset.QuadPart = static_cast<LONGLONG>(offset);
    data.TargetFileOffset.QuadPart = static_cast<LONGLONG>(offset);
    data.ByteCount.QuadPart =
        static_cast<LONGLONG>(rounded - offset < kCloneRegion ? rounded - offset : kCloneRegion);
    DWORD returned = 0;
    if (!DeviceIoControl(to, kFsctlDuplicateExtentsToFile, &data, sizeof data, nullptr, 0,
                         &returned, nullptr)) {
      code = GetLastError();
      if (offset == 0 && RefusesClone(code)) {
        // Refused before anything was shared: the temporary is empty again.
        const DWORD emptied = SetEnd(to, 0);
        return emptied == ERROR_SUCCESS ? ERROR_NOT_SUPPORTED : emptied;
      }
    }
  }
  return code == ERROR_SUCCESS ? SetEnd(to, size) : code;
}

DWORD CopyFileDataInKernel(const OwnedFile& source, const OwnedFile& temporary) {
  (void)source;
  (void)temporary;
  return ERROR_NOT_SUPPORTED;
}

DWORD ReserveCopySize(const OwnedFile& source, const OwnedFile& temporary, std::uint64_t* size) {
  // As CopyFile does: the end of file set once, before the data, so that no
  // write has to move it (under Wine on ext4, one inode update fewer per
  // block).
  LARGE_INTEGER length;
  if (!GetFileSizeEx(AsHandle(source), &length)) {
    return GetLastError();
  }
  *size = static_cast<std::uint64_t>(length.QuadPart);
  return SetEnd(AsHandle(temporary), *size);
}
