// The program under the limits a caller or the system may set: few
// descriptors, deep trees that need more than the limit allows, little
// address space and, on Linux, the smallest limits a program starts under at
// all. Whatever the limit, the run exits 0 and loses nothing.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#endif

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "scenario/fault_rows.h"
#include "scenario/release_files.h"
#include "support/lines.h"
#include "support/support.h"

namespace {

using scenario::Fault;
using scenario::FaultFixture;
using scenario::kReleaseFiles;
using scenario::UnderDescriptorLimit;
using support::Join;
using support::Lines;
using support::ProgressLines;
using support::Reports;

support::RunOptions InAddressSpace(long mib) {
  support::RunOptions options;
  options.addressSpaceMib = mib;
  return options;
}

// A chain of 300 levels in a step folder and in the install folder itself,
// under a descriptor limit of 4 to 8 with 0 to 2 open: the whole tree goes.
std::string LayDeepChains(FaultFixture& f) {
  if (std::string(kPathSeparator) != "/") {
    return std::string("no descriptor limit to set for a Windows program");
  }
  f.Lay({"data/", "data/players/", "modules/", "modules/velmora/", "Velmora.cfg", "debug.txt"});
  if (!support::MakeDeepChain(f.At("data/players"), "p", 300) ||
      !support::MakeDeepChain(f.install_, "d", 300)) {
    return std::string("cannot make so deep a tree here");
  }
  return f.Installed();
}

void CheckDeepChains(FaultFixture& f, const support::Run& run) {
  EXPECT_FALSE(support::Exists(f.install_)) << run.output.substr(0, 2000);
  EXPECT_EQ(Reports(run), std::vector<std::string>{}) << run.output.substr(0, 2000);
  EXPECT_EQ(ProgressLines(run).size(), 600u);
}

// A caller that leaks a descriptor to the program under a limit of 5 leaves
// it one for the folders besides the install folder's own, which it keeps
// for its lock: a folder two levels down cannot be opened. The folder being
// worked in never gives its own descriptor back for it: that folder stays,
// reported, and everything else goes, in the folder being worked in (files
// listed on both sides of it) and above.
std::string LayTwoLevels(FaultFixture& f) {
  if (std::string(kPathSeparator) != "/") {
    return std::string("no descriptor limit to set for a Windows program");
  }
  f.Lay({"a.txt", "data/", "data/a.txt", "data/b.txt", "data/players/", "data/players/save.dat",
         "data/y.txt", "data/z.txt", "z.txt", "Velmora.cfg", "debug.txt"});
  return f.Installed();
}

void CheckTwoLevels(FaultFixture& f, const support::Run& run) {
  EXPECT_EQ(support::ListTree(f.install_), support::Native(std::vector<std::string>{
                                               "data/", "data/players/", "data/players/save.dat"}))
      << run.output;
  // The install folder's own purge names its entries after the stored
  // text's closing separator and one of its own.
  const std::string root = f.install_ + kPathSeparator;
  const std::string data = root + kPathSeparator + "data";
  EXPECT_EQ(Reports(run), (std::vector<std::string>{
                              support::DirectoryReport(Join(data, "players"), ERROR_DIR_NOT_EMPTY),
                              support::DirectoryReport(data, ERROR_DIR_NOT_EMPTY),
                              support::DirectoryReport(root, ERROR_DIR_NOT_EMPTY)}))
      << run.output;
}

// Every release file, backed up and then restored under the limit of the
// row: a copy holds the folder, its source and its temporary at once, and
// the lock costs no descriptor of its own.
std::string BackUpName(const std::string& releaseFile) {
  return releaseFile.substr(0, releaseFile.rfind('.')) + ".old";
}

std::string LayReleaseFiles(FaultFixture& f) {
  if (std::string(kPathSeparator) != "/") {
    return std::string("no descriptor limit to set for a Windows program");
  }
  f.Lay({"Velmora.exe", "Zorvent.exe", "Quibra.txt", "TandorUp.cfg", "Tandor.inf", "Velmora.old"});
  return f.Installed();
}

// The restore starts as the back-up did, under the row's limit.
void CheckCopies(FaultFixture& f, const support::Run& run) {
  EXPECT_EQ(Lines(run.output), std::vector<std::string>{}) << "the back-up";
  for (const char* file : kReleaseFiles) {
    EXPECT_EQ(support::ReadFile(f.At(BackUpName(file))), "content of " + std::string(file));
    support::WriteFile(f.At(file), "changed");
  }
  const support::Run restore = support::RunProgram("-g -revert", f.start_);
  EXPECT_EQ(Lines(restore.output), std::vector<std::string>{}) << "the restore";
  for (const char* file : kReleaseFiles) {
    EXPECT_EQ(support::ReadFile(f.At(file)), "content of " + std::string(file));
    EXPECT_FALSE(support::Exists(f.At(BackUpName(file))));
  }
}

// Deep trees and copies under descriptor limits of 4 to 8.
const Fault kLimitedRows[] = {
    {"DeepChainsUnderFourDescriptors", LayDeepChains, "-g -save -root", CheckDeepChains,
     UnderDescriptorLimit(4)},
    {"DeepChainsUnderFiveDescriptors", LayDeepChains, "-g -save -root", CheckDeepChains,
     UnderDescriptorLimit(5)},
    {"DeepChainsUnderSixDescriptors", LayDeepChains, "-g -save -root", CheckDeepChains,
     UnderDescriptorLimit(6)},
    {"DeepChainsUnderSevenDescriptors", LayDeepChains, "-g -save -root", CheckDeepChains,
     UnderDescriptorLimit(7)},
    {"DeepChainsUnderEightDescriptors", LayDeepChains, "-g -save -root", CheckDeepChains,
     UnderDescriptorLimit(8)},
    {"TwoLevelsUnderFiveDescriptorsOneLeaked", LayTwoLevels, "-g -root", CheckTwoLevels,
     UnderDescriptorLimit(5, 1)},
    {"CopiesUnderFourDescriptors", LayReleaseFiles, "-g -rename", CheckCopies,
     UnderDescriptorLimit(4)},
    {"CopiesUnderFiveDescriptors", LayReleaseFiles, "-g -rename", CheckCopies,
     UnderDescriptorLimit(5)},
    {"CopiesUnderSixDescriptors", LayReleaseFiles, "-g -rename", CheckCopies,
     UnderDescriptorLimit(6)},
    {"CopiesUnderSevenDescriptors", LayReleaseFiles, "-g -rename", CheckCopies,
     UnderDescriptorLimit(7)},
    {"CopiesUnderEightDescriptors", LayReleaseFiles, "-g -rename", CheckCopies,
     UnderDescriptorLimit(8)},
};

class DescriptorLimits : public scenario::FaultRows {};

TEST_P(DescriptorLimits, HoldWithoutLoss) {
  RunRow();
}

INSTANTIATE_TEST_SUITE_P(Table, DescriptorLimits,
                         ::testing::Combine(::testing::ValuesIn(kLimitedRows),
                                            scenario::EveryStart()),
                         scenario::RowName);

class Limits : public FaultFixture {};

// Under a descriptor limit of 4 a purge of a deep chain in the install folder
// gives back every folder's descriptor but the install folder's: the lock
// stays held to the run's end, so no other run could start midway.
TEST_F(Limits, TheLockHoldsForTheWholeRunUnderFourDescriptors) {
  if (std::string(kPathSeparator) != "/") {
    GTEST_SKIP() << "no descriptor limit to set for a Windows program";
  }
  Lay({"Velmora.cfg", "debug.txt"});
  ASSERT_TRUE(support::MakeDeepChain(install_, "d", 3000));
  Installed();
  std::atomic<bool> ended(false);
  support::Run run;
  std::thread program([&] {
    run = support::RunProgram("-g -root", UnderDescriptorLimit(4));
    ended = true;
  });
  // Velmora.cfg goes before the install folder's purge: that is probed.
  while (!ended && support::Exists(At("Velmora.cfg"))) {
    std::this_thread::yield();
  }
  // The run removes the folder last, still holding the lock, and lets it
  // go as it ends: a probe that found it free counts only while the folder
  // is still there after it.
  int probes = 0;
  int free = 0;
  while (!ended) {
    ++probes;
    free += support::IsInstallLockFree(install_) && support::Exists(install_) ? 1 : 0;
  }
  program.join();
  EXPECT_EQ(free, 0) << "of " << probes << " probes while the run went on";
  EXPECT_GT(probes, 0) << "the run ended before it could be probed";
  EXPECT_FALSE(support::Exists(install_)) << run.output.substr(0, 2000);
  EXPECT_EQ(Reports(run), std::vector<std::string>{}) << run.output.substr(0, 2000);
}

// Any depth, under any descriptor limit: the run never crashes and reaches
// every level, reopening the folders that gave their descriptors back.
TEST_F(Limits, AnyDepthUnderAnyDescriptorLimit) {
  const bool posix = std::string(kPathSeparator) == "/";
  const int levels = posix ? 30000 : 200;  // Wine makes a chain by full paths, slowly
  const long limits[] = {0, 1024};         // the hard limit, and the usual soft one
  for (int round = 0; round < (posix ? 2 : 1); ++round) {
    Lay({"data/", "data/velmora/", "data/velmora/keep.txt"});
    ASSERT_TRUE(support::MakeDeepChain(At("data"), "d", levels));
    Installed();
    const support::Run run =
        posix ? support::RunProgram("-g -save", UnderDescriptorLimit(limits[round]))
              : support::RunProgram("-g -save");
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_FALSE(support::Exists(At("data/d"))) << "round " << round;
    EXPECT_EQ(support::ReadFile(At("data/velmora/keep.txt")), "content of data/velmora/keep.txt");
    for (const std::string& line : Reports(run)) {
      EXPECT_EQ(line.find(At("data/d")), std::string::npos) << line.substr(0, 200);
    }
    support::MakeFolder(At("data/velmora"));  // for the next round's layout
  }
}

// A folder that gave its descriptor back is read on from where it stood when
// reopened, never again from its start: what was met once (a read-only file,
// a protected folder) is met, and reported, once.
TEST_F(Limits, AReopenedFolderIsNotReadAgainFromItsStart) {
  if (std::string(kPathSeparator) != "/") {
    GTEST_SKIP() << "no descriptor limit to set for a Windows program";
  }
  Lay({"data/", "data/proto/"});
  ASSERT_TRUE(support::MakeDeepChain(At("data/proto"), "d", 40));
  Lay({"data/proto/d/ro.txt", "data/proto/d/velmora/", "data/proto/d/velmora/keep.txt"});
  support::SetReadOnly(At("data/proto/d/ro.txt"), true);
  Installed();
  const support::Run run = support::RunProgram("-g -proto", UnderDescriptorLimit(16));
  support::SetReadOnly(At("data/proto/d/ro.txt"), false);
  EXPECT_EQ(run.exitCode, 0);
  const std::vector<std::string> lines = Lines(run.output);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "Deleting File: ro.txt"), 1) << run.output;
  EXPECT_EQ(std::count(lines.begin(), lines.end(),
                       support::FileReport(At("data/proto/d/ro.txt"), ERROR_ACCESS_DENIED)),
            1)
      << run.output;
  EXPECT_FALSE(support::Exists(At("data/proto/d/d"))) << run.output;
  EXPECT_TRUE(support::Exists(At("data/proto/d/velmora/keep.txt")));
}

