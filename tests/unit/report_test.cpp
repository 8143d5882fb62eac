#include <gtest/gtest.h>

#include <string>

#include "platform/output.h"
#include "platform/platform.h"
#include "report/report.h"

namespace {

TEST(ReportLine, IsWrittenUnescapedWithTheCodeInDecimal) {
  EXPECT_EQ(FormatReportLine(kFilePrefix, "C:\\a (1)\\b:c.txt", "Access is denied.", 5),
            "Could not remove file C:\\a (1)\\b:c.txt:Access is denied.(5)\n");
  EXPECT_EQ(FormatReportLine(kDirectoryPrefix, "/x/%s%n", "The directory is not empty.", 145),
            "Could not remove directory /x/%s%n:The directory is not empty.(145)\n");
  EXPECT_EQ(FormatReportLine(kFixedFilePrefix, "", "", 0), "Could not remove :(0)\n");
  // Unsigned: the top bit is no sign.
  EXPECT_EQ(FormatReportLine(kFixedFilePrefix, "p", "r", 0xFFFFFFFFu),
            "Could not remove p:r(4294967295)\n");
}

TEST(ReportLine, ReasonIsOneLineForEveryCodeTheSystemReports) {
  const DWORD codes[] = {ERROR_FILE_NOT_FOUND,
                         ERROR_PATH_NOT_FOUND,
                         ERROR_ACCESS_DENIED,
                         ERROR_DIR_NOT_EMPTY,
                         ERROR_FILENAME_EXCED_RANGE,
                         ERROR_DIRECTORY,
                         ERROR_BUSY,
                         ERROR_DISK_FULL,
                         123456789u};
  for (DWORD code : codes) {
    const std::string reason = DescribeError(code);
    EXPECT_FALSE(reason.empty()) << code;
    EXPECT_EQ(reason.find_first_of("\r\n"), std::string::npos) << code << ": " << reason;
  }
}

}  // namespace

namespace {

// What an output line shows of a name: every byte as it is but what a line
// reader takes for a break.
TEST(Printable, MasksWhatALineReaderBreaksAt) {
  struct {
    const char* text;
    const char* shown;
  } cases[] = {
      {"C:\\a (1)\\%s:b", "C:\\a (1)\\%s:b"},
      {"a\nb\rc\td\x0B\x0C\x1C\x1D\x1E\x1F\x7F"
       "e",
       "a?b?c?d???????e"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Printable(c.text), c.shown);
  }
#ifndef _WIN32
  // Names are UTF-8 here: NEL, the line and the paragraph separator go,
  // their neighbours stay. Of a name that is not UTF-8, the bytes 0x80 to
  // 0x9F go too (a Latin-1 reader takes 0x85 for NEL); every other byte
  // stays, and so does each well-formed sequence, whatever bytes it holds.
  struct {
    const char* text;
    const char* shown;
  } utf8[] = {
      {"a\xC2\x85"
       "b\xE2\x80\xA8"
       "c\xE2\x80\xA9"
       "d",
       "a?b?c?d"},
      {"\xC2\x84\xC2\x86\xE2\x80\xA7\xE2\x80\xAA\xC3\xA9",
       "\xC2\x84\xC2\x86\xE2\x80\xA7\xE2\x80\xAA\xC3\xA9"},
      {"\xE2\x80\xE2\x80\xA8\xC2", "\xE2??\xC2"},
      {"a\x85"
       "b\x80\x9F\xA0\xFF"
       "c",
       "a?b??\xA0\xFF"
       "c"},
      // Overlong, surrogate and past U+10FFFF: their bytes are no sequence.
      {"\xC1\x85\xE0\x80\x85\xED\xA0\x80\xF4\x90\x80\x80", "\xC1?\xE0??\xED\xA0?\xF4???"},
      {"\xC4\x85\xE2\x80\xA6\xE2\x82\xAC\xF0\x9F\x98\x80",
       "\xC4\x85\xE2\x80\xA6\xE2\x82\xAC\xF0\x9F\x98\x80"},
  };
  for (const auto& c : utf8) {
    EXPECT_EQ(Printable(c.text), c.shown);
  }
#endif
}

#ifdef _WIN32
// Each character as its code page reads it.
TEST(Printable, JudgesTheCodePagesOwnCharacters) {
  struct {
    const char* text;
    unsigned codePage;
    const char* shown;
  } cases[] = {
      {"a\x85"
       "b",
       1252,
       "a\x85"
       "b"},  // "..." in the Western code page
      {"a\x85"
       "b",
       28591, "a?b"},  // NEL in ISO 8859-1
      {"a\xE2\x80\xA8"
       "b\xC2\x85"
       "c\xE2\x80\xA7"
       "d\x85",
       65001,
       "a?b?c\xE2\x80\xA7"
       "d?"},
      // In Japanese E2 80 is one character and A8 another: no separator.
      {"\xE2\x80\xA8\x85\x40", 932, "\xE2\x80\xA8\x85\x40"},
  };
  for (const auto& c : cases) {
    std::string text = c.text;
    MaskLineSeparators(&text, c.codePage);
    EXPECT_EQ(text, c.shown) << "code page " << c.codePage;
  }
}
#endif

}  // namespace
