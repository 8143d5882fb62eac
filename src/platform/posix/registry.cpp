// Registry stand-in: the hive is a folder tree.
//
// A key is the folder <root>/HKEY_LOCAL_MACHINE/<key path>, one folder per
// backslash-separated name. A value is a file in its key's folder, named after
// the value: the type's name (REG_SZ, REG_EXPAND_SZ, REG_BINARY, REG_DWORD,
// REG_MULTI_SZ) or a decimal type code on the first line, a line feed, then
// the data bytes exactly as stored. Key and value names match without regard
// to ASCII case; a key is created with the caller's spelling. The root is a
// build setting; VELMORA_REGISTRY moves it, as a Windows emulator's prefix
// moves its registry.
//
// A root run deletes whatever folder the record names, so the hive is read
// the way a strict-modes check reads a user's key files: every folder and
// value file is reached from the root's descriptor one name at a time,
// without following a link (a link is neither a key nor a value), and a
// value counts only when it and every folder from the root down to it belong
// to root or to the effective user and no group or other user may write
// them. Whoever else could write there could choose the folder.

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
#include "platform/posix/folder_state.h"
#include "platform/posix/open.h"
#include "platform/posix/owner.h"

#ifndef VELMORA_REGISTRY_ROOT
#define VELMORA_REGISTRY_ROOT "/var/lib/velmora/registry"
#endif

struct VelmoraRegistryKey {
  OwnedDescriptor fd;  // the key's folder
  bool trusted;        // it and every folder above it, up to the root
};

