// File stand-ins: enumeration, file deletion and folder removal.
//
// A path whose parent folder is the folder of an open enumeration is resolved
// relative to that enumeration's descriptor: it saves the kernel a walk down
// the whole path for every entry, reaches trees deeper than PATH_MAX, and a
// folder swapped for a link in the middle of a purge cannot redirect it,
// because a descent opens the child with O_NOFOLLOW. A descent never crosses
// into another file system either, as a purge never enters a Windows mounted
// folder. Listings are read with getdents64 straight into a buffer of the
// enumeration's own: nothing is collected, and memory grows with the depth.

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/posix/error_codes.h"
#include "platform/posix/test_hooks.h"

#ifndef STATX_ATTR_MOUNT_ROOT
#define STATX_ATTR_MOUNT_ROOT 0x00002000
#endif

namespace {

constexpr size_t kListingBuffer = 16384;

struct Enumeration {
  int fd;              // the enumerated folder, owned
  std::string prefix;  // the pattern without "*.*": the folder text and its separator
  std::unique_ptr<char[]> buffer;
  size_t used;  // bytes of listing in the buffer
  size_t next;  // offset of the next record
};

// Innermost last: one per nesting level of the purge.
std::vector<Enumeration*> g_openEnumerations;

// Listing buffers of closed enumerations, for the next ones: a purge opens
// and closes one per folder, and need not ask the allocator each time.
std::vector<std::unique_ptr<char[]>> g_spareBuffers;

std::unique_ptr<char[]> TakeListingBuffer() {
  if (g_spareBuffers.empty()) {
    return std::unique_ptr<char[]>(new char[kListingBuffer]);
  }
  std::unique_ptr<char[]> buffer = std::move(g_spareBuffers.back());
  g_spareBuffers.pop_back();
  return buffer;
}

void (*g_beforeDescentHook)(const char* folder) = nullptr;

struct ResolvedPath {
  int dirFd;               // AT_FDCWD, or the descriptor of an open enumeration
  const char* name;        // the whole path, or the last name relative to dirFd
  const Enumeration* via;  // the enumeration it was resolved through, or null
};

ResolvedPath ResolvePath(const char* path) {
  const size_t length = std::strlen(path);
  for (auto it = g_openEnumerations.rbegin(); it != g_openEnumerations.rend(); ++it) {
    const std::string& prefix = (*it)->prefix;
    if (length > prefix.size() && std::memcmp(path, prefix.data(), prefix.size()) == 0 &&
        std::strchr(path + prefix.size(), '/') == nullptr) {
      return {(*it)->fd, path + prefix.size(), *it};
    }
  }
  return {AT_FDCWD, path, nullptr};
}

// Whether the folder that should hold `path` is missing, which turns a
// not-found into ERROR_PATH_NOT_FOUND as on Windows.
bool IsParentMissing(const ResolvedPath& resolved) {
  if (resolved.via != nullptr) {
    return false;  // the open enumeration is the parent
  }
  std::string path = resolved.name;
  while (path.size() > 1 && path.back() == '/') {
    path.pop_back();  // "a/b/" names b, whose parent is a
  }
  const size_t slash = path.find_last_of('/');
  std::string parent;
  if (slash == std::string::npos) {
    parent = ".";
  } else if (slash == 0) {
    parent = "/";
  } else {
    parent = path.substr(0, slash);
  }
  struct stat status;
  return stat(parent.c_str(), &status) != 0 || !S_ISDIR(status.st_mode);
}

void SetErrorFromErrno(int err, const ResolvedPath& resolved) {
  const bool parentMissing = err == ENOENT && IsParentMissing(resolved);
  SetLastErrorCode(ErrorFromErrno(err, parentMissing));
}

// The entry itself, a link not followed; on failure the last error is set.
bool StatEntry(const ResolvedPath& resolved, struct stat* status) {
  if (fstatat(resolved.dirFd, resolved.name, status, AT_SYMLINK_NOFOLLOW) == 0) {
    return true;
  }
  const int err = errno;
  SetErrorFromErrno(err, resolved);
  return false;
}

bool IsMountRoot(int dirFd, const char* name) {
  struct statx status;
  if (statx(dirFd, name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, STATX_TYPE, &status) != 0) {
    return false;
  }
  return (status.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0 &&
         (status.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
}

// Fills the entry the way Windows presents it. The type comes from d_type;
// only a file system that leaves it unknown costs an lstat. A link carries the
// reparse bit, and the folder bit too when it points to a folder.
void FillEntry(const Enumeration& enumeration, const dirent64& found, WIN32_FIND_DATAA* entry) {
  const size_t length = std::strlen(found.d_name);  // at most NAME_MAX, below MAX_PATH
  std::memcpy(entry->cFileName, found.d_name, length + 1);

  unsigned char type = found.d_type;
  if (type == DT_UNKNOWN) {
    struct stat status;
    if (fstatat(enumeration.fd, found.d_name, &status, AT_SYMLINK_NOFOLLOW) == 0) {
      type = IFTODT(status.st_mode);
    }
  }
  if (type == DT_DIR) {
    entry->dwFileAttributes = FILE_ATTRIBUTE_DIRECTORY;
  } else if (type == DT_LNK) {
    entry->dwFileAttributes = FILE_ATTRIBUTE_REPARSE_POINT;
    struct stat target;
    if (fstatat(enumeration.fd, found.d_name, &target, 0) == 0 && S_ISDIR(target.st_mode)) {
      entry->dwFileAttributes |= FILE_ATTRIBUTE_DIRECTORY;
    }
  } else {
    entry->dwFileAttributes = FILE_ATTRIBUTE_NORMAL;
  }
}

// The next entry of the enumeration, or false at its end or on a read error.
bool ReadNextEntry(Enumeration& enumeration, WIN32_FIND_DATAA* entry) {
  if (enumeration.next >= enumeration.used) {
    const ssize_t got = getdents64(enumeration.fd, enumeration.buffer.get(), kListingBuffer);
    if (got <= 0) {
      const int err = errno;
      SetLastErrorCode(got == 0 ? ERROR_NO_MORE_FILES : ErrorFromErrno(err, false));
      return false;
    }
    enumeration.used = static_cast<size_t>(got);
    enumeration.next = 0;
  }
  const auto* found =
      reinterpret_cast<const dirent64*>(enumeration.buffer.get() + enumeration.next);
  enumeration.next += found->d_reclen;
  FillEntry(enumeration, *found, entry);
  return true;
}

// Opens a subfolder for listing: never through a link, never into another
// file system (a mount point, bind mounts included).
int OpenSubfolder(int dirFd, const char* name) {
  constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  open_how how = {};
  how.flags = kFlags;
  how.resolve = RESOLVE_NO_XDEV | RESOLVE_NO_MAGICLINKS;
  const long fd = syscall(SYS_openat2, dirFd, name, &how, sizeof how);
  if (fd >= 0 || errno != ENOSYS) {
    return static_cast<int>(fd);
  }
  // A kernel before 5.6: the same test by device numbers (bind mounts of the
  // same file system go unseen there).
  const int opened = openat(dirFd, name, kFlags);
  struct stat parent;
  struct stat child;
  if (opened >= 0 &&
      (fstat(dirFd, &parent) != 0 || fstat(opened, &child) != 0 || parent.st_dev != child.st_dev)) {
    close(opened);
    errno = EXDEV;
    return -1;
  }
  return opened;
}

}  // namespace

void SetBeforeDescentHookForTesting(void (*hook)(const char* folder)) {
  g_beforeDescentHook = hook;
}

HANDLE FindFirstFileA(const char* pattern, WIN32_FIND_DATAA* entry) {
  static const char kAllEntries[] = "/*.*";
  const size_t length = std::strlen(pattern);
  const size_t suffix = sizeof kAllEntries - 1;
  if (length < suffix || std::strcmp(pattern + length - suffix, kAllEntries) != 0) {
    SetLastErrorCode(ERROR_PATH_NOT_FOUND);  // the system only ever lists whole folders
    return INVALID_HANDLE_VALUE;
  }
  std::string prefix(pattern, length - 3);  // keeps the separator
  const std::string folder(pattern, length - suffix);

  const ResolvedPath resolved = ResolvePath(folder.c_str());
  int fd;
  if (resolved.via != nullptr) {
    if (g_beforeDescentHook != nullptr) {
      g_beforeDescentHook(folder.c_str());
    }
    fd = OpenSubfolder(resolved.dirFd, resolved.name);
  } else {
    // A full path follows links, as FindFirstFileA follows a junction.
    fd = open(prefix.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  }
  if (fd < 0) {
    const int err = errno;
    SetErrorFromErrno(err, resolved);
    return INVALID_HANDLE_VALUE;
  }
  auto* enumeration = new Enumeration{fd, std::move(prefix), TakeListingBuffer(), 0, 0};
  if (!ReadNextEntry(*enumeration, entry)) {
    const DWORD code = GetLastError();
    close(fd);
    g_spareBuffers.push_back(std::move(enumeration->buffer));
    delete enumeration;
    SetLastErrorCode(code == ERROR_NO_MORE_FILES ? ERROR_FILE_NOT_FOUND : code);
    return INVALID_HANDLE_VALUE;
  }
  g_openEnumerations.push_back(enumeration);
  return enumeration;
}

BOOL FindNextFileA(HANDLE find, WIN32_FIND_DATAA* entry) {
  if (find == INVALID_HANDLE_VALUE || find == nullptr) {
    SetLastErrorCode(ERROR_GEN_FAILURE);
    return FALSE;
  }
  return ReadNextEntry(*static_cast<Enumeration*>(find), entry) ? TRUE : FALSE;
}

BOOL FindClose(HANDLE find) {
  for (auto it = g_openEnumerations.begin(); it != g_openEnumerations.end(); ++it) {
    if (*it == find) {
      Enumeration* enumeration = *it;
      g_openEnumerations.erase(it);
      close(enumeration->fd);
      g_spareBuffers.push_back(std::move(enumeration->buffer));
      delete enumeration;
      return TRUE;
    }
  }
  SetLastErrorCode(ERROR_GEN_FAILURE);
  return FALSE;
}

// The attributes of the entry itself: a link is a reparse point, a folder
// link a folder too, as Windows reports a junction.
DWORD GetFileAttributesA(const char* path) {
  const ResolvedPath resolved = ResolvePath(path);
  struct stat status;
  if (!StatEntry(resolved, &status)) {
    return INVALID_FILE_ATTRIBUTES;
  }
  if (S_ISLNK(status.st_mode)) {
    struct stat target;
    const bool toFolder =
        fstatat(resolved.dirFd, resolved.name, &target, 0) == 0 && S_ISDIR(target.st_mode);
    return FILE_ATTRIBUTE_REPARSE_POINT | (toFolder ? FILE_ATTRIBUTE_DIRECTORY : 0);
  }
  if (S_ISDIR(status.st_mode)) {
    return FILE_ATTRIBUTE_DIRECTORY;
  }
  return (status.st_mode & S_IWUSR) == 0 ? FILE_ATTRIBUTE_READONLY : FILE_ATTRIBUTE_NORMAL;
}

// Refuses a folder, and a file whose owner-write bit is clear: that bit is the
// Windows read-only mark, and it protects the file from root too.
BOOL DeleteFileA(const char* path) {
  const ResolvedPath resolved = ResolvePath(path);
  struct stat status;
  if (!StatEntry(resolved, &status)) {
    return FALSE;
  }
  if (S_ISDIR(status.st_mode) || (!S_ISLNK(status.st_mode) && (status.st_mode & S_IWUSR) == 0)) {
    SetLastErrorCode(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  if (unlinkat(resolved.dirFd, resolved.name, 0) != 0) {
    const int err = errno;
    SetErrorFromErrno(err, resolved);
    return FALSE;
  }
  return TRUE;
}

// Removes an empty folder, or a link to a folder itself (as Windows removes a
// junction), never the link's target.
BOOL RemoveDirectoryA(const char* path) {
  const ResolvedPath resolved = ResolvePath(path);
  if (unlinkat(resolved.dirFd, resolved.name, AT_REMOVEDIR) == 0) {
    return TRUE;
  }
  const int err = errno;
  if (err == ENOTDIR) {
    struct stat status;
    if (fstatat(resolved.dirFd, resolved.name, &status, AT_SYMLINK_NOFOLLOW) == 0) {
      struct stat target;
      if (S_ISLNK(status.st_mode) && fstatat(resolved.dirFd, resolved.name, &target, 0) == 0 &&
          S_ISDIR(target.st_mode)) {
        if (unlinkat(resolved.dirFd, resolved.name, 0) == 0) {
          return TRUE;
        }
        const int unlinkErr = errno;
        SetErrorFromErrno(unlinkErr, resolved);
        return FALSE;
      }
      SetLastErrorCode(ERROR_DIRECTORY);  // it exists and is no folder
      return FALSE;
    }
  }
  SetErrorFromErrno(err, resolved);
  return FALSE;
}

// A folder that cannot be resolved counts as a root: the purge then does
// nothing, which is also all it could have done with it.
bool IsVolumeRoot(const std::string& folder) {
  char* resolved = realpath(folder.c_str(), nullptr);
  if (resolved == nullptr) {
    return true;
  }
  bool isRoot = std::strcmp(resolved, "/") == 0 || IsMountRoot(AT_FDCWD, resolved);
  if (!isRoot) {
    // Older kernels do not mark mount roots: compare with the parent's device.
    struct stat self;
    struct stat parent;
    const std::string parentPath = std::string(resolved) + "/..";
    isRoot = stat(resolved, &self) != 0 || stat(parentPath.c_str(), &parent) != 0 ||
             self.st_dev != parent.st_dev;
  }
  std::free(resolved);
  return isRoot;
}
