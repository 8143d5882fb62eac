// Copy stand-ins: files opened, created, renamed and deleted relative to an
// open folder's descriptor.
//
// The source is opened with O_NOFOLLOW, so a link at its name is refused
// rather than read through, and with O_NONBLOCK, so a FIFO or a device at its
// name cannot stop the run; anything that is not a regular file is then
// refused by its type. The temporary is created with O_EXCL, which never
// follows a link and fails on anything planted at its name, and it carries
// an exclusive flock for as long as its run has it open: a temporary whose
// flock can be taken is a killed run's leftover.

#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/copies.h"
#include "platform/posix/copy_access.h"
#include "platform/posix/error_codes.h"
#include "folder_state.h"

namespace {

DWORD FromErrno(int err) {
  return ErrorFromErrno(err);
}

// Makes the folder's entries durable. The install folder's own descriptor
// is synced as it is, which costs no descriptor; one that cannot be synced
// (O_PATH) is opened again through it.
DWORD SyncFolder(int dir) {
  if (fsync(dir) == 0) {
    return ERROR_SUCCESS;
  }
  if (errno != EBADF) {
    return FromErrno(errno);
  }
  const int fd = openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    return FromErrno(errno);
  }
  const bool synced = fsync(fd) == 0;
  const int err = errno;
  close(fd);
  return synced ? ERROR_SUCCESS : FromErrno(err);
}

// Whether `name` in `dir` is, at this moment, the file whose status is `file`.
bool NameHolds(int dir, const char* name, const struct stat& file) {
  struct stat named;
  return fstatat(dir, name, &named, AT_SYMLINK_NOFOLLOW) == 0 && file.st_dev == named.st_dev &&
         file.st_ino == named.st_ino;
}

// Whether `name` in `dir` is, at this moment, the very file open as `fd`.
bool NameHoldsFile(int dir, const char* name, int fd) {
  struct stat open;
  return fstat(fd, &open) == 0 && NameHolds(dir, name, open);
}

// Opens `name` in `folder` into `file` as openat does; when descriptors run
// out, the folders outside `folder` on its chain (the install folder's
// parent) give theirs back first, as the purge's do: a copy needs no folder
// but its own.
DWORD OpenInFolder(Folder folder, const char* name, int flags, OwnedFile* file, mode_t mode = 0) {
  return OpenParkingOutermost(folder, [&] {
    file->Reset(openat(FolderDescriptor(folder), name, flags, mode));
    return file->IsOpen() ? ERROR_SUCCESS : FromErrno(errno);
  });
}

}  // namespace

void OpenFileTraits::Close(Raw raw) {
  close(static_cast<int>(raw));
}

DWORD OpenSourceAt(Folder folder, const NativeName& name, OwnedFile* file) {
  const int dir = FolderDescriptor(folder);
  if (dir < 0) {
    return ERROR_PATH_NOT_FOUND;
  }
  OwnedFile opened;
  const DWORD error = OpenInFolder(
      folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, &opened);
  if (error != ERROR_SUCCESS) {
    return error;
  }
  const int fd = static_cast<int>(opened.Get());
  struct stat status;
  if (fstat(fd, &status) != 0) {
    return FromErrno(errno);
  }
  // A folder, a FIFO or a device cannot be opened as a file on Windows
  // either: access is denied.
  if (!S_ISREG(status.st_mode)) {
    return ERROR_ACCESS_DENIED;
  }
  const int flags = fcntl(fd, F_GETFL);
  if (flags == -1 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == -1) {
    return FromErrno(errno);
  }
  *file = std::move(opened);
  return ERROR_SUCCESS;
}

