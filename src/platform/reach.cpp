// The rules of a name that a call is given, the same on every system.

#include <cstdint>
#include <type_traits>

#include "platform/platform.h"
#include "platform/system.h"

bool IsDotName(const NativeChar* name, std::size_t length) {
  return length > 0 && length <= 2 && name[0] == '.' && (length == 1 || name[1] == '.');
}

bool EqualsIgnoringAsciiCase(const NativeChar* name, std::size_t length, const char* text) {
  const auto fold = [](std::uint32_t unit) {
    return unit >= 'A' && unit <= 'Z' ? unit - 'A' + 'a' : unit;
  };
  for (std::size_t i = 0; i < length; ++i) {
    const std::uint32_t expected = static_cast<unsigned char>(text[i]);
    const std::uint32_t unit = static_cast<std::make_unsigned_t<NativeChar>>(name[i]);
    if (expected == 0 || fold(unit) != fold(expected)) {
      return false;
    }
  }
  return text[length] == '\0';
}

// The system's own names and listed entries are always single names;
// anything else would be a path, and is refused rather than resolved.
bool IsSingleName(const NativeChar* name, std::size_t length) {
  if (length == 0 || IsDotName(name, length)) {
    return false;
  }
  for (std::size_t i = 0; i < length; ++i) {
    if (!MayHoldUnit(name[i])) {
      return false;
    }
  }
  return true;
}

DWORD CheckReach(Folder parent, const NativeName& name) {
  if (!HoldsItsFolder(parent)) {
    return ERROR_PATH_NOT_FOUND;
  }
  if (!IsSingleName(name.data(), name.size())) {
    return ERROR_INVALID_NAME;
  }
  return ERROR_SUCCESS;
}
