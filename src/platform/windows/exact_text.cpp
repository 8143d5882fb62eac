#include "platform/windows/exact_text.h"

#include <windows.h>

#include <climits>
#include <string>

namespace {

// The UTF-8 and UTF-7 code pages take neither the flag nor a default.
bool IsUnicodePage(UINT page) {
  return page == CP_UTF8 || page == CP_UTF7;
}

// The whole text at once, when every character of it has an exact form: two
// calls for a name in place of two for each character. Each character's bytes
// stand alone in every code page a system can have as its own, so the bytes
// are those that one character at a time gives. False when the system put a
// default in, when the way back differs in any unit (a lone surrogate became
// U+FFFD, a look-alike its original), or when the text is too long for one
// call: then each character is judged alone.
bool ConvertWholeText(const wchar_t* text, std::size_t length, UINT page, std::string* exact) {
  if (page == CP_UTF7 || length > INT_MAX / 4) {
    return false;  // UTF-7's bytes hang on their neighbours
  }
  const bool unicode = IsUnicodePage(page);
  const int units = static_cast<int>(length);
  // At most two bytes a unit in a double-byte code page, three in UTF-8.
  exact->resize(length * 4);
  BOOL usedDefault = FALSE;
  const int size =
      WideCharToMultiByte(page, unicode ? 0 : WC_NO_BEST_FIT_CHARS, text, units, &(*exact)[0],
                          units * 4, unicode ? nullptr : "?", unicode ? nullptr : &usedDefault);
  if (size <= 0 || usedDefault) {
    return false;
  }
  exact->resize(static_cast<std::size_t>(size));
  std::wstring back(length, L'\0');
  const int backUnits =
      MultiByteToWideChar(page, MB_ERR_INVALID_CHARS, exact->data(), size, &back[0], units);
  return backUnits == units && back.compare(0, length, text, length) == 0;
}

}  // namespace

// One character at a time, each converted and converted back: the flag
// alone refuses best fit, the way back also refuses what a double-byte code
// page or the UTF-8 one would give in another form (a lone surrogate there
// becomes U+FFFD). A surrogate pair is one character, and so one "?".
std::string ExactText(const wchar_t* text, std::size_t length, unsigned codePage) {
  const UINT page = codePage == CP_ACP ? GetACP() : codePage;
  std::string exact;
  if (length == 0 || ConvertWholeText(text, length, page, &exact)) {
    return exact;
  }
  const bool unicode = IsUnicodePage(page);
  const DWORD flags = unicode ? 0 : WC_NO_BEST_FIT_CHARS;
  exact.clear();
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
