// Copy stand-ins: files opened, created, renamed and deleted relative to an
// open folder's descriptor.
//
// The source is opened with O_NOFOLLOW, so a link at its name is refused
// rather than read through, and with O_NONBLOCK, so a FIFO or a device at its
// name cannot stop the run; anything that is not a regular file is then
// refused by its type. The temporary is created with O_EXCL, which never
// follows a link and fails on anything planted at its name.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/platform.h"
#include "platform/posix/error_codes.h"
#include "platform/posix/folder_state.h"

namespace {

void SetErrorFromErrno(int err) {
  SetLastErrorCode(ErrorFromErrno(err));
}

// Makes the folder's entries durable. The folder's own descriptor may be one
// that cannot be synced (O_PATH), so the folder is opened again through it.
bool SyncFolder(int dir) {
  const int fd = openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    const int err = errno;
    SetErrorFromErrno(err);
    return false;
  }
  const bool synced = fsync(fd) == 0;
  const int err = errno;
  close(fd);
  if (!synced) {
    SetErrorFromErrno(err);
  }
  return synced;
}

}  // namespace

bool OpenSourceAt(Folder folder, const NativeName& name, OpenedFile* file) {
  const int dir = FolderDescriptor(folder);
  if (dir < 0) {
    return false;
  }
  const int fd =
      openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    const int err = errno;
    SetErrorFromErrno(err);
    return false;
  }
  struct stat status;
  if (fstat(fd, &status) != 0) {
    const int err = errno;
    close(fd);
    SetErrorFromErrno(err);
    return false;
  }
  // A folder, a FIFO or a device cannot be opened as a file on Windows
  // either: access is denied.
  if (!S_ISREG(status.st_mode)) {
    close(fd);
    SetLastErrorCode(ERROR_ACCESS_DENIED);
    return false;
  }
  const int flags = fcntl(fd, F_GETFL);
  if (flags == -1 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == -1) {
    const int err = errno;
    close(fd);
    SetErrorFromErrno(err);
    return false;
  }
  file->handle = fd;
  return true;
}

bool CreateTemporaryAt(Folder folder, const NativeName& name, OpenedFile source, OpenedFile* file) {
  const int dir = FolderDescriptor(folder);
  if (dir < 0) {
    return false;
  }
  struct stat status;
  if (fstat(static_cast<int>(source.handle), &status) != 0) {
    const int err = errno;
    SetErrorFromErrno(err);
    return false;
  }
  // The copy is readable by no more users than the source. The owner may
  // write it, so that it can be replaced and deleted later: a clear owner
  // write bit is the read-only mark, which a copy does not carry.
  const mode_t mode = (status.st_mode & 0777) | S_IWUSR;
  const int fd = openat(dir, name.c_str(),
                        O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, mode);
  if (fd < 0) {
    const int err = errno;
    SetErrorFromErrno(err);
    return false;
  }
  file->handle = fd;
  return true;
}

bool ReadBlock(OpenedFile file, char* block, std::size_t size, std::size_t* got) {
  for (;;) {
    const ssize_t read_now = read(static_cast<int>(file.handle), block, size);
    if (read_now >= 0) {
      *got = static_cast<std::size_t>(read_now);
      return true;
    }
    const int err = errno;
    if (err != EINTR) {
      SetErrorFromErrno(err);
      return false;
    }
  }
}

bool WriteBlock(OpenedFile file, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t written = write(static_cast<int>(file.handle), data, size);
    if (written < 0) {
      const int err = errno;
      if (err == EINTR) {
        continue;
      }
      // EFBIG past a file-size limit: SIGXFSZ is ignored, so it ends here.
      SetErrorFromErrno(err);
      return false;
    }
    data += written;
    size -= static_cast<std::size_t>(written);
  }
  return true;
}

void CloseFile(OpenedFile file) {
  close(static_cast<int>(file.handle));
}

bool ReplaceWithTemporary(Folder folder, OpenedFile temporary, const NativeName& temporaryName,
                          const NativeName& target) {
  const int fd = static_cast<int>(temporary.handle);
  if (fsync(fd) != 0) {
    const int err = errno;
    close(fd);
    SetErrorFromErrno(err);
    return false;
  }
  // After fsync a failed close is rare (a network file system's late
  // error); it still means the file may not be whole.
  if (close(fd) != 0) {
    const int err = errno;
    SetErrorFromErrno(err);
    return false;
  }
  const int dir = FolderDescriptor(folder);
  if (dir < 0) {
    return false;
  }
  // Only a file or a link is replaced: a FIFO or a device at the target's
  // name is no release file nor back-up. Windows refuses to replace a file
  // marked read-only; so does the stand-in, whose mark is a clear owner
  // write bit.
  struct stat existing;
  if (fstatat(dir, target.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0 &&
      (S_ISREG(existing.st_mode) ? (existing.st_mode & S_IWUSR) == 0
                                 : !S_ISLNK(existing.st_mode))) {
    SetLastErrorCode(ERROR_ACCESS_DENIED);
    return false;
  }
  if (renameat(dir, temporaryName.c_str(), dir, target.c_str()) != 0) {
    const int err = errno;
    SetErrorFromErrno(err);
    return false;
  }
  return SyncFolder(dir);
}
