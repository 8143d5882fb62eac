// A copy's readers from its source's, access lists included. The lists are
// read and written as the kernel's own extended attribute
// (system.posix_acl_access): a version word, then one entry of a tag, the
// rights and an id for each, little-endian. Nothing but the three entries
// of the owner, the owning group and others is changed in it.

#include "platform/posix/copy_access.h"

#include <endian.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/posix/error_codes.h"

namespace {

constexpr char kAccessList[] = "system.posix_acl_access";
constexpr std::uint32_t kListVersion = 2;
constexpr std::size_t kHeaderSize = 4;
constexpr std::size_t kEntrySize = 8;  // tag, rights (16 bits each), id (32)
constexpr std::uint16_t kOwnerEntry = 0x01;
constexpr std::uint16_t kGroupEntry = 0x04;
constexpr std::uint16_t kMaskEntry = 0x10;
constexpr std::uint16_t kOthersEntry = 0x20;

bool HasNoLists(int err) {
  return err == ENOTSUP || err == EOPNOTSUPP;
}

std::uint16_t TagAt(const std::vector<unsigned char>& list, std::size_t entry) {
  std::uint16_t tag;
  std::memcpy(&tag, list.data() + kHeaderSize + entry * kEntrySize, sizeof tag);
  return le16toh(tag);
}

mode_t RightsAt(const std::vector<unsigned char>& list, std::size_t entry) {
  std::uint16_t rights;
  std::memcpy(&rights, list.data() + kHeaderSize + entry * kEntrySize + 2, sizeof rights);
  return static_cast<mode_t>(le16toh(rights) & 07);
}

void SetRightsAt(std::vector<unsigned char>* list, std::size_t entry, mode_t rights) {
  const std::uint16_t stored = htole16(static_cast<std::uint16_t>(rights & 07));
  std::memcpy(list->data() + kHeaderSize + entry * kEntrySize + 2, &stored, sizeof stored);
}

// The source's access list; empty where it has none, or its file system
// keeps none.
DWORD ReadAccessList(int fd, std::vector<unsigned char>* list) {
  list->clear();
  for (int tries = 0;; ++tries) {
    const ssize_t size = fgetxattr(fd, kAccessList, nullptr, 0);
    if (size <= 0) {
      return size == 0 || errno == ENODATA || HasNoLists(errno) ? ERROR_SUCCESS
                                                                : ErrorFromErrno(errno);
    }
    list->resize(static_cast<std::size_t>(size));
    const ssize_t got = fgetxattr(fd, kAccessList, list->data(), list->size());
    if (got >= 0) {
      list->resize(static_cast<std::size_t>(got));
      break;
    }
    if (errno != ERANGE || tries == 3) {  // ERANGE: it grew since its size was asked
      list->clear();
      return errno == ENODATA || HasNoLists(errno) ? ERROR_SUCCESS : ErrorFromErrno(errno);
    }
  }
  if (list->empty()) {
    return ERROR_SUCCESS;  // an empty value is no list
  }
  std::uint32_t version = 0;
  if (list->size() >= kHeaderSize) {
    std::memcpy(&version, list->data(), sizeof version);
  }
  if (list->size() < kHeaderSize + 3 * kEntrySize ||
      (list->size() - kHeaderSize) % kEntrySize != 0 || le32toh(version) != kListVersion) {
    return ErrorFromErrno(EINVAL);  // not a list this code knows: not copied as if it were
  }
  return ERROR_SUCCESS;
}

// The permission bits of a copy whose group is `gid`, of a source whose
// group class has `group` (the mask shows in the mode's bits where there is
// a list). A copy in another group would widen the source's group bits to
// that group's members, and its other bits to the members of the source's
// group whom they excluded: its group and others then keep only the bits
// both had. The owner may always write it, so that it can be replaced and
// deleted later: a clear owner write bit is the read-only mark, which a copy
// does not carry.
mode_t CopyMode(const struct stat& source, mode_t group, gid_t gid) {
  mode_t others = source.st_mode & 07;
  if (gid != source.st_gid) {
    group &= others;
    others = group;
  }
  return (source.st_mode & 0700) | S_IWUSR | (group << 3) | others;
}

}  // namespace

DWORD GiveSourceAccess(int source, const struct stat& status, int copy, gid_t copyGroup) {
  std::vector<unsigned char> list;
  DWORD code = ReadAccessList(source, &list);
  if (code != ERROR_SUCCESS) {
    return code;
  }
  const std::size_t entries = list.empty() ? 0 : (list.size() - kHeaderSize) / kEntrySize;
  // What the owning group may have: its own entry as the mask lets it.
  mode_t group = (status.st_mode >> 3) & 07;
  bool masked = false;
  for (std::size_t i = 0; i < entries; ++i) {
    masked = masked || TagAt(list, i) == kMaskEntry;
  }
  for (std::size_t i = 0; i < entries; ++i) {
    if (TagAt(list, i) == kGroupEntry) {
      group = RightsAt(list, i) & (masked ? group : 07);
    }
  }
  const mode_t mode = CopyMode(status, group, copyGroup);
  if (entries > 0) {
    // The list in one write, in place of what the temporary inherited. Its
    // mask, named entries and group entry stay the source's; setting it
    // sets the mode's bits from it.
    for (std::size_t i = 0; i < entries; ++i) {
      const std::uint16_t tag = TagAt(list, i);
      if (tag == kOwnerEntry) {
        SetRightsAt(&list, i, RightsAt(list, i) | 02);
      } else if (copyGroup != status.st_gid && (tag == kGroupEntry || tag == kOthersEntry)) {
        SetRightsAt(&list, i, (mode >> (tag == kGroupEntry ? 3 : 0)) & 07);
      }
    }
    if (fsetxattr(copy, kAccessList, list.data(), list.size(), 0) == 0) {
      return ERROR_SUCCESS;
    }
    if (!HasNoLists(errno)) {
      return ErrorFromErrno(errno);
    }
    // A file system that keeps no lists, or will not set one: the bits
    // alone, which give the group class no more than the source's group
    // had. It may still have given the temporary the folder's default list,
    // which goes first like any inherited one.
  }
  if (fremovexattr(copy, kAccessList) != 0 && errno != ENODATA && !HasNoLists(errno)) {
    return ErrorFromErrno(errno);
  }
  // The inherited list, if any, is gone: the bits may now be set, and make
  // no named entry effective.
  return fchmod(copy, mode) == 0 ? ERROR_SUCCESS : ErrorFromErrno(errno);
}
