#include "platform/exact_text.h"

#include <windows.h>

#include <string>

// One character at a time, each converted and converted back: the flag
// alone refuses best fit, the way back also refuses what a double-byte code
// page or the UTF-8 one would give in another form (a lone surrogate there
// becomes U+FFFD).
std::string ExactText(const wchar_t* text, std::size_t length, unsigned codePage) {
  const UINT page = codePage == CP_ACP ? GetACP() : codePage;
  // The UTF-8 and UTF-7 code pages take neither the flag nor a default.
  const bool unicode = page == CP_UTF8 || page == CP_UTF7;
  const DWORD flags = unicode ? 0 : WC_NO_BEST_FIT_CHARS;
  std::string exact;
  exact.reserve(length);
  for (std::size_t at = 0; at < length;) {
    const int units =
        IS_HIGH_SURROGATE(text[at]) && at + 1 < length && IS_LOW_SURROGATE(text[at + 1]) ? 2 : 1;
    char bytes[8];
    BOOL usedDefault = FALSE;
    const int size = WideCharToMultiByte(page, flags, text + at, units, bytes, sizeof bytes,
                                         unicode ? nullptr : "?", unicode ? nullptr : &usedDefault);
    bool isExact = size > 0 && !usedDefault;
    if (isExact) {
      wchar_t back[4];
      const int backUnits = MultiByteToWideChar(page, MB_ERR_INVALID_CHARS, bytes, size, back, 4);
      isExact =
          backUnits == units && back[0] == text[at] && (units == 1 || back[1] == text[at + 1]);
    }
    if (isExact) {
      exact.append(bytes, static_cast<std::size_t>(size));
    } else {
      exact += '?';
    }
    at += static_cast<std::size_t>(units);
  }
  return exact;
}