DWORD CreateTemporaryAt(Folder folder, const NativeName& name, const OwnedFile& source,
                        OwnedFile* file) {
  const int dir = FolderDescriptor(folder);
  if (dir < 0) {
    return ERROR_PATH_NOT_FOUND;
  }
  struct stat status;
  if (fstat(static_cast<int>(source.Get()), &status) != 0) {
    return FromErrno(errno);
  }
  // Readable by its owner alone until its owner, group and bits are set;
  // the umask can only take bits away from that, and a list inherited from
  // the folder's default one is masked to the owner too until it is
  // replaced.
  OwnedFile owned;
  const DWORD error = OpenInFolder(folder, name.c_str(),
                                   O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC,
                                   &owned, S_IRUSR | S_IWUSR);
  if (error != ERROR_SUCCESS) {
    return error == FromErrno(EEXIST) ? ERROR_FILE_EXISTS : error;  // O_EXCL's refusal
  }
  const int fd = static_cast<int>(owned.Get());
  struct stat made;
  DWORD code = ERROR_SUCCESS;
  // A file system without flock leaves the folder's lock and the check of
  // the name before the rename to keep other runs off this temporary.
  if (flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
    code = ERROR_SHARING_VIOLATION;
  } else {
    // The source's owner and group where the run may give them: root may
    // give both, another user a group it belongs to. Where it may not, the
    // bits below make up for it.
    if (geteuid() != 0 || fchown(fd, status.st_uid, status.st_gid) != 0) {
      if (fchown(fd, static_cast<uid_t>(-1), status.st_gid) != 0) {
        // Not a group of the run's own: the copy stays in the group it was
        // made in, and GiveSourceAccess narrows its bits for that group.
      }
    }
    if (fstat(fd, &made) != 0) {
      code = FromErrno(errno);
    } else {
      code = GiveSourceAccess(static_cast<int>(source.Get()), status, fd, made.st_gid);
    }
  }
  if (code != ERROR_SUCCESS) {
    DiscardTemporary(folder, std::move(owned), name);
    return code;
  }
  *file = std::move(owned);
  return ERROR_SUCCESS;
}

DWORD ReadBlock(const OwnedFile& file, char* block, std::size_t size, std::size_t* got) {
  for (;;) {
    const ssize_t read_now = read(static_cast<int>(file.Get()), block, size);
    if (read_now >= 0) {
      *got = static_cast<std::size_t>(read_now);
      return ERROR_SUCCESS;
    }
    if (errno != EINTR) {
      return FromErrno(errno);
    }
  }
}

DWORD WriteBlock(const OwnedFile& file, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t written = write(static_cast<int>(file.Get()), data, size);
    if (written < 0) {
      if (errno == EINTR) {
        continue;
      }
      // EFBIG past a file-size limit: SIGXFSZ is ignored, so it ends here.
      return FromErrno(errno);
    }
    data += written;
    size -= static_cast<std::size_t>(written);
  }
  return ERROR_SUCCESS;
}

