// The Linux program under the smallest limits a caller can hand it. The C
// library is linked dynamically, so the loader needs one descriptor beyond
// the standard three to open it: with none to spare it says so on standard
// error and ends with status 127 before a line of the program runs, and
// nothing changes. With one to spare it starts, exits with status 0 and
// loses nothing in every mode; in 4 MiB of address space every mode does
// all its work.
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

#include "support/installation.h"
#include "support/lines.h"
#include "support/support.h"

namespace {

using support::Join;

long g_descriptorLimit = 0;

// In the child, before the program starts: descriptors 0, 1 and 2 open
// (/dev/null where the test had none), standard error where the test reads
// standard output, nothing else, and g_descriptorLimit descriptors in all.
void OnlyTheStandardDescriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) < 0) {
      open("/dev/null", O_RDWR);  // the lowest free number: this one
    }
  }
  dup2(1, 2);
  close_range(3, ~0U, 0);
  const rlimit limit = {static_cast<rlim_t>(g_descriptorLimit),
                        static_cast<rlim_t>(g_descriptorLimit)};
  setrlimit(RLIMIT_NOFILE, &limit);
}

support::RunOptions OnlyStandard() {
  support::RunOptions options;
  options.inChild = OnlyTheStandardDescriptors;
  return options;
}

// Each mode, in the order an updater and an uninstaller use them.
const std::vector<std::string> kModes = {"-g -rename", "-g -revert", "-g -save -mod -proto -root",
                                         "-delreg"};

class StartLimits : public support::Installation {
 protected:
  void SetUp() override {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "a sanitizer build loads its runtime too and needs GiBs of address space";
#endif
    Installation::SetUp();
    Lay({"data/", "data/players/", "data/players/save.dat", "modules/", "modules/m.mod",
         "Velmora.exe", "Velmora.cfg"});
    Record();
    support::WriteUninstallEntry();
  }
  void TearDown() override {
    if (!IsSkipped()) {
      Installation::TearDown();
    }
  }
};

// No descriptor beyond the standard three: the loader cannot open the C
// library. It names it, the status is the loader's 127 (the program cannot
// keep its exit-0 rule when it never starts), and nothing is changed.
TEST_F(StartLimits, NoDescriptorBeyondTheStandardThreeStopsTheLoader) {
  const std::vector<std::string> before = support::ListTree(scratch_);
  g_descriptorLimit = 3;
  for (const std::string& mode : kModes) {
    const support::Run run = support::RunProgram(mode, OnlyStandard());
    EXPECT_EQ(run.exitCode, 127) << mode << "\n" << run.output;
    EXPECT_NE(run.output.find("error while loading shared libraries: libc.so.6"), std::string::npos)
        << mode << "\n"
        << run.output;
    EXPECT_EQ(support::ListTree(scratch_), before) << mode;
  }
  EXPECT_TRUE(support::UninstallEntryExists());
}

// One descriptor beyond the standard three: the program starts and exits
// with status 0 in every mode, and loses nothing. The purge needs no more
// and does all its work (no line says the limit stopped it); so does the
// back-up, whose copy holds three at once (the folder, its source and its
// temporary) once standard input and error are given back, and so does the
// uninstall entry's deletion.
TEST_F(StartLimits, OneSpareDescriptorStartsTheProgram) {
  g_descriptorLimit = 4;
  const support::Run backUp = support::RunProgram("-g -rename", OnlyStandard());
  EXPECT_EQ(backUp.exitCode, 0) << backUp.output;
  EXPECT_EQ(backUp.output, "");
  EXPECT_EQ(support::ReadFile(Join(install_, "Velmora.old")), "content of Velmora.exe");
  EXPECT_EQ(support::ReadFile(Join(install_, "Velmora.exe")), "content of Velmora.exe");

  const support::Run deleteEntry = support::RunProgram("-delreg", OnlyStandard());
  EXPECT_EQ(deleteEntry.exitCode, 0);
  EXPECT_EQ(deleteEntry.output, "");
  EXPECT_FALSE(support::UninstallEntryExists());

  const support::Run cleanup = support::RunProgram("-g -save -mod -proto -root", OnlyStandard());
  EXPECT_EQ(cleanup.exitCode, 0);
  EXPECT_EQ(cleanup.output.find("(4)"), std::string::npos) << cleanup.output;
  EXPECT_FALSE(support::Exists(install_));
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
  support::RunOptions failing;
  failing.inChild = FailFstatfs;
  for (const char* mode : {"-g -rename", "-g -revert", "-g -save -mod -proto -root"}) {
    const support::Run run = support::RunProgram(mode, failing);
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
    support::RunOptions small;
    small.addressSpaceMib = 4;
    const support::Run run = support::RunProgram(mode, small);
    EXPECT_EQ(run.exitCode, 0) << mode << "\n" << run.output;
    if (mode == "-g -rename") {
      EXPECT_EQ(support::ReadFile(Join(install_, "Velmora.old")), "content of Velmora.exe");
    }
  }
  EXPECT_FALSE(support::Exists(install_));
  EXPECT_FALSE(support::UninstallEntryExists());
}

}  // namespace
