// The report stream on a real pipe and file: a report that could not be
// written stops the later ones, a progress line never.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "report/report.h"
#include "support/support.h"

namespace {

// In a child process of its own: the report stream's failed state lasts for
// the rest of that process.
int ReportAfterABrokenPipe(const std::string& file) {
  std::signal(SIGPIPE, SIG_IGN);
  int broken[2];
  if (pipe(broken) != 0)
    return 2;
  close(broken[0]);
  dup2(broken[1], 1);
  close(broken[1]);
  ReportFailure(kFilePrefix, "lost", ERROR_ACCESS_DENIED);  // its write fails

  const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  dup2(fd, 1);
  close(fd);
  ReportDeleting("next.txt");  // progress lines are tried anew
  ReportFailure(kFilePrefix, "dropped", ERROR_ACCESS_DENIED);
  FlushOutput();
  return support::ReadFile(file) == "Deleting File: next.txt\n" ? 0 : 1;
}

TEST(ReportStream, StaysFailedForReportsButNotForProgressLines) {
  const std::string file = support::Join(support::ScratchFolder(), "out.txt");
  EXPECT_EXIT(std::exit(ReportAfterABrokenPipe(file)), ::testing::ExitedWithCode(0), "");
}

}  // namespace