namespace {

constexpr LONG kInvalidParameter = 87;      // ERROR_INVALID_PARAMETER
constexpr DWORD kWriteAccess = 0x0006u;     // KEY_SET_VALUE | KEY_CREATE_SUB_KEY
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
  OwnedDescriptor listFd(OpenNoFollow(folderFd, ".", kFolderFlags));
  if (!listFd.IsOpen()) {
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

// Splits a key path at its backslashes. Refuses names that would mean
// something else as a folder name.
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

LONG ErrorFromLastErrno() {
  return static_cast<LONG>(ErrorFromErrno(errno));
}

// Opens the folder `name` in the folder at `parentFd`, never through a link.
// With `create` a missing one is made first, rwxr-xr-x whatever the umask, so
// that the hive stays one the next run trusts. -1 with errno on failure.
int OpenFolderAt(int parentFd, const std::string& name, bool create, bool* created) {
  int fd = OpenNoFollow(parentFd, name.c_str(), kFolderFlags);
  if (fd >= 0 || errno != ENOENT || !create) {
    return fd;
  }
  if (mkdirat(parentFd, name.c_str(), 0755) != 0) {
    return -1;
  }
  fd = OpenNoFollow(parentFd, name.c_str(), kFolderFlags);
  if (fd >= 0) {
    fchmod(fd, 0755);
    *created = true;
  }
  return fd;
}

// The hive's root folder, opened without following a link at its own name;
// with `create`, made first with any missing parent. The folders above the
// root are the system's, reached as its path says. -1 with errno on failure.
int OpenRoot(bool create) {
  const std::string root = RootFolder();
  int fd = OpenNoFollow(AT_FDCWD, root.c_str(), kFolderFlags);
  if (fd >= 0 || errno != ENOENT || !create) {
    return fd;
  }
  for (size_t slash = root.find('/', 1); slash != std::string::npos;
       slash = root.find('/', slash + 1)) {
    mkdir(root.substr(0, slash).c_str(), 0755);  // a failure shows in the root's own mkdir
  }
  const bool made = mkdir(root.c_str(), 0755) == 0;
  if (!made && errno != EEXIST) {
    return -1;
  }
  fd = OpenNoFollow(AT_FDCWD, root.c_str(), kFolderFlags);
  if (fd >= 0 && made) {
    fchmod(fd, 0755);
  }
  return fd;
}

// A key reached from the root: the open folders of the key and of its
// parent, the key's name as stored, and whether the root and every folder
// below it on the way are trusted.
struct KeyWalk {
  OwnedDescriptor parent;
  OwnedDescriptor key;
  std::string name;
  bool trusted = false;
  bool created = false;  // the key itself was made by this walk
};

// Walks from the root to the key `names`, one folder at a time, each found
// in any case; with `create`, a missing key on the way is made with the
// caller's spelling. False with errno set (ENOENT for a missing key).
bool WalkToKey(const std::vector<std::string>& names, bool create, KeyWalk* walk) {
  walk->parent.Reset(OpenRoot(create));
  if (!walk->parent.IsOpen()) {
    return false;
  }
  bool created = false;
  walk->key.Reset(OpenFolderAt(walk->parent.Get(), kMachineFolder, create, &created));
  if (!walk->key.IsOpen()) {
    return false;
  }
  walk->trusted = IsTrustedFolder(walk->parent.Get()) && IsTrustedFolder(walk->key.Get());
  for (const std::string& name : names) {
    walk->parent = std::move(walk->key);
    walk->created = false;
    const int parent = walk->parent.Get();
    if (FindEntry(parent, name, HiveEntry::kKey, &walk->name)) {
      walk->key.Reset(OpenNoFollow(parent, walk->name.c_str(), kFolderFlags));
    } else if (create) {
      walk->name = name;
      walk->key.Reset(OpenFolderAt(parent, name, true, &walk->created));
    } else {
      errno = ENOENT;
    }
    if (!walk->key.IsOpen()) {
      return false;
    }
    walk->trusted = walk->trusted && IsTrustedFolder(walk->key.Get());
  }
  return true;
}

LONG ParseType(const std::string& line, DWORD* type) {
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
    return static_cast<LONG>(ERROR_GEN_FAILURE);
  }
  const unsigned long long code = std::strtoull(line.c_str(), nullptr, 10);
  if (code > 0xFFFFFFFFull) {
    return static_cast<LONG>(ERROR_GEN_FAILURE);
  }
  *type = static_cast<DWORD>(code);
  return ERROR_SUCCESS;
}

// Reads the value file `name` of the key at `keyFd` whole, up to
// kLargestValue bytes of data. Only a regular file that the strict-modes rule
// trusts is read; it is opened without blocking, since a FIFO or a device
// would wait for a writer and hold up the run.
LONG ReadValueFile(int keyFd, const std::string& name, DWORD* type, std::string* data,
                   size_t* fullSize) {
  const OwnedDescriptor file(OpenNoFollow(keyFd, name.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY));
  if (!file.IsOpen()) {
    return ErrorFromLastErrno();
  }
  const int fd = file.Get();
  struct stat status;
  if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || !IsTrustedAndUnshared(status)) {
    return static_cast<LONG>(ERROR_ACCESS_DENIED);
  }
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    return ErrorFromLastErrno();
  }
  std::string content;
  char block[4096];
  for (;;) {
    const ssize_t got = read(fd, block, sizeof block);
    if (got < 0) {
      return ErrorFromLastErrno();
    }
    if (got == 0)
      break;
    content.append(block, static_cast<size_t>(got));
    if (content.size() > kLargestValue + 32)
      break;
  }

  const size_t lineEnd = content.find('\n');
  if (lineEnd == std::string::npos) {
    return static_cast<LONG>(ERROR_GEN_FAILURE);
  }
  const LONG parsed = ParseType(content.substr(0, lineEnd), type);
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

LONG RegCreateKeyExA(HKEY parent, const char* subKey, DWORD /*reserved*/, char* /*keyClass*/,
                     DWORD /*options*/, REGSAM access, LPSECURITY_ATTRIBUTES /*security*/,
                     HKEY* result, DWORD* disposition) {
  std::vector<std::string> names;
  if (parent != HKEY_LOCAL_MACHINE || result == nullptr || !SplitKeyPath(subKey, &names)) {
    return kInvalidParameter;
  }
  KeyWalk walk;
  if (!WalkToKey(names, true, &walk)) {
    return ErrorFromLastErrno();
  }
  if ((access & kWriteAccess) != 0 &&
      faccessat(walk.parent.Get(), walk.name.c_str(), W_OK, AT_EACCESS) != 0) {
    return ErrorFromLastErrno();
  }
  *result =
      std::make_unique<VelmoraRegistryKey>(VelmoraRegistryKey{std::move(walk.key), walk.trusted})
          .release();
  if (disposition != nullptr) {
    *disposition = walk.created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
  }
  return ERROR_SUCCESS;
}

