// The record's walk to the install folder on POSIX: one name at a time from
// "/", so that each link on the way is judged by its owner before it is
// followed, and a ".." can never climb out of what a link or the record
// names.

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/posix/error_codes.h"
#include "platform/posix/open.h"
#include "platform/posix/owner.h"
#include "platform/system.h"

namespace {

constexpr int kMostLinks = 40;  // as the kernel allows in one path

int OpenParentOf(int fd) {
  return openat(fd, "..", O_PATH | O_DIRECTORY | O_CLOEXEC);
}

// Whether the folder is a root of a volume or file system: "/" itself, or a
// mount root, whose ".." lies on the mount above: another device, or for a
// bind mount of the same file system only another mount id. What cannot be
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
  OwnedDescriptor top;
  OwnedDescriptor above;  // the folder holding `top`, or none when not at hand
  std::vector<std::string> names;

  // The start, and an absolute link's text, are walked from "/".
  void Restart() {
    above.Reset(-1);
    names.clear();
    top.Reset(open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
  }
  void Down(int fd, const std::string& name) {
    above = std::move(top);
    top.Reset(fd);
    names.push_back(name);
  }
  void Up() {
    if (names.empty()) {
      return;  // "/" is its own parent
    }
    names.pop_back();
    OwnedDescriptor up =
        above.IsOpen() ? std::move(above) : OwnedDescriptor(OpenParentOf(top.Get()));
    top = std::move(up);
  }
  // The folder holding `top`, open, for the caller to keep.
  int TakeAbove() { return above.IsOpen() ? above.Release() : OpenParentOf(top.Get()); }
  // Opens `name` in `top`. Under a small descriptor limit the folder above
  // gives its descriptor back first: a ".." reaches it again.
  int Open(const char* name, int flags) {
    int fd = OpenNoFollow(top.Get(), name, flags);
    if (fd < 0 && (errno == EMFILE || errno == ENFILE) && above.IsOpen()) {
      above.Reset(-1);
      fd = OpenNoFollow(top.Get(), name, flags);
    }
    return fd;
  }
};

}  // namespace

bool WalkToInstallFolder(const std::string& recorded, InstallFolder* folder) {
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
  walk.Restart();
  if (!walk.top.IsOpen()) {
    return false;
  }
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
    if (!walk.top.IsOpen()) {
      folder->error = ERROR_PATH_NOT_FOUND;
      return true;
    }
    OwnedDescriptor fd(walk.Open(name.c_str(), O_PATH));
    if (!fd.IsOpen()) {
      if (!pending.empty()) {
        folder->error = ERROR_PATH_NOT_FOUND;
        return true;  // nothing to remove: every step reports the missing path
      }
      folder->error = ErrorFromErrno(errno);
      folder->parent = HoldSubfolder(walk.top.Release());  // no descriptor more
      folder->name = name;
      return true;
    }
    if (IsOnProcfs(fd.Get())) {
      return false;  // /proc's links name other processes' folders
    }
    struct stat status;
    if (fstat(fd.Get(), &status) != 0) {
      folder->error = ErrorFromErrno(errno);
      return true;
    }
    if (S_ISLNK(status.st_mode)) {
      char target[4096];
      const ssize_t length = readlinkat(fd.Get(), "", target, sizeof target);
      if (!IsTrustedOwner(status) || length <= 0 ||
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
      folder->error = pending.empty() ? ERROR_DIRECTORY : ERROR_PATH_NOT_FOUND;
      return true;
    }
    walk.Down(fd.Release(), name);
  }
  // The walk stands at the install folder itself. Both of its folders join
  // the branch, the parent outermost, so that under a small descriptor limit
  // they give their descriptors back as the purge goes deeper; two
  // descriptors may be all there are, so the walk's own go first.
  OwnedDescriptor self(walk.top.IsOpen() ? walk.Open(".", O_RDONLY | O_DIRECTORY) : -1);
  if (!self.IsOpen()) {
    folder->error = ErrorFromErrno(errno);
  }
  if (!walk.names.empty()) {
    folder->name = walk.names.back();
    if (!walk.above.IsOpen() && self.IsOpen()) {
      walk.top.Reset(-1);
      folder->parent = HoldSubfolder(OpenParentOf(self.Get()));
    } else {
      folder->parent = HoldSubfolder(walk.TakeAbove());
    }
  } else {
    folder->error = ERROR_BUSY;  // "/" has no parent to remove it from
  }
  if (self.IsOpen()) {
    folder->isRoot = IsRootFolder(self.Get());
    folder->self = HoldSubfolder(self.Release());
  }
  return true;
}