// An install folder many levels down, under a descriptor limit below its
// depth: the purge itself needs a few descriptors only, so the record's own
// depth must not keep the run from the folder.
TEST_F(Limits, ADeepInstallFolderUnderASmallDescriptorLimit) {
  if (std::string(kPathSeparator) != "/") {
    GTEST_SKIP() << "no descriptor limit to set for a Windows program";
  }
  std::string folder = scratch_;
  for (int level = 0; level < 40; ++level) {
    folder = Join(folder, "i");
  }
  support::MakeFolder(Join(folder, "data"));
  support::WriteFile(Join(Join(folder, "data"), "save.dat"), "save");
  support::WriteInstallFolder(folder + kPathSeparator);
  const support::Run run = support::RunProgram("-g -save", UnderDescriptorLimit(24));
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_FALSE(support::Exists(Join(folder, "data"))) << run.output;
}

// The install folder's parent gives its descriptor back during a deep purge
// under a limit of 4 and is reopened to remove the install folder from: as
// the walk opened it, for its path only. A parent the run's user may write
// and search but not read is then still found, and the install folder goes.
TEST_F(Limits, AParentThatCannotBeReadIsReopenedForItsPathOnly) {
  if (std::string(kPathSeparator) != "/") {
    GTEST_SKIP() << "no descriptor limit to set for a Windows program";
  }
  if (!support::CanRunAsOtherUser()) {
    GTEST_SKIP() << "needs root and setpriv to run as another user";
  }
  Lay({"Velmora.cfg", "debug.txt"});
  ASSERT_TRUE(support::MakeDeepChain(install_, "d", 50));
  Installed();
  support::GiveToOtherUser(scratch_);
  support::GiveToOtherUser(std::getenv("VELMORA_REGISTRY"));
  ASSERT_TRUE(support::SetPermissions(scratch_, 0300));
  support::RunOptions options = UnderDescriptorLimit(4);
  options.asOtherUser = true;
  const support::Run run = support::RunProgram("-g -root", options);
  ASSERT_TRUE(support::SetPermissions(scratch_, 0755));
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_FALSE(support::Exists(install_)) << run.output.substr(0, 2000);
  EXPECT_EQ(Reports(run), std::vector<std::string>{}) << run.output.substr(0, 2000);
}