// A value in a key that another user could have shaped is refused, as one
// whose access control list denies reading would be.
LONG RegQueryValueExA(HKEY key, const char* valueName, DWORD* /*reserved*/, DWORD* type, BYTE* data,
                      DWORD* dataSize) {
  if (key == nullptr || key == HKEY_LOCAL_MACHINE || (data != nullptr && dataSize == nullptr)) {
    return kInvalidParameter;
  }
  if (!key->trusted) {
    return static_cast<LONG>(ERROR_ACCESS_DENIED);
  }
  std::string name;
  if (!FindEntry(key->fd.Get(), valueName != nullptr ? valueName : "", HiveEntry::kValue, &name)) {
    return static_cast<LONG>(ERROR_FILE_NOT_FOUND);
  }
  DWORD storedType = 0;
  std::string stored;
  size_t fullSize = 0;
  const LONG status = ReadValueFile(key->fd.Get(), name, &storedType, &stored, &fullSize);
  if (status != ERROR_SUCCESS) {
    return status;
  }
  if (type != nullptr) {
    *type = storedType;
  }
  if (dataSize == nullptr) {
    return ERROR_SUCCESS;
  }
  const DWORD needed = fullSize > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<DWORD>(fullSize);
  if (data != nullptr && fullSize > *dataSize) {
    *dataSize = needed;
    return static_cast<LONG>(ERROR_MORE_DATA);
  }
  if (data != nullptr) {
    // The data as stored, NUL or not: RegQueryValueExA adds no terminator, and
    // the caller tells a terminated text from an unterminated one.
    std::memcpy(data, stored.data(), stored.size());  // NOLINT(bugprone-not-null-terminated-result)
  }
  *dataSize = needed;
  return ERROR_SUCCESS;
}

LONG RegQueryValueExW(HKEY key, const wchar_t* valueName, DWORD* reserved, DWORD* type, BYTE* data,
                      DWORD* dataSize) {
  std::string name;
  for (const wchar_t* c = valueName; c != nullptr && *c != L'\0'; ++c) {
    if (*c <= 0 || *c > 0x7F) {
      return static_cast<LONG>(ERROR_FILE_NOT_FOUND);  // no hive file has such a name
    }
    name += static_cast<char>(*c);
  }
  return RegQueryValueExA(key, valueName != nullptr ? name.c_str() : nullptr, reserved, type, data,
                          dataSize);
}

LONG RegCloseKey(HKEY key) {
  if (key == nullptr || key == HKEY_LOCAL_MACHINE) {
    return static_cast<LONG>(ERROR_SUCCESS);
  }
  const std::unique_ptr<VelmoraRegistryKey> owned(key);  // its folder closes with it
  return ERROR_SUCCESS;
}

// Deletes a key with its values, only when it has no subkeys, as Windows
// does. Like a value that is read, the key is deleted only when it and every
// folder above it are trusted and each of its entries is a regular value
// file that is trusted too; otherwise nothing at all is deleted. Every
// removal is relative to the open key or its parent, so a link is removed
// itself at worst, never what it points to.
LONG RegDeleteKeyExA(HKEY parent, const char* subKey, REGSAM /*access*/, DWORD /*reserved*/) {
  std::vector<std::string> names;
  if (parent != HKEY_LOCAL_MACHINE || !SplitKeyPath(subKey, &names)) {
    return kInvalidParameter;
  }
  KeyWalk walk;
  if (!WalkToKey(names, false, &walk)) {
    return ErrorFromLastErrno();
  }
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
    return ErrorFromLastErrno();
  }
  if (hasSubkey || refused) {
    return static_cast<LONG>(ERROR_ACCESS_DENIED);
  }
  for (const std::string& value : values) {
    if (unlinkat(key, value.c_str(), 0) != 0) {
      return ErrorFromLastErrno();
    }
  }
  if (unlinkat(walk.parent.Get(), walk.name.c_str(), AT_REMOVEDIR) != 0) {
    return ErrorFromLastErrno();
  }
  return ERROR_SUCCESS;
}
