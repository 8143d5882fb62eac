// The hive's folders and value files, reached from its root one name at a
// time and never through a link (hive.h tells the format and the rule).

#include "platform/posix/hive.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/posix/error_codes.h"
#include "platform/posix/open.h"
#include "platform/posix/owner.h"

#ifndef VELMORA_REGISTRY_ROOT
#define VELMORA_REGISTRY_ROOT "/var/lib/velmora/registry"
#endif

namespace {

constexpr size_t kLargestValue = 1u << 20;  // Windows keeps values far smaller
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY;
constexpr char kMachineFolder[] = "HKEY_LOCAL_MACHINE";

// secure_getenv: a setuid or file-capability start must not let its caller
// point the hive at a tree of the caller's making.
std::string RootFolder() {
  const char* root = secure_getenv("VELMORA_REGISTRY");
  return root != nullptr && root[0] != '\0' ? root : VELMORA_REGISTRY_ROOT;
}

bool IsTrustedFolder(int fd) {
  struct stat status;
  return fstat(fd, &status) == 0 && IsTrustedAndUnshared(status);
}

enum class HiveEntry { kKey, kValue, kNeither };

// A folder is a key; a link, whatever it points to, is neither; anything
// else is a value, to be opened as a regular file or refused.
HiveEntry KindOf(int folderFd, const dirent* entry) {
  unsigned char type = entry->d_type;
  if (type == DT_UNKNOWN) {
    struct stat status;
    if (fstatat(folderFd, entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0) {
      return HiveEntry::kNeither;
    }
    type = S_ISDIR(status.st_mode) ? DT_DIR : S_ISLNK(status.st_mode) ? DT_LNK : DT_REG;
  }
  return type == DT_DIR   ? HiveEntry::kKey
         : type == DT_LNK ? HiveEntry::kNeither
                          : HiveEntry::kValue;
}

// Lists the folder open at `folderFd` without moving that descriptor's own
// position; false when it cannot be listed.
template <typename Visit>
bool ListFolder(int folderFd, Visit visit) {
  OwnedDescriptor listFd;
  if (OpenNoFollow(folderFd, ".", kFolderFlags, &listFd) != ERROR_SUCCESS) {
    return false;
  }
  const std::unique_ptr<DIR, int (*)(DIR*)> dir(fdopendir(listFd.Get()), closedir);
  if (!dir) {
    return false;
  }
  listFd.Release();  // the listing's now
  while (const dirent* entry = readdir(dir.get())) {
    if (!IsDotName(entry->d_name, std::strlen(entry->d_name)) && !visit(entry)) {
      break;
    }
  }
  return true;
}

// The name of the entry of the folder at `folderFd` that matches `name`
// without regard to ASCII case and is of kind `wanted`. Keys and values live
// in separate name spaces, as in the registry. Where installers spelt one
// name in several ways, the exact spelling wins wherever the listing puts
// it; otherwise the first found.
bool FindEntry(int folderFd, const std::string& name, HiveEntry wanted, std::string* found) {
  bool matched = false;
  ListFolder(folderFd, [&](const dirent* entry) {
    if (!EqualsIgnoringAsciiCase(entry->d_name, std::strlen(entry->d_name), name.c_str()) ||
        KindOf(folderFd, entry) != wanted) {
      return true;
    }
    const bool exact = name == entry->d_name;
    if (!matched || exact) {
      *found = entry->d_name;
      matched = true;
    }
    return !exact;
  });
  return matched;
}

// Opens the folder `name` in the folder at `parentFd`, never through a link.
// With `create` a missing one is made first, rwxr-xr-x whatever the umask, so
// that the hive stays one the next run trusts.
DWORD OpenFolderAt(int parentFd, const std::string& name, bool create, bool* created,
                   OwnedDescriptor* fd) {
  DWORD error = OpenNoFollow(parentFd, name.c_str(), kFolderFlags, fd);
  if (error != ERROR_FILE_NOT_FOUND || !create) {
    return error;
  }
  if (mkdirat(parentFd, name.c_str(), 0755) != 0) {
    return ErrorFromErrno(errno);
  }
  error = OpenNoFollow(parentFd, name.c_str(), kFolderFlags, fd);
  if (error == ERROR_SUCCESS) {
    fchmod(fd->Get(), 0755);
    *created = true;
  }
  return error;
}

// The hive's root folder, opened without following a link at its own name;
// with `create`, made first with any missing parent. The folders above the
// root are the system's, reached as its path says.
DWORD OpenRoot(bool create, OwnedDescriptor* fd) {
  const std::string root = RootFolder();
  DWORD error = OpenNoFollow(AT_FDCWD, root.c_str(), kFolderFlags, fd);
  if (error != ERROR_FILE_NOT_FOUND || !create) {
    return error;
  }
  for (size_t slash = root.find('/', 1); slash != std::string::npos;
       slash = root.find('/', slash + 1)) {
    mkdir(root.substr(0, slash).c_str(), 0755);  // a failure shows in the root's own mkdir
  }
  const bool made = mkdir(root.c_str(), 0755) == 0;
  if (!made && errno != EEXIST) {
    return ErrorFromErrno(errno);
  }
  error = OpenNoFollow(AT_FDCWD, root.c_str(), kFolderFlags, fd);
  if (error == ERROR_SUCCESS && made) {
    fchmod(fd->Get(), 0755);
  }
  return error;
}

DWORD ParseType(const std::string& line, DWORD* type) {
  static const struct {
    const char* name;
    DWORD code;
  } kTypes[] = {{"REG_SZ", REG_SZ},
                {"REG_EXPAND_SZ", REG_EXPAND_SZ},
                {"REG_BINARY", REG_BINARY},
                {"REG_DWORD", REG_DWORD},
                {"REG_MULTI_SZ", REG_MULTI_SZ}};
  for (const auto& known : kTypes) {
    if (line == known.name) {
      *type = known.code;
      return ERROR_SUCCESS;
    }
  }
  if (line.empty() || line.size() > 10 ||
      line.find_first_not_of("0123456789") != std::string::npos) {
    return ERROR_GEN_FAILURE;
  }
  const unsigned long long code = std::strtoull(line.c_str(), nullptr, 10);
  if (code > 0xFFFFFFFFull) {
    return ERROR_GEN_FAILURE;
  }
  *type = static_cast<DWORD>(code);
  return ERROR_SUCCESS;
}

// Reads the value file `name` of the key at `keyFd` whole, up to
// kLargestValue bytes of data. Only a regular file that the strict-modes rule
// trusts is read; it is opened without blocking, since a FIFO or a device
// would wait for a writer and hold up the run.
DWORD ReadValueFile(int keyFd, const std::string& name, DWORD* type, std::string* data,
                    size_t* fullSize) {
  OwnedDescriptor file;
  const DWORD error = OpenNoFollow(keyFd, name.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY, &file);
  if (error != ERROR_SUCCESS) {
    return error;
  }
  const int fd = file.Get();
  struct stat status;
  if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || !IsTrustedAndUnshared(status)) {
    return ERROR_ACCESS_DENIED;
  }
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    return ErrorFromErrno(errno);
  }
  std::string content;
  char block[4096];
  for (;;) {
    const ssize_t got = read(fd, block, sizeof block);
    if (got < 0) {
      return ErrorFromErrno(errno);
    }
    if (got == 0)
      break;
    content.append(block, static_cast<size_t>(got));
    if (content.size() > kLargestValue + 32)
      break;
  }