// The install folder moved into another folder at the moment its parent,
// which gave its descriptor back, is reopened from it through "..": the
// parent is lost, not taken to be the folder the move put it in, and the run
// says so in one line with the reason, having emptied the folder it had
// open. Under a limit of 4 the parent gives its descriptor back during the
// purge of a deep chain in the install folder; under 5 with one descriptor
// leaked by the caller, already as the install folder is opened for its
// listing.
TEST_F(Limits, AnInstallFolderMovedAsItsParentIsReopenedLosesTheParent) {
  if (std::string(kPathSeparator) != "/") {
    GTEST_SKIP() << "no descriptor limit to set for a Windows program";
  }
  const struct {
    long limit;
    int leaked;
    int depth;  // a chain in data/, whose purge needs more than the limit
  } rounds[] = {{4, 0, 30}, {5, 1, 0}};
  for (const auto& round : rounds) {
    const long limit = round.limit;
    Lay({"data/", "data/save.dat", "Velmora.cfg", "debug.txt"});
    ASSERT_TRUE(round.depth == 0 || support::MakeDeepChain(At("data"), "d", round.depth));
    Installed();
    const std::string elsewhere = Join(scratch_, "elsewhere" + std::to_string(limit));
    support::MakeFolder(elsewhere);
    const std::string moved = Join(elsewhere, "Velmora");
    support::RunOptions options = UnderDescriptorLimit(limit, round.leaked);
    options.moveAtClimbFrom = install_;
    options.moveAtClimbTo = moved;
    const support::Run run = support::RunProgram("-g -root", options);
    if (!run.arranged) {
      GTEST_SKIP() << "no seccomp supervisor here";
    }
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.planted, moved) << "limit " << limit;
    EXPECT_EQ(Reports(run), std::vector<std::string>{support::DirectoryReport(
                                install_ + kPathSeparator, ERROR_PATH_NOT_FOUND)})
        << "limit " << limit << "\n"
        << run.output.substr(0, 2000);
    EXPECT_FALSE(support::Exists(Join(moved, "data"))) << "limit " << limit;
    EXPECT_TRUE(support::Exists(moved)) << "removed from a folder the record does not name";
  }
}

