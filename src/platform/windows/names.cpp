// Names on Windows: UTF-16 units as the file system gives them; 8-bit text
// for the output lines only.

#include <string>

#include "platform/windows/exact_text.h"
#include "platform/platform.h"
#include "platform/system.h"

NativeName NativeFromAscii(const char* name) {
  NativeName native;
  for (const char* c = name; *c != '\0'; ++c) {
    native += static_cast<wchar_t>(static_cast<unsigned char>(*c));
  }
  return native;
}

// The one conversion of every text that leaves the program, the command
// line's too: a character the code page lacks shows as one "?", never as a
// look-alike (best fit would turn U+FF3C into "\\" and make the line name a
// path that was never touched), nor as U+FFFD in the UTF-8 code page.
std::string TextFromNative(const NativeChar* name, std::size_t length) {
  return ExactText(name, length, CP_ACP);
}

// Nothing that the system reads as a path, a stream or a pattern.
bool MayHoldUnit(NativeChar c) {
  return !(c < 0x20 || c == L'\\' || c == L'/' || c == L':' || c == L'*' || c == L'?' ||
           c == L'<' || c == L'>' || c == L'"' || c == L'|');
}
