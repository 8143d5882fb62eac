#include <gtest/gtest.h>

#include <string>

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
