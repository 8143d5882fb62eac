// Names on POSIX: bytes as the file system gives them.

#include <string>

#include "platform/platform.h"
#include "platform/system.h"

NativeName NativeFromAscii(const char* name) {
  return NativeName(name);
}

std::string TextFromNative(const NativeChar* name, std::size_t length) {
  return std::string(name, length);
}

bool MayHoldUnit(NativeChar unit) {
  return unit != '/' && unit != '\0';
}
