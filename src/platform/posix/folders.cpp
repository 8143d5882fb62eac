// Files and folders by descriptor: the install folder opened once, and
// everything below it reached relative to its parent's open descriptor.
//
// No call here hands a path text back to the kernel. A step's folder, a
// listed entry and each deletion below it are opened or removed by their one
// name relative to the open parent, never through a link (RESOLVE_NO_SYMLINKS
// or O_NOFOLLOW) and never into another file system (RESOLVE_NO_XDEV, or a
// device and mount-root check), so a folder swapped for a link at any moment
// cannot redirect the purge. Listings are read with getdents64; an entry's
// type comes from the entry alone (d_type, or an lstat), never from what a
// link points to, which might be a hung network mount.

#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/posix/error_codes.h"
#include "platform/posix/folder_descriptor.h"

#ifndef STATX_MNT_ID
#define STATX_MNT_ID 0x00001000U
#endif

// A listing reads into one large buffer, lent to whichever listing reads
// next. When a purge enters a subfolder, the entries its folder has not yet
// handled move into a buffer of their own, of just their size: a deep branch
// holds what it has left to do, never a full buffer per level.
struct Listing {
  Folder folder;
  std::vector<char> own;  // the entries kept back while a subfolder is listed
  char* data;
  std::size_t used;
  std::size_t next;
  bool complete;  // every entry is in `own`: the folder was read to its end
};

