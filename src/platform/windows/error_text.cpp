#include <string>

#include "platform/platform.h"

// The system's message for the code in the user's language, cut at its first
// line break: Windows ends its messages with CR LF, and a report is one line.
std::string DescribeError(DWORD code) {
  char* message = nullptr;
  const DWORD length = FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<char*>(&message), 0, nullptr);
  if (length == 0 || message == nullptr) {
    return "Unknown error.";
  }
  std::string text(message, length);
  LocalFree(message);
  const size_t lineBreak = text.find_first_of("\r\n");
  if (lineBreak != std::string::npos) {
    text.erase(lineBreak);
  }
  return text;
}
