// The Linux program under the smallest limits a caller can hand it: no
// descriptor to spare beyond the standard three, and 4 MiB of address space.
// A dynamically linked program ends in its loader there, with status 127,
// before a line of its own runs; this one starts, does the work that fits
// and exits with status 0.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>

#include <cerrno>
#include <cstddef>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/lines.h"
#include "support/support.h"

namespace {

using support::Join;

// In the child, before the program starts: descriptors 0, 1 and 2 open
// (/dev/null where the test had none), nothing else, and no room for a
// fourth.
void OnlyTheStandardDescriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) < 0) {
      open("/dev/null", O_RDWR);  // the lowest free number: this one
    }
  }
  close_range(3, ~0U, 0);
  const rlimit three = {3, 3};
  setrlimit(RLIMIT_NOFILE, &three);
}

// Each mode, in the order an updater and an uninstaller use them.
const std::vector<std::string> kModes = {"-g -rename", "-g -revert", "-g -save -mod -proto -root",
                                         "-delreg"};

class StartLimits : public ::testing::Test {
 protected:
  void SetUp() override {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "a sanitizer build is linked dynamically and needs GiBs of address space";
#endif
    scratch_ = support::ScratchFolder();
    install_ = Join(scratch_, "Velmora");
    support::LayOut(install_, {"data/", "data/players/", "data/players/save.dat", "modules/",
                               "modules/m.mod", "Velmora.exe", "Velmora.cfg"});
    support::WriteFile(Join(scratch_, "sentinel.txt"), "keep me");
    support::ClearRegistry();
    support::WriteInstallFolder(install_ + "/");
    support::WriteUninstallEntry();
  }
  void TearDown() override {
    if (!IsSkipped()) {
      EXPECT_EQ(support::ReadFile(Join(scratch_, "sentinel.txt")), "keep me");
    }
  }

  std::string scratch_;
  std::string install_;
};

// Nothing can be opened, not even the record: every mode ends with status
// 0 and changes nothing, so no back-up is lost on the way.
TEST_F(StartLimits, NoDescriptorBeyondTheStandardThree) {
  const std::vector<std::string> before = support::ListTree(scratch_);
  for (const std::string& mode : kModes) {
    const support::Run run = support::RunProgramWith(mode, OnlyTheStandardDescriptors);
    EXPECT_EQ(run.exitCode, 0) << mode;
    EXPECT_EQ(support::ListTree(scratch_), before) << mode;
  }
  EXPECT_TRUE(support::UninstallEntryExists());
}

// In the child: every fstatfs fails with EIO, as a file system that cannot
// answer would. The child ends with status 125 where no filter can be set.
void FailFstatfs() {
  if (!support::FailCalls({SYS_fstatfs}, EIO)) {
    _exit(125);
  }
}

// Where a step on the way cannot be told from a process file system's magic
// link, the way is not walked: no mode changes anything.
TEST_F(StartLimits, AWayThatCannotBeJudgedIsNotWalked) {
  const std::vector<std::string> before = support::ListTree(scratch_);
  for (const char* mode : {"-g -rename", "-g -revert", "-g -save -mod -proto -root"}) {
    const support::Run run = support::RunProgramWith(mode, FailFstatfs);
    if (run.exitCode == 125) {
      GTEST_SKIP() << "no seccomp filter here";
    }
    EXPECT_EQ(run.exitCode, 0) << mode;
    EXPECT_EQ(run.output, "") << mode;
    EXPECT_EQ(support::ListTree(scratch_), before) << mode;
  }
}

// The program and its work fit in 4 MiB: each mode does all of it.
TEST_F(StartLimits, FourMiBOfAddressSpace) {
  for (const std::string& mode : kModes) {
    const support::Run run = support::RunProgramWithAddressSpace(mode, 4);
    EXPECT_EQ(run.exitCode, 0) << mode << "\n" << run.output;
    if (mode == "-g -rename") {
      EXPECT_EQ(support::ReadFile(Join(install_, "Velmora.old")), "content of Velmora.exe");
    }
  }
  EXPECT_FALSE(support::Exists(install_));
  EXPECT_FALSE(support::UninstallEntryExists());
}

}  // namespace
