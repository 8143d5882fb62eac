// The registry calls the system makes, on POSIX systems: argument checks,
// access and the callers' buffers here; the keys and values themselves are
// the hive's (hive.h), a folder tree.

#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/platform.h"
#include "platform/posix/hive.h"

struct VelmoraRegistryKey {
  OwnedDescriptor fd;  // the key's folder
  bool trusted;        // it and every folder above it, up to the root
};

namespace {

constexpr LONG kInvalidParameter = 87;   // ERROR_INVALID_PARAMETER
constexpr DWORD kWriteAccess = 0x0006u;  // KEY_SET_VALUE | KEY_CREATE_SUB_KEY

}  // namespace

LONG RegCreateKeyExA(HKEY parent, const char* subKey, DWORD /*reserved*/, char* /*keyClass*/,
                     DWORD /*options*/, REGSAM access, LPSECURITY_ATTRIBUTES /*security*/,
                     HKEY* result, DWORD* disposition) {
  std::vector<std::string> names;
  if (parent != HKEY_LOCAL_MACHINE || result == nullptr || !SplitKeyPath(subKey, &names)) {
    return kInvalidParameter;
  }
  KeyWalk walk;
  DWORD status = WalkToKey(names, true, &walk);
  if (status == ERROR_SUCCESS && (access & kWriteAccess) != 0) {
    status = CheckKeyWritable(walk);
  }
  if (status != ERROR_SUCCESS) {
    return static_cast<LONG>(status);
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
  DWORD storedType = 0;
  std::string stored;
  size_t fullSize = 0;
  const DWORD status = ReadValue(key->fd.Get(), valueName != nullptr ? valueName : "", &storedType,
                                 &stored, &fullSize);
  if (status != ERROR_SUCCESS) {
    return static_cast<LONG>(status);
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
// does; a key that anyone but root or the user could have shaped is kept
// whole (see DeleteKey).
LONG RegDeleteKeyExA(HKEY parent, const char* subKey, REGSAM /*access*/, DWORD /*reserved*/) {
  std::vector<std::string> names;
  if (parent != HKEY_LOCAL_MACHINE || !SplitKeyPath(subKey, &names)) {
    return kInvalidParameter;
  }
  KeyWalk walk;
  DWORD status = WalkToKey(names, false, &walk);
  if (status == ERROR_SUCCESS) {
    status = DeleteKey(walk);
  }
  return static_cast<LONG>(status);
}