  const size_t lineEnd = content.find('\n');
  if (lineEnd == std::string::npos) {
    return ERROR_GEN_FAILURE;
  }
  const DWORD parsed = ParseType(content.substr(0, lineEnd), type);
  if (parsed != ERROR_SUCCESS) {
    return parsed;
  }
  data->assign(content, lineEnd + 1, std::string::npos);
  *fullSize = data->size();
  if (static_cast<size_t>(status.st_size) > content.size()) {
    *fullSize = static_cast<size_t>(status.st_size) - (lineEnd + 1);
  }
  return ERROR_SUCCESS;
}

}  // namespace

bool SplitKeyPath(const char* keyPath, std::vector<std::string>* names) {
  std::string name;
  for (const char* p = keyPath;; ++p) {
    if (*p == '\\' || *p == '\0') {
      if (name.empty() || name == "." || name == "..") {
        return false;
      }
      names->push_back(name);
      name.clear();
      if (*p == '\0') {
        return true;
      }
    } else if (*p == '/') {
      return false;
    } else {
      name += *p;
    }
  }
}

DWORD WalkToKey(const std::vector<std::string>& names, bool create, KeyWalk* walk) {
  DWORD error = OpenRoot(create, &walk->parent);
  if (error != ERROR_SUCCESS) {
    return error;
  }
  bool created = false;
  error = OpenFolderAt(walk->parent.Get(), kMachineFolder, create, &created, &walk->key);
  if (error != ERROR_SUCCESS) {
    return error;
  }
  walk->trusted = IsTrustedFolder(walk->parent.Get()) && IsTrustedFolder(walk->key.Get());
  for (const std::string& name : names) {
    walk->parent = std::move(walk->key);
    walk->created = false;
    const int parent = walk->parent.Get();
    if (FindEntry(parent, name, HiveEntry::kKey, &walk->name)) {
      error = OpenNoFollow(parent, walk->name.c_str(), kFolderFlags, &walk->key);
    } else if (create) {
      walk->name = name;
      error = OpenFolderAt(parent, name, true, &walk->created, &walk->key);
    } else {
      return ErrorFromErrno(ENOENT);
    }
    if (error != ERROR_SUCCESS) {
      return error;
    }
    walk->trusted = walk->trusted && IsTrustedFolder(walk->key.Get());
  }
  return ERROR_SUCCESS;
}