namespace {

constexpr std::size_t kListingBuffer = 32768;
constexpr int kMostLinks = 40;  // as the kernel allows in one path

void SetErrorFromErrno(int err) {
  SetLastErrorCode(ErrorFromErrno(err, false));
}

// Every open folder is a slot. The folders opened below one another form one
// branch, outermost first; when descriptors run out, the outermost folders on
// it give theirs back, and each is reopened from its child through ".." when
// the purge comes back up to it, checked to be the very folder it was. So any
// depth is reached under any descriptor limit.
struct Slot {
  int fd;  // -1 while parked, and once lost
  dev_t device;
  ino_t inode;
  Listing* listing;  // the listing reading it, if any
};

std::vector<Slot> g_slots;
std::vector<std::intptr_t> g_freeSlots;
std::vector<std::intptr_t> g_branch;  // slots opened by OpenSubfolder, outermost first
std::size_t g_parked = 0;             // g_branch[0, g_parked) have given their descriptor back

Folder NewSlot(int fd) {
  if (fd < 0) {
    return Folder{kNoFolder};
  }
  const Slot slot = {fd, 0, 0, nullptr};
  if (!g_freeSlots.empty()) {
    const std::intptr_t index = g_freeSlots.back();
    g_freeSlots.pop_back();
    g_slots[static_cast<std::size_t>(index)] = slot;
    return Folder{index};
  }
  g_slots.push_back(slot);
  return Folder{static_cast<std::intptr_t>(g_slots.size() - 1)};
}

Slot& SlotOf(Folder folder) {
  return g_slots[static_cast<std::size_t>(folder.handle)];
}

int Descriptor(Folder folder) {
  return SlotOf(folder).fd;
}

bool ReopenParked(Folder folder);

// False, with ERROR_PATH_NOT_FOUND, for a folder that was never opened or was
// lost: the calls below a missing folder fail as they would on Windows. A
// folder that gave its descriptor back is reopened first.
bool IsUsable(Folder folder) {
  if (IsOpen(folder) && (Descriptor(folder) >= 0 || ReopenParked(folder))) {
    return true;
  }
  SetLastErrorCode(ERROR_PATH_NOT_FOUND);
  return false;
}

std::unique_ptr<char[]> g_sharedBuffer;
Listing* g_sharedHolder = nullptr;

void KeepRemainder(Listing* listing) {
  if (listing->data == nullptr || listing->data == listing->own.data()) {
    return;  // nothing read yet, or already its own
  }
  listing->own.assign(listing->data + listing->next, listing->data + listing->used);
  listing->data = listing->own.data();
  listing->used = listing->own.size();
  listing->next = 0;
}

// Reads the rest of a folder that is about to give its descriptor back. A
// reopened folder is not read on from a saved place: on some file systems
// (overlayfs) a place counts entries of the listing made at one opening, and
// another opening's count would pass over entries never seen.
void ReadToTheEnd(Listing* listing, int fd) {
  KeepRemainder(listing);
  listing->own.erase(listing->own.begin(),
                     listing->own.begin() + static_cast<std::ptrdiff_t>(listing->next));
  std::vector<char> block(kListingBuffer);
  long got;
  while (!listing->complete &&
         (got = syscall(SYS_getdents64, fd, block.data(), block.size())) > 0) {
    listing->own.insert(listing->own.end(), block.data(), block.data() + got);
  }
  listing->data = listing->own.data();
  listing->used = listing->own.size();
  listing->next = 0;
  listing->complete = true;
}

bool FillListing(Listing* listing) {
  if (listing->complete) {
    SetLastErrorCode(ERROR_NO_MORE_FILES);
    return false;
  }
  if (g_sharedHolder != nullptr && g_sharedHolder != listing) {
    KeepRemainder(g_sharedHolder);
  }
  if (!g_sharedBuffer) {
    g_sharedBuffer.reset(new char[kListingBuffer]);
  }
  g_sharedHolder = listing;
  listing->own.clear();
  listing->data = g_sharedBuffer.get();
  listing->used = 0;
  listing->next = 0;
  const int fd = Descriptor(listing->folder);
  if (fd < 0) {
    SetLastErrorCode(ERROR_PATH_NOT_FOUND);  // lost while parked
    return false;
  }
  const long got = syscall(SYS_getdents64, fd, listing->data, kListingBuffer);
  if (got <= 0) {
    const int err = errno;
    SetLastErrorCode(got == 0 ? ERROR_NO_MORE_FILES : ErrorFromErrno(err, false));
    return false;
  }
  listing->used = static_cast<std::size_t>(got);
  return true;
}

struct LinuxDirent64 {
  ino64_t d_ino;
  off64_t d_off;
  unsigned short d_reclen;
  unsigned char d_type;
  char d_name[1];
};

// Gives back the descriptor of the outermost folder on the branch, unless it
// is `keep`, the folder about to be used.
bool ParkOutermost(Folder keep) {
  if (g_parked >= g_branch.size() || g_branch[g_parked] == keep.handle) {
    return false;
  }
  Slot& slot = g_slots[static_cast<std::size_t>(g_branch[g_parked])];
  struct stat status;
  if (fstat(slot.fd, &status) != 0) {
    return false;
  }
  slot.device = status.st_dev;  // what the folder reopened must be
  slot.inode = status.st_ino;
  if (slot.listing != nullptr) {
    ReadToTheEnd(slot.listing, slot.fd);
  }
  close(slot.fd);
  slot.fd = -1;
  ++g_parked;
  return true;
}

// Reopens the parked folder that holds `child`, through "..". A folder that
// is not the one parked (moved or swapped meanwhile) is lost: the purge
// leaves it, and its removal tells.
void Unpark(Slot& parked, int child) {
  const int fd = child < 0 ? -1 : openat(child, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  struct stat status;
  if (fd >= 0 && fstat(fd, &status) == 0 && status.st_dev == parked.device &&
      status.st_ino == parked.inode) {
    parked.fd = fd;
    return;
  }
  if (fd >= 0) {
    close(fd);
  }
  parked.fd = -1;
}

// Reopens a parked folder that is used while a folder below it on the branch
// is still open (the install folder's parent, removing the install folder
// after its purge): each parked folder from the innermost out to it is
// reopened from its child. False when it is not parked, or any on the way
// was lost.
bool ReopenParked(Folder folder) {
  std::size_t index = 0;
  while (index < g_parked && g_branch[index] != folder.handle) {
    ++index;
  }
  if (index >= g_parked || g_parked >= g_branch.size()) {
    return false;
  }
  while (g_parked > index) {
    const int child = g_slots[static_cast<std::size_t>(g_branch[g_parked])].fd;
    Slot& parked = g_slots[static_cast<std::size_t>(g_branch[g_parked - 1])];
    Unpark(parked, child);
    --g_parked;
    if (parked.fd < 0) {
      return false;
    }
  }
  return true;
}

// Puts a folder of the install folder's on the branch, outermost first, so
// that it too gives its descriptor back when descriptors run out.
Folder BranchSlot(int fd) {
  const Folder folder = NewSlot(fd);
  if (IsOpen(folder)) {
    g_branch.push_back(folder.handle);
  }
  return folder;
}

// A name the listing could give: one component, neither "." nor "..". The
// system's own names and listed entries are always such names; anything else
// would be a path, and is refused rather than resolved.
bool IsSingleName(const NativeName& name) {
  const std::size_t length = name.size();
  if (length == 0 || (name[0] == '.' && (length == 1 || (length == 2 && name[1] == '.')))) {
    return false;
  }
  return name.find('/') == NativeName::npos && name.find('\0') == NativeName::npos;
}

// Whether `name` can be reached in `parent`; if not, the last error says why.
bool CanReach(Folder parent, const NativeName& name) {
  if (!IsUsable(parent)) {
    return false;
  }
  if (!IsSingleName(name)) {
    SetLastErrorCode(ERROR_INVALID_NAME);
    return false;
  }
  return true;
}

// The id of the mount that `name` in the folder at `fd` lies on ("" for the
// open file itself), or -1 where nothing can tell. A mount of the same file
// system (a bind mount) has its parent's device number, so only the mount id
// tells it from its parent; a mount-root flag is no substitute, as statx
// lacks it before Linux 5.8 and a seccomp filter may refuse statx outright
// (glibc then answers with fstatat's fields alone). So each source that
// may answer is asked in turn: statx's STATX_MNT_ID (5.8), the mount id
// that name_to_handle_at gives even when the handle does not fit (2.6.39),
// then /proc/self/fdinfo (3.15), which costs a descriptor.
long long MountIdAt(int fd, const char* name) {
  const int emptyPath = name[0] == '\0' ? AT_EMPTY_PATH : 0;
  struct statx status;
  if (statx(fd, name, emptyPath | AT_SYMLINK_NOFOLLOW, STATX_MNT_ID, &status) == 0 &&
      (status.stx_mask & STATX_MNT_ID) != 0) {
    return static_cast<long long>(status.stx_mnt_id);
  }
  struct file_handle handle = {};
  handle.handle_bytes = 0;  // too small for any handle: the mount id alone
  int mountId = -1;
  if (name_to_handle_at(fd, name, &handle, &mountId, emptyPath) == 0 || errno == EOVERFLOW) {
    return mountId;
  }
  int target = fd;
  if (emptyPath == 0) {
    target = openat(fd, name, O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (target < 0) {
      return -1;
    }
  }
  char where[64];
  std::snprintf(where, sizeof where, "/proc/self/fdinfo/%d", target);
  const int info = open(where, O_RDONLY | O_CLOEXEC);
  char text[4096];
  const ssize_t got = info < 0 ? -1 : read(info, text, sizeof text - 1);
  if (info >= 0) {
    close(info);
  }
  if (target != fd) {
    close(target);
  }
  if (got <= 0) {
    return -1;
  }
  text[got] = '\0';
  const char* field = std::strstr(text, "\nmnt_id:");
  return field == nullptr ? -1 : std::strtoll(field + 8, nullptr, 10);
}

// openat2 is missing before Linux 5.6, and some sandboxes' seccomp filters
// answer it with EPERM: after the first such answer the descriptor-by-
// descriptor checks below take over for the rest of the run.
bool g_openat2Refused = false;

bool IsOpenat2Refusal(int err) {
  return err == ENOSYS || err == EPERM || err == EINVAL || err == E2BIG;
}

// The same guarantees as openat2 with RESOLVE_NO_SYMLINKS and RESOLVE_NO_XDEV
// for one name, judged on the descriptor opened, so that nothing swapped in
// after the check can count: O_NOFOLLOW refuses a link, and the child must
// lie on its parent's mount. Where no source can give both mount ids the
// folder is not entered: a bind mount would look like any other folder.
int OpenChildChecked(int parent, const char* name, int flags) {
  const int fd = openat(parent, name, flags | O_NOFOLLOW);
  if (fd < 0) {
    return -1;
  }
  const long long parentMount = MountIdAt(parent, "");
  const long long childMount = MountIdAt(fd, "");
  if (parentMount < 0 || childMount != parentMount) {
    close(fd);
    errno = EXDEV;
    return -1;
  }
  return fd;
}

int OpenChild(int parent, const char* name, int flags) {
  if (!g_openat2Refused) {
    open_how how = {};
    how.flags = static_cast<unsigned long long>(flags | O_NOFOLLOW);
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_XDEV | RESOLVE_NO_MAGICLINKS;
    const long fd = syscall(SYS_openat2, parent, name, &how, sizeof how);
    if (fd >= 0) {
      return static_cast<int>(fd);
    }
    const int err = errno;
    if (!IsOpenat2Refusal(err)) {
      errno = err;
      return -1;
    }
    g_openat2Refused = true;
  }
  return OpenChildChecked(parent, name, flags);
}

// Whether the folder is a root of a volume or file system: "/" itself, or a
// mount root, whose ".." lies on the mount above (another device, or for a
// bind mount of the same file system only another mount id). What cannot be
// judged is not emptied.
bool IsRootFolder(int fd) {
  struct stat self;
  struct stat parent;
  if (fstat(fd, &self) != 0 || fstatat(fd, "..", &parent, AT_SYMLINK_NOFOLLOW) != 0) {
    return true;
  }
  if ((self.st_dev == parent.st_dev && self.st_ino == parent.st_ino) ||
      self.st_dev != parent.st_dev) {
    return true;
  }
  const long long mount = MountIdAt(fd, "");
  return mount < 0 || mount != MountIdAt(fd, "..");
}

bool IsOnProcfs(int fd) {
  struct statfs status;
  return fstatfs(fd, &status) != 0 || status.f_type == PROC_SUPER_MAGIC;
}

std::vector<std::string> SplitPath(const std::string& text) {
  std::vector<std::string> names;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('/', start);
    if (end == std::string::npos) {
      end = text.size();
    }
    if (end > start) {
      names.push_back(text.substr(start, end - start));
    }
    start = end + 1;
  }
  return names;
}

// The walk from "/" down to where it stands: the folder it stands in and the
// one above, each open with O_PATH, and the names on the way. Two
// descriptors, however deep the record: a ".." from a link's text goes up
// through the folder's own "..".
struct Walk {
  int top = -1;
  int above = -1;  // the folder holding `top`, or -1 when not at hand
  std::vector<std::string> names;
  ~Walk() {
    Close(top);
    Close(above);
  }
  static void Close(int fd) {
    if (fd >= 0) {
      close(fd);
    }
  }
  // An absolute link's text starts again from "/".
  void Restart() {
    Close(top);
    Close(above);
    above = -1;
    names.clear();
    top = open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
  }
  void Down(int fd, const std::string& name) {
    Close(above);
    above = top;
    top = fd;
    names.push_back(name);
  }
  void Up() {
    if (names.empty()) {
      return;  // "/" is its own parent
    }
    names.pop_back();
    const int up = above >= 0 ? above : openat(top, "..", O_PATH | O_DIRECTORY | O_CLOEXEC);
    above = -1;
    Close(top);
    top = up;
  }
  // The folder holding `top`, open, for the caller to keep.
  int TakeAbove() {
    const int fd = above >= 0 ? above : openat(top, "..", O_PATH | O_DIRECTORY | O_CLOEXEC);
    above = -1;
    return fd;
  }
};

// Opens `name` in the walk's folder. Under a small descriptor limit the
// folder above gives its descriptor back first: a ".." reaches it again.
int OpenOnTheWalk(Walk* walk, const char* name, int flags) {
  int fd = openat(walk->top, name, flags);
  if (fd < 0 && (errno == EMFILE || errno == ENFILE) && walk->above >= 0) {
    Walk::Close(walk->above);
    walk->above = -1;
    fd = openat(walk->top, name, flags);
  }
  return fd;
}

// Who may have planted a link that a run follows: root, or the user the run
// belongs to (a player who moved the game with a link of their own).
bool IsTrustedLink(const struct stat& link) {
  return link.st_uid == 0 || link.st_uid == geteuid();
}

}  // namespace

NativeName NativeFromAscii(const char* name) {
  return NativeName(name);
}

std::string TextFromNative(const NativeChar* name, std::size_t length) {
  return std::string(name, length);
}

// The record's text is resolved here, one name at a time from "/", so that
// each link on the way is judged by its owner before it is followed, and a
// ".." can never climb out of what a link or the record names.
bool OpenInstallFolder(const std::string& recorded, InstallFolder* folder) {
  folder->text = recorded;
  folder->parent = Folder{kNoFolder};
  folder->self = Folder{kNoFolder};
  folder->name.clear();
  folder->isRoot = false;
  folder->error = ERROR_SUCCESS;
  if (recorded.empty() || recorded[0] != '/') {
    return false;  // relative: it would name whatever folder the caller is in
  }
  std::vector<std::string> pending = SplitPath(recorded);
  for (const std::string& name : pending) {
    if (name == "." || name == "..") {
      return false;
    }
  }
  Walk walk;
  const int root = open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (root < 0) {
    return false;
  }
  walk.top = root;
  int linksFollowed = 0;
  std::reverse(pending.begin(), pending.end());  // the next name last
  while (!pending.empty()) {
    const std::string name = pending.back();
    pending.pop_back();
    if (name == ".") {
      continue;
    }
    if (name == "..") {  // only from a link's target
      walk.Up();
      continue;
    }
    if (walk.top < 0) {
      folder->error = ERROR_PATH_NOT_FOUND;
      return true;
    }
    const int fd = OpenOnTheWalk(&walk, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
      const int err = errno;
      folder->error = ErrorFromErrno(err, false);
      if (!pending.empty()) {
        folder->error = ERROR_PATH_NOT_FOUND;
        return true;  // nothing to remove: every step reports the missing path
      }
      folder->parent = BranchSlot(walk.top);  // the walk's own: no descriptor more
      walk.top = -1;
      folder->name = name;
      return true;
    }
    if (IsOnProcfs(fd)) {
      close(fd);
      return false;  // /proc's links name other processes' folders
    }
    struct stat status;
    if (fstat(fd, &status) != 0) {
      const int err = errno;
      close(fd);
      folder->error = ErrorFromErrno(err, false);
      return true;
    }
    if (S_ISLNK(status.st_mode)) {
      char target[4096];
      const ssize_t length = readlinkat(fd, "", target, sizeof target);
      close(fd);
      if (!IsTrustedLink(status) || length <= 0 ||
          static_cast<std::size_t>(length) >= sizeof target || ++linksFollowed > kMostLinks) {
        // Not even the link itself is removed: it is not the run's to judge.
        folder->error =
            linksFollowed > kMostLinks ? ERROR_CANT_RESOLVE_FILENAME : ERROR_ACCESS_DENIED;
        return true;
      }
      const std::string text(target, static_cast<std::size_t>(length));
      if (text[0] == '/') {
        walk.Restart();
      }
      std::vector<std::string> names = SplitPath(text);
      pending.insert(pending.end(), names.rbegin(), names.rend());
      continue;
    }
    if (!S_ISDIR(status.st_mode)) {
      close(fd);
      folder->error = pending.empty() ? ERROR_DIRECTORY : ERROR_PATH_NOT_FOUND;
      return true;
    }
    walk.Down(fd, name);
  }
  // The walk stands at the install folder itself. Both of its folders join
  // the branch, the parent outermost, so that under a small descriptor limit
  // they give their descriptors back as the purge goes deeper.
  const int self =
      walk.top < 0 ? -1 : OpenOnTheWalk(&walk, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (self < 0) {
    const int err = errno;
    folder->error = ErrorFromErrno(err, false);
  }
  if (!walk.names.empty()) {
    folder->name = walk.names.back();
    int parent = walk.above;  // the folder the walk came from
    walk.above = -1;
    if (parent < 0 && self >= 0) {
      walk.Close(walk.top);  // given back first: two descriptors are all there may be
      walk.top = -1;
      parent = openat(self, "..", O_PATH | O_DIRECTORY | O_CLOEXEC);
    } else if (parent < 0) {
      parent = walk.TakeAbove();
    }
    folder->parent = BranchSlot(parent);
  } else {
    folder->error = ERROR_BUSY;  // "/" has no parent to remove it from
  }
  if (self >= 0) {
    folder->self = BranchSlot(self);
    folder->isRoot = IsRootFolder(self);
  }
  return true;
}

// The parent first: closing a folder reopens a parked folder above it.
void CloseInstallFolder(InstallFolder* folder) {
  CloseFolder(folder->parent);
  CloseFolder(folder->self);
  folder->self = Folder{kNoFolder};
  folder->parent = Folder{kNoFolder};
}

// The descriptor opened is judged by itself, never against the listing's
// number for the entry (d_ino): overlays across two file systems, FUSE and
// vfat list numbers that stat does not give. Nothing swapped in since the
// listing can mislead the open: a link is refused (RESOLVE_NO_SYMLINKS or
// O_NOFOLLOW), a mount is refused (RESOLVE_NO_XDEV or the mount ids), a file
// is refused (O_DIRECTORY), and a folder moved in at that name lies in the
// tree, as everything reached by its one name in an open folder does.
Folder OpenSubfolder(Folder parent, const NativeName& name, std::uint64_t /*identity*/) {
  if (!CanReach(parent, name)) {
    return Folder{kNoFolder};
  }
  constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
  int fd = OpenChild(Descriptor(parent), name.c_str(), kFlags);
  while (fd < 0 && (errno == EMFILE || errno == ENFILE) && ParkOutermost(parent)) {
    fd = OpenChild(Descriptor(parent), name.c_str(), kFlags);
  }
  if (fd < 0) {
    const int err = errno;
    SetErrorFromErrno(err);
    return Folder{kNoFolder};
  }
  const Folder child = NewSlot(fd);
  g_branch.push_back(child.handle);
  return child;
}

void CloseFolder(Folder folder) {
  if (!IsOpen(folder)) {
    return;
  }
  Slot& slot = SlotOf(folder);
  for (std::size_t i = g_branch.size(); i-- > 0;) {
    if (g_branch[i] != folder.handle) {
      continue;
    }
    if (i < g_parked) {
      --g_parked;  // closed while parked: nothing to reopen
    } else if (i > 0 && i - 1 < g_parked) {
      Unpark(g_slots[static_cast<std::size_t>(g_branch[i - 1])], slot.fd);
      g_parked = i - 1;
    }
    g_branch.erase(g_branch.begin() + static_cast<std::ptrdiff_t>(i));
    break;
  }
  if (slot.fd >= 0) {
    close(slot.fd);
  }
  slot.fd = -1;
  g_freeSlots.push_back(folder.handle);
}

Listing* StartListing(Folder folder) {
  if (!IsUsable(folder)) {
    return nullptr;
  }
  auto* listing = new Listing{folder, {}, nullptr, 0, 0, false};
  SlotOf(folder).listing = listing;
  return listing;
}

bool ReadListing(Listing* listing, FolderEntry* entry) {
  if (listing->next >= listing->used && !FillListing(listing)) {
    return false;
  }
  const auto* found = reinterpret_cast<const LinuxDirent64*>(listing->data + listing->next);
  listing->next += found->d_reclen;
  entry->name = found->d_name;
  entry->length = std::strlen(found->d_name);
  entry->identity = 0;  // d_ino is not the inode's number on every file system
  unsigned char type = found->d_type;
  if (type == DT_UNKNOWN) {
    struct stat status;
    if (fstatat(Descriptor(listing->folder), found->d_name, &status, AT_SYMLINK_NOFOLLOW) == 0) {
      type = IFTODT(status.st_mode);
    }
  }
  entry->attributes = type == DT_DIR   ? FILE_ATTRIBUTE_DIRECTORY
                      : type == DT_LNK ? FILE_ATTRIBUTE_REPARSE_POINT
                                       : FILE_ATTRIBUTE_NORMAL;
  return true;
}

void EndListing(Listing* listing) {
  if (g_sharedHolder == listing) {
    g_sharedHolder = nullptr;
  }
  SlotOf(listing->folder).listing = nullptr;
  delete listing;
}

// Refuses a folder, and a file whose owner-write bit is clear: that bit is the
// Windows read-only mark, and it protects the file from root too. unlinkat
// removes that one name in that open folder and never follows a link, so
// whatever stands there goes as itself, and no comparison with the
// listing's number (d_ino, not the inode's on every file system) is needed.
bool DeleteFileAt(Folder parent, const NativeName& name, std::uint64_t /*identity*/) {
  if (!CanReach(parent, name)) {
    return false;
  }
  struct stat status;
  if (fstatat(Descriptor(parent), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
    const int err = errno;
    SetErrorFromErrno(err);
    return false;
  }
  if (S_ISDIR(status.st_mode) || (!S_ISLNK(status.st_mode) && (status.st_mode & S_IWUSR) == 0)) {
    SetLastErrorCode(ERROR_ACCESS_DENIED);
    return false;
  }
  if (unlinkat(Descriptor(parent), name.c_str(), 0) != 0) {
    const int err = errno;
    SetErrorFromErrno(err);
    return false;
  }
  return true;
}

// Removes an empty folder, or a link at that name itself (as Windows removes
// a junction), never what the link points to.
bool RemoveFolderAt(Folder parent, const NativeName& name, std::uint64_t /*identity*/) {
  if (!CanReach(parent, name)) {
    return false;
  }
  if (unlinkat(Descriptor(parent), name.c_str(), AT_REMOVEDIR) == 0) {
    return true;
  }
  const int err = errno;
  if (err != ENOTDIR) {
    SetErrorFromErrno(err);
    return false;
  }
  struct stat status;
  if (fstatat(Descriptor(parent), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0 ||
      !S_ISLNK(status.st_mode)) {
    SetLastErrorCode(ERROR_DIRECTORY);  // it exists and is no folder
    return false;
  }
  if (unlinkat(Descriptor(parent), name.c_str(), 0) != 0) {
    const int unlinkErr = errno;
    SetErrorFromErrno(unlinkErr);
    return false;
  }
  return true;
}

int FolderDescriptor(Folder folder) {
  return IsUsable(folder) ? Descriptor(folder) : -1;
}
