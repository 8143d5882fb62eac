// The POSIX layer's errno mapping, as the reports show it.
#include <gtest/gtest.h>

#include <string>

#include "platform/platform.h"
#include "platform/posix/error_codes.h"

namespace {

// Whatever errno a call meets, its report stays one line that says something.
TEST(ErrnoCodes, EveryErrnoGivesACodeWithAOneLineText) {
  for (int err = 1; err < 134; ++err) {
    const std::string text = DescribeError(ErrorFromErrno(err));
    EXPECT_FALSE(text.empty()) << err;
    EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos) << err;
    EXPECT_EQ(text.back(), '.') << err;
  }
  EXPECT_EQ(ErrorFromErrno(ENOENT), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(DescribeError(0xFFFFu), "Unknown error.");
}

}  // namespace