// A folder reopened through ".." after giving its descriptor back must go on
// from where its listing stood, also where a reopened folder's offsets are
// not those of the descriptor it gave back: an overlay's merged folder (as in
// containers) counts its offsets in the listing it builds at each opening.
TEST_F(Limits, AReopenedFolderOnAnOverlayIsEmptiedWhole) {
  if (std::string(kPathSeparator) != "/") {
    GTEST_SKIP() << "no descriptor limit to set for a Windows program";
  }
  const std::string lower = Join(scratch_, "lower");
  const std::string proto = Join(Join(lower, "data"), "proto");
  support::MakeFolder(proto);
  for (int i = 0; i < 3000; ++i) {
    support::WriteFile(Join(proto, "file" + std::to_string(10000 + i)), "x");
  }
  for (const char* sub : {"sub1", "sub2", "sub3"}) {
    support::MakeFolder(Join(proto, sub));
    ASSERT_TRUE(support::MakeDeepChain(Join(proto, sub), "d", 60));
  }
  if (!support::MountOverlay(lower, install_)) {
    GTEST_SKIP() << "cannot mount an overlay here";
  }
  struct Unmount {
    std::string folder;
    ~Unmount() { support::UnmountVolume(folder); }
  } unmount{install_};
  Installed();
  const long depth = static_cast<long>(std::count(install_.begin(), install_.end(), '/'));
  const support::Run run = support::RunProgram("-g -proto", UnderDescriptorLimit(depth + 10));
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_FALSE(support::Exists(At("data/proto")));
  for (const std::string& line : Reports(run)) {
    EXPECT_EQ(line.find(At("data/proto")), std::string::npos) << line.substr(0, 200);
  }
}

