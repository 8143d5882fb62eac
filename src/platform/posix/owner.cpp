#include "platform/posix/owner.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "folder_state.h"
#include "platform/posix/open.h"

namespace {

constexpr long kFuseMagic = 0x65735546;  // fuse and fuseblk alike

// The text of this process's mount table; empty where it cannot be read.
std::string ReadMountTable() {
  const OwnedDescriptor table(open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC));
  std::string text;
  if (!table.IsOpen()) {
    return text;
  }
  char block[4096];
  for (;;) {
    const ssize_t got = read(table.Get(), block, sizeof block);
    if (got > 0) {
      text.append(block, static_cast<std::size_t>(got));
    } else if (got == 0) {
      return text;
    } else if (errno != EINTR) {
      return std::string();
    }
  }
}

// The user_id of the FUSE mount `id` (whoever mounted it, its daemon's
// user), from its line of the mount table: "ID PARENT ... - TYPE SOURCE
// OPTIONS", blanks within a field written as "\040". False where it has
// none.
bool ReadDaemonUser(long long id, unsigned long long* user) {
  const std::string table = ReadMountTable();
  std::size_t start = 0;
  while (start < table.size()) {
    std::size_t end = table.find('\n', start);
    if (end == std::string::npos) {
      end = table.size();
    }
    const std::string line = table.substr(start, end - start);
    start = end + 1;
    char* after = nullptr;
    if (line.empty() || std::strtoll(line.c_str(), &after, 10) != id || *after != ' ') {
      continue;
    }
    if (line.find(" - ") == std::string::npos) {
      return false;
    }
    const std::string options = "," + line.substr(line.rfind(' ') + 1) + ",";
    const std::size_t at = options.find(",user_id=");
    if (at == std::string::npos) {
      return false;
    }
    const char* digits = options.c_str() + at + 9;
    *user = std::strtoull(digits, &after, 10);
    return after != digits && *after == ',';
  }
  return false;
}

}  // namespace

bool IsTrustedOwner(const struct stat& status) {
  return status.st_uid == 0 || status.st_uid == geteuid();
}

bool IsTrustedAndUnshared(const struct stat& status) {
  return IsTrustedOwner(status) && (status.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

bool ShowsTrustedOwners(int fd) {
  struct statfs status;
  if (fstatfs(fd, &status) != 0) {
    return false;
  }
  if (status.f_type != kFuseMagic) {
    return true;
  }
  const long long id = MountIdAt(fd, "");
  unsigned long long user = 0;
  return id >= 0 && ReadDaemonUser(id, &user) &&
         (user == 0 || user == static_cast<unsigned long long>(geteuid()));
}
