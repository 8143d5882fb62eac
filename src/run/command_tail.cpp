/*
 * Reduces a raw command line or an argument vector to the same form, the arguments without leading
 * blanks, which HasOption searches as plain text.
 */
#include <string>

#include "run/run.h"

namespace {

bool IsBlankOrControl(unsigned char c) {
  // Leaves out 0, so that SkipBlanks stops at the terminator.
  return c >= 1 && c <= 32;
}

const unsigned char* SkipBlanks(const unsigned char* p) {
  while (IsBlankOrControl(*p)) {
    ++p;
  }
  return p;
}

}  // namespace

std::string FormCommandTail(const char* commandLine, bool (*isLeadByte)(unsigned char)) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(commandLine);
  if (*p == '"') {
    ++p;
    while (*p != '\0' && *p != '"') {
      // Steps over a double-byte character whole, lest its second byte pass for the closing quote,
      // but never over the terminator.
      p += isLeadByte(*p) && p[1] != '\0' ? 2 : 1;
    }
    if (*p == '"') {
      ++p;
    }
  } else {
    while (*p > 32) {  // bytes 128 to 255 belong to the name
      ++p;
    }
  }
  return reinterpret_cast<const char*>(SkipBlanks(p));
}

std::string JoinArguments(int argc, const char* const* argv) {
  std::string joined;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) {
      joined += ' ';
    }
    joined += argv[i];
  }
  // An empty first argument leaves a leading blank: "" and "x" join to " x" and give "x".
  return reinterpret_cast<const char*>(
      SkipBlanks(reinterpret_cast<const unsigned char*>(joined.c_str())));
}

bool HasOption(const std::string& tail, const char* option) {
  return tail.find(option) != std::string::npos;
}
