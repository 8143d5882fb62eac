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

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/posix/error_codes.h"

#ifndef VELMORA_REGISTRY_ROOT
#define VELMORA_REGISTRY_ROOT "/var/lib/velmora/registry"
#endif

struct VelmoraRegistryKey {
  std::string folder;
};

namespace {

constexpr LONG kInvalidParameter = 87;      // ERROR_INVALID_PARAMETER
constexpr DWORD kWriteAccess = 0x0006u;     // KEY_SET_VALUE | KEY_CREATE_SUB_KEY
constexpr size_t kLargestValue = 1u << 20;  // Windows keeps values far smaller

std::string HiveFolder() {
  const char* root = std::getenv("VELMORA_REGISTRY");
  std::string folder = root != nullptr && root[0] != '\0' ? root : VELMORA_REGISTRY_ROOT;
  return folder + "/HKEY_LOCAL_MACHINE";
}

bool EqualIgnoringAsciiCase(const char* a, const char* b) {
  for (; *a != '\0' && *b != '\0'; ++a, ++b) {
    unsigned char x = static_cast<unsigned char>(*a);
    unsigned char y = static_cast<unsigned char>(*b);
    if (x >= 'A' && x <= 'Z')
      x = static_cast<unsigned char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z')
      y = static_cast<unsigned char>(y - 'A' + 'a');
    if (x != y) {
      return false;
    }
  }
  return *a == *b;
}

// The entry of `folder` whose name matches `name` without regard to ASCII case
// and that is a folder (a key) or not (a value). Keys and values live in
// separate name spaces, as in the registry. Where installers spelt one name
// in several ways, the exact spelling wins, then the first found.
bool FindEntry(const std::string& folder, const std::string& name, bool wantFolder,
               std::string* found) {
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) {
    return false;
  }
  bool matched = false;
  while (const dirent* entry = readdir(dir)) {
    if (!EqualIgnoringAsciiCase(entry->d_name, name.c_str())) {
      continue;
    }
    struct stat status;
    const std::string path = folder + "/" + entry->d_name;
    if (stat(path.c_str(), &status) != 0 || S_ISDIR(status.st_mode) != wantFolder) {
      continue;
    }
    const bool exact = name == entry->d_name;
    if (!matched || exact) {
      *found = path;
      matched = true;
    }
    if (exact) {
      break;
    }
  }
  closedir(dir);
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

bool MakeFolders(const std::string& path) {
  std::string partial;
  size_t start = 0;
  while (start <= path.size()) {
    size_t slash = path.find('/', start);
    if (slash == std::string::npos)
      slash = path.size();
    partial = path.substr(0, slash);
    if (!partial.empty() && mkdir(partial.c_str(), 0755) != 0 && errno != EEXIST) {
      return false;
    }
    start = slash + 1;
  }
  return true;
}

LONG ErrorFromLastErrno() {
  return static_cast<LONG>(ErrorFromErrno(errno, false));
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

// Reads a value file whole, up to kLargestValue bytes of data.
LONG ReadValueFile(const std::string& path, DWORD* type, std::string* data, size_t* fullSize) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return ErrorFromLastErrno();
  }
  std::string content;
  char block[4096];
  for (;;) {
    const ssize_t got = read(fd, block, sizeof block);
    if (got < 0) {
      const LONG status = ErrorFromLastErrno();
      close(fd);
      return status;
    }
    if (got == 0)
      break;
    content.append(block, static_cast<size_t>(got));
    if (content.size() > kLargestValue + 32)
      break;
  }
  struct stat status;
  const bool sized = fstat(fd, &status) == 0;
  close(fd);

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
  if (sized && static_cast<size_t>(status.st_size) > content.size()) {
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
  std::string folder = HiveFolder();
  if (!MakeFolders(folder)) {
    return ErrorFromLastErrno();
  }
  bool created = false;
  for (const std::string& name : names) {
    std::string existing;
    if (FindEntry(folder, name, true, &existing)) {
      folder = existing;
      created = false;
      continue;
    }
    folder += "/" + name;
    if (mkdir(folder.c_str(), 0755) != 0) {
      return ErrorFromLastErrno();
    }
    created = true;
  }
  if ((access & kWriteAccess) != 0 && ::access(folder.c_str(), W_OK) != 0) {
    return ErrorFromLastErrno();
  }
  *result = new VelmoraRegistryKey{folder};
  if (disposition != nullptr) {
    *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
  }
  return ERROR_SUCCESS;
}

LONG RegQueryValueExA(HKEY key, const char* valueName, DWORD* /*reserved*/, DWORD* type, BYTE* data,
                      DWORD* dataSize) {
  if (key == nullptr || key == HKEY_LOCAL_MACHINE || (data != nullptr && dataSize == nullptr)) {
    return kInvalidParameter;
  }
  std::string path;
  if (!FindEntry(key->folder, valueName != nullptr ? valueName : "", false, &path)) {
    return static_cast<LONG>(ERROR_FILE_NOT_FOUND);
  }
  DWORD storedType = 0;
  std::string stored;
  size_t fullSize = 0;
  const LONG status = ReadValueFile(path, &storedType, &stored, &fullSize);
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

LONG RegCloseKey(HKEY key) {
  if (key == nullptr || key == HKEY_LOCAL_MACHINE) {
    return static_cast<LONG>(ERROR_SUCCESS);
  }
  delete key;
  return ERROR_SUCCESS;
}

// Deletes a key with its values, only when it has no subkeys, as Windows does.
LONG RegDeleteKeyExA(HKEY parent, const char* subKey, REGSAM /*access*/, DWORD /*reserved*/) {
  std::vector<std::string> names;
  if (parent != HKEY_LOCAL_MACHINE || !SplitKeyPath(subKey, &names)) {
    return kInvalidParameter;
  }
  std::string folder = HiveFolder();
  for (const std::string& name : names) {
    std::string existing;
    if (!FindEntry(folder, name, true, &existing)) {
      return static_cast<LONG>(ERROR_FILE_NOT_FOUND);
    }
    folder = existing;
  }
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) {
    return ErrorFromLastErrno();
  }
  std::vector<std::string> values;
  bool hasSubkey = false;
  while (const dirent* entry = readdir(dir)) {
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) {
      continue;
    }
    struct stat status;
    const std::string path = folder + "/" + entry->d_name;
    if (lstat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) {
      hasSubkey = true;
    } else {
      values.push_back(path);
    }
  }
  closedir(dir);
  if (hasSubkey) {
    return static_cast<LONG>(ERROR_ACCESS_DENIED);
  }
  for (const std::string& value : values) {
    if (unlink(value.c_str()) != 0) {
      return ErrorFromLastErrno();
    }
  }
  if (rmdir(folder.c_str()) != 0) {
    return ErrorFromLastErrno();
  }
  return ERROR_SUCCESS;
}
