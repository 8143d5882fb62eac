// Names on Windows: UTF-16 units as the file system gives them; 8-bit text
// for the output lines only.

#include <string>

#include "platform/platform.h"
#include "platform/system.h"

NativeName NativeFromAscii(const char* name) {
  NativeName native;
  for (const char* c = name; *c != '\0'; ++c) {
    native += static_cast<wchar_t>(static_cast<unsigned char>(*c));
  }
  return native;
}

// A character the code page lacks shows as "?", never as a look-alike: best
// fit would turn U+FF3C into "\" and make the line name a path that was never
// touched.
std::string TextFromNative(const NativeChar* name, std::size_t length) {
  if (length == 0) {
    return std::string();
  }
  const int units = static_cast<int>(length);
  // The UTF-8 code page takes no flags, and has no look-alikes to refuse.
  DWORD flags = WC_NO_BEST_FIT_CHARS;
  int size = WideCharToMultiByte(CP_ACP, flags, name, units, nullptr, 0, nullptr, nullptr);
  if (size <= 0) {
    flags = 0;
    size = WideCharToMultiByte(CP_ACP, flags, name, units, nullptr, 0, nullptr, nullptr);
  }
  if (size <= 0) {
    return std::string(length, '?');
  }
  std::string text(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_ACP, flags, name, units, &text[0], size, nullptr, nullptr);
  return text;
}

// Nothing that the system reads as a path, a stream or a pattern.
bool MayHoldUnit(NativeChar c) {
  return !(c < 0x20 || c == L'\\' || c == L'/' || c == L':' || c == L'*' || c == L'?' ||
           c == L'<' || c == L'>' || c == L'"' || c == L'|');
}