DWORD CheckKeyWritable(const KeyWalk& walk) {
  if (faccessat(walk.parent.Get(), walk.name.c_str(), W_OK, AT_EACCESS) != 0) {
    return ErrorFromErrno(errno);
  }
  return ERROR_SUCCESS;
}

// Keys and values live in separate name spaces, as in the registry: a key
// is never read as a value.
DWORD ReadValue(int keyFd, const std::string& name, DWORD* type, std::string* data,
                size_t* fullSize) {
  std::string stored;
  if (!FindEntry(keyFd, name, HiveEntry::kValue, &stored)) {
    return ERROR_FILE_NOT_FOUND;
  }
  return ReadValueFile(keyFd, stored, type, data, fullSize);
}

// Every removal is relative to the open key or its parent, so a link is
// removed itself at worst, never what it points to.
DWORD DeleteKey(const KeyWalk& walk) {
  std::vector<std::string> values;
  bool hasSubkey = false;
  bool refused = !walk.trusted;
  const int key = walk.key.Get();
  const bool listed = ListFolder(key, [&](const dirent* entry) {
    struct stat status;
    const bool found = fstatat(key, entry->d_name, &status, AT_SYMLINK_NOFOLLOW) == 0;
    if (found && S_ISDIR(status.st_mode)) {
      hasSubkey = true;
    } else if (found && S_ISREG(status.st_mode) && IsTrustedAndUnshared(status)) {
      values.push_back(entry->d_name);
    } else {
      refused = true;  // a link, a FIFO, a foreign or loose file, or one gone
    }
    return true;
  });
  if (!listed) {
    return ErrorFromErrno(errno);
  }
  if (hasSubkey || refused) {
    return ERROR_ACCESS_DENIED;
  }
  for (const std::string& value : values) {
    if (unlinkat(key, value.c_str(), 0) != 0) {
      return ErrorFromErrno(errno);
    }
  }
  if (unlinkat(walk.parent.Get(), walk.name.c_str(), AT_REMOVEDIR) != 0) {
    return ErrorFromErrno(errno);
  }
  return ERROR_SUCCESS;
}
