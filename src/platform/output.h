// Standard output as the system's one channel: written whole, and read by
// line readers that know more line breaks than the line feed.
#pragma once

#include <cstddef>
#include <string>

// Writes all `size` bytes of `data` to standard output. A pipe that is full
// is waited on, also one in non-blocking mode that answers "try again"; false
// when the write really failed (no reader, an I/O error, no standard output
// at all), and on POSIX also when "try again" comes from a descriptor that
// is not in non-blocking mode, or again at once after the wait said it
// takes more: no wait can end that (a FUSE file system's answer). On
// Windows each "\n" goes out as CR LF, as text-mode output does.
bool WriteStandardOutput(const char* data, std::size_t size);

// Whether standard output is a terminal or a console, whose lines are
// written one at a time.
bool IsStandardOutputInteractive();

// Writes as "?" each character of `text`, in the system's own encoding of
// names, that a common line reader takes for a line break although it is no
// control byte: U+0085, U+2028 and U+2029. The control bytes (below 0x20,
// and 0x7F) are the caller's to mask.
void MaskLineSeparators(std::string* text);

// The length of the well-formed UTF-8 sequence that starts at `text[at]`
// (1 for ASCII), or 0 where none does: a stray continuation byte, a
// sequence cut short, an overlong form, a surrogate, beyond U+10FFFF.
inline std::size_t Utf8SequenceAt(const std::string& text, std::size_t at) {
  const auto byte = [&text](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  if (lead < 0x80) {
    return 1;
  }
  std::size_t length = 0;
  unsigned char low = 0x80;  // the range of the byte after the lead
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    low = lead == 0xE0 ? 0xA0 : 0x80;
    high = lead == 0xED ? 0x9F : 0xBF;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    low = lead == 0xF0 ? 0x90 : 0x80;
    high = lead == 0xF4 ? 0x8F : 0xBF;
  } else {
    return 0;
  }
  if (at + length > text.size() || byte(at + 1) < low || byte(at + 1) > high) {
    return 0;
  }
  for (std::size_t i = 2; i < length; ++i) {
    if (byte(at + i) < 0x80 || byte(at + i) > 0xBF) {
      return 0;
    }
  }
  return length;
}

// The length of the UTF-8 form of U+0085, U+2028 or U+2029 that starts at
// `text[at]`, or 0.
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

// The rule for text that is meant to be UTF-8 (POSIX names, the UTF-8 code
// page): U+0085, U+2028 and U+2029 are written as "?", and so is each byte
// 0x80 to 0x9F that is no part of a well-formed sequence, which a reader
// taking the text for Latin-1 reads as a C1 control (0x85 as NEL). Every
// other byte stays as it is, a well-formed sequence whole.
inline void MaskUtf8LineSeparators(std::string* text) {
  std::string& s = *text;
  std::size_t to = 0;
  for (std::size_t from = 0; from < s.size();) {
    const std::size_t separator = Utf8LineSeparatorAt(s, from);
    const std::size_t sequence = separator != 0 ? 0 : Utf8SequenceAt(s, from);
    const unsigned char byte = static_cast<unsigned char>(s[from]);
    if (separator != 0 || (sequence == 0 && byte >= 0x80 && byte <= 0x9F)) {
      s[to++] = '?';
      from += separator != 0 ? separator : 1;
    } else {
      const std::size_t length = sequence == 0 ? 1 : sequence;
      for (std::size_t i = 0; i < length; ++i) {
        s[to++] = s[from + i];
      }
      from += length;
    }
  }
  s.resize(to);
}