DWORD ReplaceWithTemporary(Folder folder, OwnedFile& temporary, const NativeName& temporaryName,
                           const NativeName& target) {
  const int dir = FolderDescriptor(folder);
  if (dir < 0) {
    return ERROR_PATH_NOT_FOUND;
  }
  const int fd = static_cast<int>(temporary.Get());
  struct stat own;
  if (fsync(fd) != 0 || fstat(fd, &own) != 0) {
    return FromErrno(errno);
  }
  // Only a file or a link is replaced: a FIFO or a device at the target's
  // name is no release file nor back-up. Windows refuses to replace a file
  // marked read-only; so does the stand-in, whose mark is a clear owner
  // write bit.
  struct stat existing;
  if (fstatat(dir, target.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0 &&
      (S_ISREG(existing.st_mode) ? (existing.st_mode & S_IWUSR) == 0
                                 : !S_ISLNK(existing.st_mode))) {
    return ERROR_ACCESS_DENIED;
  }
  // After fsync a failed close is rare (a network file system's late
  // error); it still means the file may not be whole. A second descriptor
  // is closed for it, so that the flock, which belongs to the file's open
  // description, holds until the rename. With no descriptor to spare the
  // temporary's own is closed, and its flock with it: the install folder's
  // lock, on the same file system, still keeps other runs from it.
  const int second = fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (second < 0 && errno != EMFILE) {
    return FromErrno(errno);
  }
  if (second < 0) {
    const bool closed = close(static_cast<int>(temporary.Release())) == 0;
    const int err = errno;
    if (!closed) {
      if (NameHolds(dir, temporaryName.c_str(), own)) {
        unlinkat(dir, temporaryName.c_str(), 0);
      }
      return FromErrno(err);
    }
  } else if (close(second) != 0) {
    return FromErrno(errno);
  }
  // Renamed by its name: only while that name is still this file, so that
  // a name another run took over is never put in place as this copy.
  if (!NameHolds(dir, temporaryName.c_str(), own)) {
    temporary.Reset(-1);
    return ERROR_FILE_NOT_FOUND;
  }
  if (renameat(dir, temporaryName.c_str(), dir, target.c_str()) != 0) {
    const int err = errno;
    if (!temporary.IsOpen()) {
      if (NameHolds(dir, temporaryName.c_str(), own)) {
        unlinkat(dir, temporaryName.c_str(), 0);  // no descriptor left to discard it by
      }
    } else if (!NameHolds(dir, temporaryName.c_str(), own)) {
      temporary.Reset(-1);
    }
    return FromErrno(err);
  }
  temporary.Reset(-1);
  return SyncFolder(dir);
}

void DiscardTemporary(Folder folder, OwnedFile temporary, const NativeName& name) {
  const int dir = FolderDescriptor(folder);
  if (dir >= 0 && temporary.IsOpen() &&
      NameHoldsFile(dir, name.c_str(), static_cast<int>(temporary.Get()))) {
    unlinkat(dir, name.c_str(), 0);
  }
}

DWORD RemoveLeftoverAt(Folder folder, const NativeName& name, std::uint64_t identity) {
  const int dir = FolderDescriptor(folder);
  if (dir < 0) {
    return ERROR_PATH_NOT_FOUND;
  }
  // A temporary always carries its owner's write bit; read access is tried
  // first, since it needs no more than that on a planted file. Whatever is
  // no regular file at the name is deleted as itself (a link) or refused (a
  // folder), as any deletion does.
  OwnedFile file;
  if (OpenInFolder(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC,
                   &file) == ERROR_ACCESS_DENIED) {
    OpenInFolder(folder, name.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC,
                 &file);
  }
  struct stat status;
  if (file.IsOpen() && fstat(static_cast<int>(file.Get()), &status) == 0 &&
      S_ISREG(status.st_mode) && flock(static_cast<int>(file.Get()), LOCK_EX | LOCK_NB) != 0 &&
      errno == EWOULDBLOCK) {
    return ERROR_SHARING_VIOLATION;
  }
  // Deleted while its flock is held here: a run that has just created it
  // under this name finds the flock taken and gives it up.
  const DWORD code = DeleteFileAt(folder, name, identity);
  return code == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : code;
}

DWORD MakeUniqueToken(std::string* token) {
  unsigned char bytes[8];
  std::size_t got = 0;
  while (got < sizeof bytes) {
    const ssize_t read_now = getrandom(bytes + got, sizeof bytes - got, 0);
    if (read_now > 0) {
      got += static_cast<std::size_t>(read_now);
    } else if (read_now < 0 && errno != EINTR) {
      break;
    }
  }
  // A kernel before 3.17, or a filter that refuses the call: the same
  // source through its device.
  if (got < sizeof bytes) {
    OwnedDescriptor random(open("/dev/urandom", O_RDONLY | O_NOCTTY | O_CLOEXEC));
    if (!random.IsOpen()) {
      return FromErrno(errno);
    }
    for (got = 0; got < sizeof bytes;) {
      const ssize_t read_now = read(random.Get(), bytes + got, sizeof bytes - got);
      if (read_now > 0) {
        got += static_cast<std::size_t>(read_now);
      } else if (read_now == 0 || errno != EINTR) {
        return read_now == 0 ? ERROR_GEN_FAILURE : FromErrno(errno);
      }
    }
  }
  token->clear();
  for (const unsigned char byte : bytes) {
    token->push_back("0123456789abcdef"[byte >> 4]);
    token->push_back("0123456789abcdef"[byte & 0xF]);
  }
  return ERROR_SUCCESS;
}