// Memory runs out on a branch deep enough and with names long enough, under
// a limit the program itself starts well within: the run still ends with
// status 0, as it does whatever else happens.
TEST_F(Limits, RunningOutOfMemoryOnADeepBranchEndsWithStatusZero) {
  if (std::string(kPathSeparator) != "/") {
    GTEST_SKIP() << "no address-space limit to set for a Windows program";
  }
  if (std::getenv("ASAN_OPTIONS") != nullptr) {
    GTEST_SKIP() << "AddressSanitizer needs far more address space than the limit";
  }
  Lay({"data/", "data/velmora/", "data/velmora/keep.txt"});
  ASSERT_TRUE(support::MakeDeepChain(At("data"), std::string(200, 'd'), 30000));
  Installed();
  const support::Run shallow = support::RunProgram("-g -proto", InAddressSpace(16));
  EXPECT_EQ(shallow.exitCode, 0) << "the limit leaves room for the program itself";
  const support::Run run = support::RunProgram("-g -save", InAddressSpace(16));
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(support::ReadFile(At("data/velmora/keep.txt")), "content of data/velmora/keep.txt");
}

// Memory runs out before the work starts: while the command line is joined,
// or while a record value far larger than any folder is read. At every limit
// from one the program cannot even load under to one it runs well within,
// the run ends with status 0 (or never started: status 127).
TEST_F(Limits, RunningOutOfMemoryBeforeTheWorkEndsWithStatusZero) {
  if (std::string(kPathSeparator) != "/") {
    GTEST_SKIP() << "no address-space limit to set for a Windows program";
  }
  if (std::getenv("ASAN_OPTIONS") != nullptr) {
    GTEST_SKIP() << "AddressSanitizer needs far more address space than the limit";
  }
  Lay({"data/", "data/players/", "data/players/save.dat"});
  std::string words = "-g -save";
  while (words.size() + 100001 < support::LongestCommandLine()) {
    words += " " + std::string(100000, 'w');
  }
  std::string value = install_ + kPathSeparator;
  value += '\0';
  value += std::string(3u << 20, 'x');
  const struct {
    const char* what;
    std::string arguments;
    std::function<void()> record;
  } cases[] = {
      {"a huge record value", "-g -save", [&value] { support::WriteRecordValue(REG_SZ, value); }},
      {"a long command line", words, [this] { Installed(); }},
  };
  for (const auto& row : cases) {
    row.record();
    for (long mib = 4; mib <= 24; ++mib) {
      const support::Run run = support::RunProgram(row.arguments, InAddressSpace(mib));
      EXPECT_TRUE(run.exitCode == 0 || run.exitCode == 127)
          << row.what << " under " << mib << " MiB: status " << run.exitCode;
    }
    if (row.arguments == "-g -save") {
      EXPECT_TRUE(support::Exists(At("data/players/save.dat"))) << "the huge value names no folder";
    }
  }
}

#ifndef _WIN32
// The smallest limits a caller can hand the Linux program. The C
// library is linked dynamically, so the loader needs one descriptor beyond
// the standard three to open it: with none to spare it says so on standard
// error and ends with status 127 before a line of the program runs, and
// nothing changes. With one to spare it starts, exits with status 0 and
// loses nothing in every mode; in 4 MiB of address space every mode does
// all its work.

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
#endif

}  // namespace
