// Listings on POSIX: getdents64 into the shared buffer (platform/listing.cpp).
// An entry's type comes from the entry alone (d_type, or an lstat), never
// from what a link points to, which might be a hung network mount.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "platform/platform.h"
#include "platform/posix/error_codes.h"
#include "platform/system.h"

namespace {

struct LinuxDirent64 {
  ino64_t d_ino;
  off64_t d_off;
  unsigned short d_reclen;
  unsigned char d_type;
  char d_name[1];
};

}  // namespace

DWORD ReadMoreEntries(Folder folder, char* buffer, std::size_t size, bool /*fromStart*/,
                      std::size_t* got) {
  *got = 0;
  if (!HoldsItsFolder(folder)) {
    return ERROR_PATH_NOT_FOUND;  // lost while parked
  }
  const long read = syscall(SYS_getdents64, folder->fd, buffer, size);
  if (read < 0) {
    return ErrorFromErrno(errno);
  }
  *got = static_cast<std::size_t>(read);
  return ERROR_SUCCESS;
}

std::size_t DecodeEntry(Folder folder, const char* record, std::size_t /*left*/,
                        FolderEntry* entry) {
  const auto* found = reinterpret_cast<const LinuxDirent64*>(record);
  entry->name = found->d_name;
  entry->length = std::strlen(found->d_name);
  // d_ino is not the inode's number on every file system (an overlay across
  // two, FUSE, vfat): nothing is judged by it. A subfolder's identity is
  // what stat gives for it as the entry is handed out, so that a folder moved
  // in at its name before the purge opens it is not entered (posix/open.cpp
  // takes the other side from the descriptor opened). A file has none: its
  // deletion removes that one name in that folder, whatever stands there.
  entry->identity = 0;
  // Where it lies is another matter: a file system that gives inode numbers
  // keeps the inodes in their order, one that gives others loses nothing by
  // their order.
  entry->place = static_cast<std::uint64_t>(found->d_ino);
  unsigned char type = found->d_type;
  struct stat status;
  bool stated = false;
  if (type == DT_UNKNOWN || (type == DT_DIR && !IsDotName(entry->name, entry->length))) {
    stated = fstatat(folder->fd, found->d_name, &status, AT_SYMLINK_NOFOLLOW) == 0;
    if (type == DT_UNKNOWN && stated) {
      type = IFTODT(status.st_mode);
    }
  }
  entry->kind = type == DT_DIR   ? EntryKind::kFolder
                : type == DT_LNK ? EntryKind::kLink
                                 : EntryKind::kFile;
  if (entry->kind == EntryKind::kFolder && !IsDotName(entry->name, entry->length)) {
    // Gone already: whatever stands at the name when it is opened is not it.
    entry->identity = stated ? static_cast<std::uint64_t>(status.st_ino) : kVanishedIdentity;
  }
  return found->d_reclen;
}
