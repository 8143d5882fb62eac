// Standard output as the system's one channel: written whole, and read by
// line readers that know more line breaks than the line feed.
#pragma once

#include <cstddef>
#include <string>

// Writes all `size` bytes of `data` to standard output. A pipe that is full
// is waited on, also one in non-blocking mode that answers "try again"; false
// only when the write really failed (no reader, an I/O error, no standard
// output at all). On Windows each "\n" goes out as CR LF, as text-mode
// output does.
bool WriteStandardOutput(const char* data, std::size_t size);

// Whether standard output is a terminal or a console, whose lines are
// written one at a time.
bool IsStandardOutputInteractive();

// Writes as "?" each character of `text`, in the system's own encoding of
// names, that a common line reader takes for a line break although it is no
// control byte: U+0085, U+2028 and U+2029. The control bytes (below 0x20,
// and 0x7F) are the caller's to mask.
void MaskLineSeparators(std::string* text);

// The length of the UTF-8 form of U+0085, U+2028 or U+2029 that starts at
// `text[at]`, or 0: the rule for names that are UTF-8.
inline std::size_t Utf8LineSeparatorAt(const std::string& text, std::size_t at) {
  const auto byte = [&text](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  if (byte(at) == 0xC2 && at + 1 < text.size() && byte(at + 1) == 0x85) {
    return 2;
  }
  if (byte(at) == 0xE2 && at + 2 < text.size() && byte(at + 1) == 0x80 &&
      (byte(at + 2) == 0xA8 || byte(at + 2) == 0xA9)) {
    return 3;
  }
  return 0;
}

#ifdef _WIN32
// The same in the code page `codePage`: what the program does with the
// system's code page.
void MaskLineSeparators(std::string* text, unsigned codePage);
#endif
