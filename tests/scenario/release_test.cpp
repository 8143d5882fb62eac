// Back-up ("-rename") and restore ("-revert") of the five release files,
// through the real program.
#include <gtest/gtest.h>

#include <functional>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/platform.h"
#ifndef _WIN32
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#endif
#include "scenario/release_files.h"
#include "support/installation.h"
#include "support/lines.h"
#include "support/support.h"

namespace {

// Windows' ERROR_SHARING_VIOLATION: a file held open without read sharing.
constexpr DWORD kSharingViolation = 32;
// What replacing a release file held open without delete sharing gives.
constexpr DWORD kHeldTarget = ERROR_ACCESS_DENIED;
#ifndef ERROR_FILE_TOO_LARGE
constexpr DWORD ERROR_FILE_TOO_LARGE = 223;
#endif

using scenario::Content;
using scenario::kBackups;
using scenario::kReleaseFiles;
using support::Join;
using support::Lines;

class Release : public support::Installation {
 protected:
  void SetUp() override {
    Installation::SetUp();
    Record();
  }

  // Sizes around the copy block: empty, below, exactly one, one past, many.
  void LayReleaseFiles(unsigned seed) {
    const size_t sizes[] = {0, 1, 4096, 4097, 100000};
    for (int i = 0; i < 5; ++i) {
      support::WriteFile(At(kReleaseFiles[i]), Content(sizes[i], seed + i));
    }
  }

  std::string Run(const char* arguments) {
    const support::Run run = support::RunProgram(arguments);
    EXPECT_EQ(run.exitCode, 0);
    return run.output;
  }

  // The report path: the stored folder, one more separator, the name.
  std::string ReportFor(const char* backup, DWORD code) const {
    return support::FileReport(install_ + kPathSeparator + kPathSeparator + backup, code);
  }
};

TEST_F(Release, BackUpCopiesEveryFileByteForByteAndOverwritesOldCopies) {
  LayReleaseFiles(1);
  EXPECT_EQ(Run("-g -rename"), "");
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(support::ReadFile(At(kBackups[i])), support::ReadFile(At(kReleaseFiles[i])))
        << kBackups[i];
  }
  EXPECT_EQ(support::ReadFile(At("Tandor.inf")), Content(100000, 5));

  LayReleaseFiles(20);
  EXPECT_EQ(Run("-g -rename"), "");
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(support::ReadFile(At(kBackups[i])), support::ReadFile(At(kReleaseFiles[i])))
        << kBackups[i];
  }
  EXPECT_EQ(support::ReadFile(At("Tandor.old")), Content(100000, 24));
}

TEST_F(Release, BackUpPassesOverAMissingFileAndKeepsItsOldCopy) {
  LayReleaseFiles(1);
  support::WriteFile(At("Quibra.old"), "saved earlier");
  support::WriteFile(At("Quibra.txt"), "");
  std::remove(At("Quibra.txt").c_str());
  EXPECT_EQ(Run("-g -rename"), "");
  EXPECT_EQ(support::ReadFile(At("Quibra.old")), "saved earlier");
  EXPECT_FALSE(support::Exists(At("Quibra.txt")));
  EXPECT_EQ(support::ReadFile(At("Velmora.old")), "");
  EXPECT_EQ(support::ReadFile(At("Tandor.old")), Content(100000, 5));
}

TEST_F(Release, RestorePutsTheBackUpsBackAndRemovesThem) {
  LayReleaseFiles(1);
  EXPECT_EQ(Run("-g -rename"), "");
  LayReleaseFiles(40);  // the update that is rolled back
  EXPECT_EQ(Run("-g -revert"), "");
  const size_t sizes[] = {0, 1, 4096, 4097, 100000};
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(support::ReadFile(At(kReleaseFiles[i])), Content(sizes[i], 1 + i)) << i;
    EXPECT_FALSE(support::Exists(At(kBackups[i]))) << kBackups[i];
  }
}

TEST_F(Release, RestoreWithoutBackUpsReportsEachInOrderAndChangesNothing) {
  LayReleaseFiles(1);
  std::vector<std::string> expected;
  for (const char* backup : kBackups)
    expected.push_back(ReportFor(backup, ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(Lines(Run("-g -revert")), expected);
  EXPECT_EQ(support::ReadFile(At("Tandor.inf")), Content(100000, 5));
}

TEST_F(Release, ABackUpThatCannotBeCopiedBackIsKept) {
  // A folder where the release file should be: it cannot be opened for
  // writing by anyone, root included.
  support::WriteFile(At("Zorvent.old"), "the only copy");
  support::MakeFolder(At("Zorvent.exe"));
  support::WriteFile(At("Velmora.old"), "velmora saved");
  // Where files can be held open without sharing (Windows), one that is in
  // use cannot be written either.
  support::WriteFile(At("TandorUp.old"), "tandorup saved");
  support::WriteFile(At("TandorUp.cfg"), "in use");
  const bool held = support::HoldOpenExclusively(At("TandorUp.cfg"));
  const std::vector<std::string> lines = Lines(Run("-g -revert"));
  support::ReleaseHeldFiles();
  // Each kept back-up is reported with the failure's code.
  std::vector<std::string> expected = {ReportFor("Zorvent.old", ERROR_ACCESS_DENIED),
                                       ReportFor("Quibra.old", ERROR_FILE_NOT_FOUND),
                                       ReportFor("Tandor.old", ERROR_FILE_NOT_FOUND)};
  if (held) {
    expected.insert(expected.begin() + 2, ReportFor("TandorUp.old", kHeldTarget));
  }
  EXPECT_EQ(lines, expected);
  EXPECT_EQ(support::ReadFile(At("TandorUp.old")), held ? "tandorup saved" : "<missing>");
  EXPECT_EQ(support::ReadFile(At("TandorUp.cfg")), held ? "in use" : "tandorup saved");
  EXPECT_EQ(support::ReadFile(At("Zorvent.old")), "the only copy");
  EXPECT_EQ(support::ReadFile(At("Velmora.exe")), "velmora saved");
  EXPECT_FALSE(support::Exists(At("Velmora.old")));

  // One run later, the file no longer held, its row completes; the folder
  // still stands where Zorvent.exe should be, and says so again.
  expected = {
      ReportFor("Velmora.old", ERROR_FILE_NOT_FOUND), ReportFor("Zorvent.old", ERROR_ACCESS_DENIED),
      ReportFor("Quibra.old", ERROR_FILE_NOT_FOUND), ReportFor("Tandor.old", ERROR_FILE_NOT_FOUND)};
  if (!held) {
    expected.insert(expected.begin() + 3, ReportFor("TandorUp.old", ERROR_FILE_NOT_FOUND));
  }
  EXPECT_EQ(Lines(Run("-g -revert")), expected);
  EXPECT_EQ(support::ReadFile(At("Zorvent.old")), "the only copy");
  EXPECT_EQ(support::ReadFile(At("TandorUp.cfg")), "tandorup saved");
  EXPECT_FALSE(support::Exists(At("TandorUp.old")));
}

TEST_F(Release, ABackUpThatRunsOutOfSpaceLeavesNoTruncatedCopy) {
  const std::string volume = Join(scratch_, "small");
  support::MakeFolder(volume);
  if (!support::MountSmallVolume(volume, 192)) {
    GTEST_SKIP() << "cannot mount a small file system here";
  }
  const std::string folder = Join(volume, "Velmora");
  support::MakeFolder(folder);
  support::WriteInstallFolder(folder + kPathSeparator);
  support::WriteFile(Join(folder, "Velmora.exe"), Content(120 * 1024, 3));
  support::WriteFile(Join(folder, "Zorvent.exe"), "small");
  const support::Run run = support::RunProgram("-g -rename");
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(Lines(run.output),
            std::vector<std::string>{support::FileReport(
                folder + kPathSeparator + kPathSeparator + "Velmora.old", ERROR_DISK_FULL)});
  EXPECT_FALSE(support::Exists(Join(folder, "Velmora.old")));
  EXPECT_FALSE(support::Exists(Join(folder, "Velmora.partial")));  // closed, then deleted
  EXPECT_EQ(support::ReadFile(Join(folder, "Zorvent.old")), "small");
  EXPECT_EQ(support::ReadFile(Join(folder, "Velmora.exe")), Content(120 * 1024, 3));
  support::UnmountVolume(volume);
}

// Files of tens of MiB, so that a kill lands in the middle of a copy.
const size_t kLargeSizes[] = {40u << 20, 16u << 20, 5000, 3u << 20, 100};

class Killed : public Release {
 protected:
  void SetUp() override {
    Release::SetUp();
    for (int i = 0; i < 5; ++i) {
      current_.push_back(Content(kLargeSizes[i], 100 + i));
      earlier_.push_back(Content(kLargeSizes[i], 200 + i));
    }
  }

  // Lays the release files (the current content) and their back-ups (the
  // earlier content).
  void Lay() {
    for (int i = 0; i < 5; ++i) {
      support::WriteFile(At(kReleaseFiles[i]), current_[i]);
      support::WriteFile(At(kBackups[i]), earlier_[i]);
    }
  }

  // How long one whole run takes, in microseconds: the kills fall within it.
  long long TimeOneRun(const char* arguments) {
    Lay();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Run(arguments), "");
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() -
                                                                 start)
        .count();
  }

  // Kills `arguments` at `rounds` random moments, checking after each kill
  // with `check`; then a whole run must finish the work.
  void KillAtRandom(const char* arguments, bool restore, const std::function<void(int)>& check) {
    const long long whole = TimeOneRun(arguments);
    const unsigned seed = std::random_device()();
    SCOPED_TRACE("seed " + std::to_string(seed) + ", a whole run " + std::to_string(whole) + " us");
    std::mt19937 random(seed);
    std::uniform_int_distribution<long long> moment(1, whole);
    int killed = 0;
    for (int round = 0; round < kRounds; ++round) {
      Lay();
      const long long at = moment(random);
      support::RunOptions killing;
      killing.killAfterMicroseconds = at;
      const support::Run run = support::RunProgram(arguments, killing);
      SCOPED_TRACE("round " + std::to_string(round) + ", killed after " + std::to_string(at) +
                   " us");
      if (run.exitCode == support::kKilledExitCode) {
        ++killed;
      } else {
        EXPECT_EQ(run.exitCode, 0);
      }
      for (int i = 0; i < 5; ++i) {
        check(i);
      }
      if (HasFailure()) {
        return;
      }
    }
    EXPECT_GE(killed, kRounds / 4) << "the kills came too late to test anything";
    // The following run finishes the work; a restore reports the back-ups
    // that the killed one had already put back and deleted.
    std::vector<std::string> expected;
    for (const char* backup : kBackups) {
      if (restore && !support::Exists(At(backup)))
        expected.push_back(ReportFor(backup, ERROR_FILE_NOT_FOUND));
    }
    EXPECT_EQ(Lines(Run(arguments)), expected);
  }

  // The large files go with the test: the Windows suite's tests share one
  // scratch volume.
  void TearDown() override {
    for (int i = 0; i < 5; ++i) {
      std::remove(At(kReleaseFiles[i]).c_str());
      std::remove(At(kBackups[i]).c_str());
    }
    Release::TearDown();
  }

  // Every release file and back-up, and nothing else.
  void ExpectOnly(const std::vector<std::string>& names) {
    std::vector<std::string> expected = names;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(support::ListTree(install_), expected);
  }

  static constexpr int kRounds = 20;
  std::vector<std::string> current_;
  std::vector<std::string> earlier_;
};

TEST_F(Killed, ABackUpKilledAtAnyMomentLeavesTheEarlierOrTheNewBackUpWhole) {
  KillAtRandom("-g -rename", false, [this](int i) {
    const std::string backup = support::ReadFile(At(kBackups[i]));
    EXPECT_TRUE(backup == earlier_[i] || backup == current_[i])
        << kBackups[i] << " is a cut copy of " << backup.size() << " bytes";
    EXPECT_TRUE(support::ReadFile(At(kReleaseFiles[i])) == current_[i]) << kReleaseFiles[i];
  });
  std::vector<std::string> names(std::begin(kReleaseFiles), std::end(kReleaseFiles));
  names.insert(names.end(), std::begin(kBackups), std::end(kBackups));
  ExpectOnly(names);
  for (int i = 0; i < 5; ++i) {
    EXPECT_TRUE(support::ReadFile(At(kBackups[i])) == current_[i]) << kBackups[i];
  }
}

TEST_F(Killed, ARestoreKilledAtAnyMomentLeavesEveryFileWholeAndKeepsTheBackUpUntilItIsBack) {
  KillAtRandom("-g -revert", true, [this](int i) {
    const std::string file = support::ReadFile(At(kReleaseFiles[i]));
    EXPECT_TRUE(file == current_[i] || file == earlier_[i])
        << kReleaseFiles[i] << " is a cut copy of " << file.size() << " bytes";
    if (support::Exists(At(kBackups[i]))) {
      EXPECT_TRUE(support::ReadFile(At(kBackups[i])) == earlier_[i]) << kBackups[i];
    } else {
      EXPECT_TRUE(file == earlier_[i]) << kBackups[i] << " deleted before its copy was back";
    }
  });
  ExpectOnly(std::vector<std::string>(std::begin(kReleaseFiles), std::end(kReleaseFiles)));
  for (int i = 0; i < 5; ++i) {
    EXPECT_TRUE(support::ReadFile(At(kReleaseFiles[i])) == earlier_[i]) << kReleaseFiles[i];
  }
}

TEST_F(Release, ABackUpThatCannotBeReadIsKeptAndReportedAndTheOthersAreRestored) {
  LayReleaseFiles(1);
  for (int i = 0; i < 5; ++i) {
    support::WriteFile(At(kBackups[i]), std::string("saved ") + kBackups[i]);
  }
  support::Run run;
  DWORD code;
  if (support::CanRunAsOtherUser()) {
    // The run's user may write the folder but not read this one back-up.
    support::GiveToOtherUser(scratch_);
    support::GiveToOtherUser(std::getenv("VELMORA_REGISTRY"));
    ASSERT_EQ(system(("chown 0:0 '" + At("Zorvent.old") + "'").c_str()), 0);
    ASSERT_TRUE(support::SetPermissions(At("Zorvent.old"), 0600));
    support::RunOptions asOtherUser;
    asOtherUser.asOtherUser = true;
    run = support::RunProgram("-g -revert", asOtherUser);
    code = ERROR_ACCESS_DENIED;
  } else if (support::HoldOpenAgainstReading(At("Zorvent.old"))) {
    // Held so that it cannot be read, though it could be deleted.
    run = support::RunProgram("-g -revert");
    support::ReleaseHeldFiles();
    code = kSharingViolation;
  } else {
    GTEST_SKIP() << "no way here to make a file that the program cannot read";
  }
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(Lines(run.output), std::vector<std::string>{ReportFor("Zorvent.old", code)});
  EXPECT_EQ(support::ReadFile(At("Zorvent.old")), "saved Zorvent.old");
  EXPECT_EQ(support::ReadFile(At("Zorvent.exe")), Content(1, 2));
  for (int i = 0; i < 5; ++i) {
    if (i != 1) {
      EXPECT_EQ(support::ReadFile(At(kReleaseFiles[i])), std::string("saved ") + kBackups[i]);
      EXPECT_FALSE(support::Exists(At(kBackups[i]))) << kBackups[i];
    }
  }
}

// A back-up is readable by no more users than its release file, whatever
// stood at its name before, and never carries a set-user or set-group bit.
TEST_F(Release, ACopyIsNoMoreReadableThanItsSource) {
  LayReleaseFiles(1);
  const unsigned modes[] = {0600, 0640, 04755, 0444, 0700};
  for (int i = 0; i < 5; ++i) {
    if (!support::SetPermissions(At(kReleaseFiles[i]), modes[i])) {
      GTEST_SKIP() << "no permission bits here";
    }
  }
  support::WriteFile(At("Velmora.old"), "readable by all");
  support::SetPermissions(At("Velmora.old"), 0644);
  EXPECT_EQ(Run("-g -rename"), "");
  for (int i = 0; i < 5; ++i) {
    const unsigned copy = support::Permissions(At(kBackups[i]));
    EXPECT_EQ(copy & 0444 & ~modes[i], 0u) << kBackups[i] << " " << std::oct << copy;
    EXPECT_EQ(copy & 07000, 0u) << kBackups[i] << " " << std::oct << copy;
    EXPECT_NE(copy & 0200, 0u) << kBackups[i] << " carries the read-only mark";
  }
  // And back: the release file gets the back-up's bits.
  support::SetPermissions(At("Velmora.old"), 0600);
  support::SetPermissions(At("Velmora.exe"), 0644);
  // TandorUp.cfg, 0444, carries the read-only mark: it is not replaced.
  EXPECT_EQ(Lines(Run("-g -revert")),
            std::vector<std::string>{ReportFor("TandorUp.old", ERROR_ACCESS_DENIED)});
  EXPECT_EQ(support::Permissions(At("Velmora.exe")) & 0077, 0u);
}

// A write past the limit fails (EFBIG) instead of ending the run: the
// earlier back-up and the release file stay whole, and nothing is left.
TEST_F(Release, AFileSizeLimitEndsNoRunAndCutsNoCopy) {
  support::WriteFile(At("Velmora.exe"), Content(200000, 1));
  support::WriteFile(At("Velmora.old"), "earlier");
  support::WriteFile(At("Zorvent.exe"), "small");
  if (std::string(kPathSeparator) != "/") {
    GTEST_SKIP() << "no file-size limit to set for a Windows program";
  }
  support::RunOptions limited;
  limited.fileSizeLimit = 65536;
  support::Run run = support::RunProgram("-g -rename", limited);
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(Lines(run.output),
            std::vector<std::string>{ReportFor("Velmora.old", ERROR_FILE_TOO_LARGE)});
  EXPECT_EQ(support::ReadFile(At("Velmora.old")), "earlier");
  EXPECT_EQ(support::ReadFile(At("Zorvent.old")), "small");

  support::WriteFile(At("Velmora.exe"), "updated");
  support::WriteFile(At("Velmora.old"), Content(200000, 1));
  run = support::RunProgram("-g -revert", limited);
  EXPECT_EQ(run.exitCode, 0);
  ASSERT_FALSE(Lines(run.output).empty());
  EXPECT_EQ(Lines(run.output)[0], ReportFor("Velmora.old", ERROR_FILE_TOO_LARGE));
  EXPECT_EQ(support::ReadFile(At("Velmora.exe")), "updated");
  EXPECT_EQ(support::ReadFile(At("Velmora.old")), Content(200000, 1));
  EXPECT_EQ(support::ReadFile(At("Zorvent.exe")), "small");
  EXPECT_EQ(support::ListTree(install_),
            (std::vector<std::string>{"Velmora.exe", "Velmora.old", "Zorvent.exe"}));
}

// A release file marked read-only is not replaced, on either system: its
// back-up stays, and so does the file.
TEST_F(Release, AReadOnlyReleaseFileIsNotReplacedAndItsBackUpStays) {
  support::WriteFile(At("Velmora.old"), "saved");
  support::WriteFile(At("Velmora.exe"), "marked read-only");
  support::SetReadOnly(At("Velmora.exe"), true);
  support::WriteFile(At("Zorvent.old"), "zorvent saved");
  const std::string output = Run("-g -revert");
  support::SetReadOnly(At("Velmora.exe"), false);
  EXPECT_EQ(Lines(output),
            (std::vector<std::string>{ReportFor("Velmora.old", ERROR_ACCESS_DENIED),
                                      ReportFor("Quibra.old", ERROR_FILE_NOT_FOUND),
                                      ReportFor("TandorUp.old", ERROR_FILE_NOT_FOUND),
                                      ReportFor("Tandor.old", ERROR_FILE_NOT_FOUND)}));
  EXPECT_EQ(support::ReadFile(At("Velmora.exe")), "marked read-only");
  EXPECT_EQ(support::ReadFile(At("Velmora.old")), "saved");
  EXPECT_EQ(support::ReadFile(At("Zorvent.exe")), "zorvent saved");
  EXPECT_EQ(support::ListTree(install_),
            (std::vector<std::string>{"Velmora.exe", "Velmora.old", "Zorvent.exe"}));

  // One run later, with the mark gone, the row completes.
  EXPECT_EQ(Lines(Run("-g -revert")),
            (std::vector<std::string>{ReportFor("Zorvent.old", ERROR_FILE_NOT_FOUND),
                                      ReportFor("Quibra.old", ERROR_FILE_NOT_FOUND),
                                      ReportFor("TandorUp.old", ERROR_FILE_NOT_FOUND),
                                      ReportFor("Tandor.old", ERROR_FILE_NOT_FOUND)}));
  EXPECT_EQ(support::ReadFile(At("Velmora.exe")), "saved");
  EXPECT_FALSE(support::Exists(At("Velmora.old")));

  // A back-up marked read-only is not replaced either, and says so; one run
  // later, with the mark gone, it is.
  support::WriteFile(At("Velmora.exe"), "current");
  support::WriteFile(At("Velmora.old"), "saved");
  support::SetReadOnly(At("Velmora.old"), true);
  EXPECT_EQ(Lines(Run("-g -rename")),
            std::vector<std::string>{ReportFor("Velmora.old", ERROR_ACCESS_DENIED)});
  EXPECT_EQ(support::ReadFile(At("Velmora.old")), "saved");
  support::SetReadOnly(At("Velmora.old"), false);
  EXPECT_EQ(Run("-g -rename"), "");
  EXPECT_EQ(support::ReadFile(At("Velmora.old")), "current");
}

// Room for every whole block of the copy and not for the last part block:
// the writes all succeed and only the close, which writes that part, fails.
TEST_F(Release, ABackUpWhoseCloseFailsLeavesNoTruncatedCopy) {
  const std::string volume = Join(scratch_, "small");
  support::MakeFolder(volume);
  if (!support::MountSmallVolume(volume, 256)) {
    GTEST_SKIP() << "cannot mount a small file system here";
  }
  struct Unmount {
    std::string folder;
    ~Unmount() { support::UnmountVolume(folder); }
  } unmount{volume};
  const std::string folder = Join(volume, "Velmora");
  support::MakeFolder(folder);
  support::WriteInstallFolder(folder + kPathSeparator);
  const size_t kBlocks = 5;
  const std::string release = Content(kBlocks * 4096 + 100, 7);
  support::WriteFile(Join(folder, "Velmora.exe"), release);
  ASSERT_TRUE(support::FillVolume(volume, kBlocks * 4096));
  const support::Run run = support::RunProgram("-g -rename");
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(Lines(run.output),
            std::vector<std::string>{support::FileReport(
                folder + kPathSeparator + kPathSeparator + "Velmora.old", ERROR_DISK_FULL)});
  EXPECT_FALSE(support::Exists(Join(folder, "Velmora.old")))
      << support::ReadFile(Join(folder, "Velmora.old")).size() << " bytes kept";
  EXPECT_FALSE(support::Exists(Join(folder, "Velmora.partial")));
  EXPECT_EQ(support::ReadFile(Join(folder, "Velmora.exe")), release);
}

// A back-up that breaks off half-way must not leave a cut-short back-up in
// place of the whole one of the run before, which a later restore would copy
// over the release file, nor cost that earlier back-up. Here a write beyond
// the file-size limit breaks it off: by SIGXFSZ, as a crash or a kill would,
// unless the program ignores the signal and the write fails instead (and the
// run then ends with status 0, as it does whatever happens).
TEST_F(Release, ABackUpEndedHalfWayLeavesTheEarlierBackUpWhole) {
  if (std::string(kPathSeparator) != "/") {
    GTEST_SKIP() << "no file-size limit to set for a Windows program";
  }
  const std::string earlier = Content(10000, 1);
  support::WriteFile(At("Velmora.exe"), earlier);
  EXPECT_EQ(Run("-g -rename"), "");
  ASSERT_EQ(support::ReadFile(At("Velmora.old")), earlier);
  const std::string update = Content(200000, 2);
  support::WriteFile(At("Velmora.exe"), update);
  support::RunOptions limited;
  limited.fileSizeLimit = 100000;
  const support::Run run = support::RunProgram("-g -rename", limited);
  EXPECT_EQ(run.exitCode, 0);
  const std::string backup = support::ReadFile(At("Velmora.old"));
  EXPECT_TRUE(backup == earlier || backup == update) << backup.size() << " bytes kept";
  EXPECT_EQ(support::ReadFile(At("Velmora.exe")), update);
}

}  // namespace

// Two runs on one folder at once, the second started at a random moment of
// the first: either they follow one another, or one finds the other holding
// the folder's lock, says so in its one line and changes nothing. Either
// way the folder ends as the runs that worked leave it, row for row, and
// both exit 0.
class TwoRuns : public Killed {
 protected:
  // Files of a few MiB, where a run takes long enough for the other to
  // start in its middle.
  void UseSmallerFiles() {
    const size_t sizes[] = {6u << 20, 3u << 20, 5000, 1u << 20, 100};
    for (int i = 0; i < 5; ++i) {
      current_[i] = Content(sizes[i], 100 + i);
      earlier_[i] = Content(sizes[i], 200 + i);
    }
  }

  // Starts `first` and, `at` microseconds later, `second` (killed after
  // `killAfter` microseconds when that is not 0); waits for both.
  void RunBoth(const char* first, const char* second, long long at, long long killAfter,
               support::Run* firstRun, support::Run* secondRun) {
    std::thread thread([&] { *firstRun = support::RunProgram(first); });
    // The first run is waited for whatever happens to the second: no run
    // may outlive its round.
    struct Join {
      std::thread& thread;
      ~Join() { thread.join(); }
    } join{thread};
    // Under Wine two processes started at the same moment from two threads
    // may fail to start (CreateProcessW, code 1359): the second starts
    // 100 ms after the first at the earliest there.
    const long long earliest = std::string(kPathSeparator) == "\\" ? 100000 : 0;
    std::this_thread::sleep_for(std::chrono::microseconds(std::max(at, earliest)));
    support::RunOptions killed;
    killed.killAfterMicroseconds = killAfter;
    *secondRun = support::RunProgram(second, killed);
  }

  // The report lines of `run`, without the cleanup's progress lines.
  static std::vector<std::string> Reports(const std::string& output) {
    std::vector<std::string> reports;
    for (const std::string& line : Lines(output)) {
      if (line.rfind("Could not remove", 0) == 0) {
        reports.push_back(line);
      }
    }
    return reports;
  }

  // Whether `run` found the folder held: its output is the one line, or
  // else (checked here) it reports nothing.
  bool FoundHeld(const support::Run& run) {
    const std::string held = support::DirectoryReport(install_ + kPathSeparator, kSharingViolation);
    if (run.output == held + "\n") {
      return true;
    }
    EXPECT_EQ(Reports(run.output), std::vector<std::string>{});
    return false;
  }

  // kRounds rounds until the first failure, each with its trace: `round`
  // gets a moment from `earliest` to `latest` microseconds, drawn from a
  // seed the trace shows.
  void EachRound(long long earliest, long long latest,
                 const std::function<void(const std::function<long long()>& moment)>& round) {
    const unsigned seed = std::random_device()();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    std::uniform_int_distribution<long long> moment(earliest, latest);
    for (int i = 0; i < kRounds && !HasFailure(); ++i) {
      SCOPED_TRACE("round " + std::to_string(i));
      round([&] { return moment(random); });
    }
  }

  static constexpr int kRounds = 16;
};

TEST_F(TwoRuns, ABackUpDuringARestoreEndsAsOneAfterTheOtherOrAlone) {
  UseSmallerFiles();
  EachRound(0, TimeOneRun("-g -revert"), [&](const std::function<long long()>& moment) {
    Lay();
    support::Run restore;
    support::Run backUp;
    RunBoth("-g -revert", "-g -rename", moment(), 0, &restore, &backUp);
    EXPECT_EQ(restore.exitCode, 0);
    EXPECT_EQ(backUp.exitCode, 0);
    const bool restoreHeld = FoundHeld(restore);
    const bool backUpHeld = FoundHeld(backUp);
    EXPECT_FALSE(restoreHeld && backUpHeld) << "neither run worked";
    // The restore alone: the saved version is back, no back-up left. Restore
    // first: it is back and saved again. The back-up alone or first: the
    // back-ups hold the current files; then the restore, if any, puts them
    // back and deletes them.
    const bool restored = !restoreHeld;
    const bool backedUpAfter = !backUpHeld && support::Exists(At(kBackups[0])) && restored;
    const bool backedUpOnly = !backUpHeld && restoreHeld;
    std::vector<std::string> names(std::begin(kReleaseFiles), std::end(kReleaseFiles));
    for (int i = 0; i < 5; ++i) {
      const bool earlier = restored && (backedUpAfter || backUpHeld);
      const std::string& expected = earlier ? earlier_[i] : current_[i];
      EXPECT_TRUE(support::ReadFile(At(kReleaseFiles[i])) == expected)
          << kReleaseFiles[i] << (earlier ? " not restored" : " not the current one");
      if (backedUpAfter || backedUpOnly) {
        const std::string& saved = backedUpAfter ? earlier_[i] : current_[i];
        EXPECT_TRUE(support::ReadFile(At(kBackups[i])) == saved) << kBackups[i];
        names.push_back(kBackups[i]);
      }
    }
    ExpectOnly(names);
  });
}

TEST_F(TwoRuns, TwoBackUpsWithOneKilledLeaveEveryBackUpWhole) {
  EachRound(1, TimeOneRun("-g -rename"), [&](const std::function<long long()>& moment) {
    Lay();
    support::Run first;
    support::Run killed;
    const long long at = moment() / 2;
    RunBoth("-g -rename", "-g -rename", at, moment(), &first, &killed);
    EXPECT_EQ(first.exitCode, 0);
    // A run that was not killed and found the folder free made every
    // back-up; the killed one put nothing cut in place.
    const bool firstHeld = FoundHeld(first);
    for (int i = 0; i < 5; ++i) {
      const std::string backup = support::ReadFile(At(kBackups[i]));
      EXPECT_TRUE(firstHeld ? backup == current_[i] || backup == earlier_[i]
                            : backup == current_[i])
          << kBackups[i] << " holds " << backup.size() << " bytes";
      EXPECT_TRUE(support::ReadFile(At(kReleaseFiles[i])) == current_[i]) << kReleaseFiles[i];
    }
    // A temporary the killed run left goes with the next run, which makes
    // every back-up.
    EXPECT_EQ(Run("-g -rename"), "");
    std::vector<std::string> names(std::begin(kReleaseFiles), std::end(kReleaseFiles));
    names.insert(names.end(), std::begin(kBackups), std::end(kBackups));
    ExpectOnly(names);
    for (int i = 0; i < 5; ++i) {
      EXPECT_TRUE(support::ReadFile(At(kBackups[i])) == current_[i]) << kBackups[i];
    }
  });
}

TEST_F(TwoRuns, ACleanupOfTheWholeFolderDuringABackUpLeavesNothingOrTheBackUpsWhole) {
  UseSmallerFiles();
  EachRound(0, TimeOneRun("-g -rename"), [&](const std::function<long long()>& moment) {
    support::MakeFolder(install_);
    Lay();
    support::WriteFile(At("Velmora.cfg"), "settings");
    support::WriteFile(At("debug.txt"), "log");
    support::Run cleanup;
    support::Run backUp;
    RunBoth("-g -rename", "-g -root", moment(), 0, &backUp, &cleanup);
    EXPECT_EQ(cleanup.exitCode, 0);
    EXPECT_EQ(backUp.exitCode, 0);
    FoundHeld(backUp);
    // A cleanup that found the folder held left it as the back-up made it.
    // Otherwise either order removes the folder and all it held: a back-up
    // before the cleanup made files that the cleanup deletes, one after it
    // finds no folder. On Windows a back-up that is just starting holds the
    // install folder open without delete sharing, so a cleanup at that
    // moment cannot remove the folder itself: it is left empty, with the
    // same line (a sharing violation), and the back-up finds nothing to copy.
    const std::string held = support::DirectoryReport(install_ + kPathSeparator, kSharingViolation);
    const std::vector<std::string> reports = Reports(cleanup.output);
    if (reports.empty()) {
      EXPECT_FALSE(support::Exists(install_))
          << support::ListTree(install_).size() << " entries left";
      return;
    }
    EXPECT_EQ(reports, std::vector<std::string>{held});
    if (support::ListTree(install_).empty() && std::string(kPathSeparator) == "\\") {
#ifdef _WIN32
      RemoveDirectoryA(install_.c_str());
#endif
      return;
    }
    EXPECT_EQ(cleanup.output, held + "\n") << "a cleanup that found the folder held did something";
    std::vector<std::string> names(std::begin(kReleaseFiles), std::end(kReleaseFiles));
    names.insert(names.end(), std::begin(kBackups), std::end(kBackups));
    names.push_back("Velmora.cfg");
    names.push_back("debug.txt");
    ExpectOnly(names);
    for (int i = 0; i < 5; ++i) {
      EXPECT_TRUE(support::ReadFile(At(kBackups[i])) == current_[i]) << kBackups[i];
    }
    EXPECT_EQ(Reports(Run("-g -root")), std::vector<std::string>{});
    EXPECT_FALSE(support::Exists(install_));
  });
}

// Root backs up and restores files of other owners and groups: each copy
// keeps its source's owner, group and mode, also in a set-group-ID folder,
// whose group a new file would otherwise take.
TEST_F(Release, ARootRunKeepsOwnerGroupAndMode) {
  unsigned uid = 0;
  unsigned gid = 0;
  if (!support::CanRunAsOtherUser() || !support::Owner(install_, &uid, &gid)) {
    GTEST_SKIP() << "needs root and POSIX owners";
  }
  // The folder: set-group-ID, group 100. Velmora.exe: root, group 60, 0750.
  // Zorvent.exe: the player's (65534), 0700.
  ASSERT_EQ(system(("chown 0:100 '" + install_ + "' && chmod 2775 '" + install_ + "'").c_str()), 0);
  LayReleaseFiles(1);
  ASSERT_EQ(system(("chown 0:60 '" + At("Velmora.exe") + "'").c_str()), 0);
  ASSERT_TRUE(support::SetPermissions(At("Velmora.exe"), 0750));
  ASSERT_EQ(system(("chown 65534:65534 '" + At("Zorvent.exe") + "'").c_str()), 0);
  ASSERT_TRUE(support::SetPermissions(At("Zorvent.exe"), 0700));
  struct Expected {
    const char* file;
    const char* backup;
    unsigned uid, gid, mode;
  };
  const Expected rows[] = {{"Velmora.exe", "Velmora.old", 0, 60, 0750},
                           {"Zorvent.exe", "Zorvent.old", 65534, 65534, 0700}};
  auto expectKept = [&](const char* name, const Expected& row) {
    ASSERT_TRUE(support::Owner(At(name), &uid, &gid));
    EXPECT_EQ(uid, row.uid) << name;
    EXPECT_EQ(gid, row.gid) << name;
    EXPECT_EQ(support::Permissions(At(name)), row.mode)
        << name << " " << std::oct << support::Permissions(At(name));
  };
  EXPECT_EQ(Run("-g -rename"), "");
  for (const Expected& row : rows) {
    expectKept(row.backup, row);
  }
  // The update replaced the release files with root's own.
  for (const Expected& row : rows) {
    std::remove(At(row.file).c_str());
    support::WriteFile(At(row.file), "update");
  }
  EXPECT_EQ(Run("-g -revert"), "");
  for (const Expected& row : rows) {
    expectKept(row.file, row);
  }
}

// A run that may not give the source's group: the copy's group and others
// keep only the bits that the source's group and others both had, so that
// nobody reads the copy who could not read the source.
TEST_F(Release, ACopyInAnotherGroupGivesNoMoreAway) {
  if (!support::CanRunAsOtherUser()) {
    GTEST_SKIP() << "needs root to run as another user";
  }
  support::WriteFile(At("Velmora.exe"), "group may read, others may read");
  support::WriteFile(At("Zorvent.exe"), "group may not read, others may");
  support::GiveToOtherUser(scratch_);
  support::GiveToOtherUser(std::getenv("VELMORA_REGISTRY"));
  ASSERT_EQ(system(("chgrp 60 '" + At("Velmora.exe") + "' '" + At("Zorvent.exe") + "'").c_str()),
            0);
  ASSERT_TRUE(support::SetPermissions(At("Velmora.exe"), 0754));
  ASSERT_TRUE(support::SetPermissions(At("Zorvent.exe"), 0604));
  support::RunOptions asOtherUser;
  asOtherUser.asOtherUser = true;
  const support::Run run = support::RunProgram("-g -rename", asOtherUser);
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.output, "");
  unsigned uid = 0;
  unsigned gid = 0;
  ASSERT_TRUE(support::Owner(At("Velmora.old"), &uid, &gid));
  EXPECT_EQ(gid, 65534u);
  EXPECT_EQ(support::Permissions(At("Velmora.old")), 0744u)
      << std::oct << support::Permissions(At("Velmora.old"));
  EXPECT_EQ(support::Permissions(At("Zorvent.old")), 0600u)
      << std::oct << support::Permissions(At("Zorvent.old"));
}

// Access lists (Linux): a copy gets exactly its source's list, or none
// where the source has none, in both directions. Neither the default list of
// a folder the player owns, whose entries the copy's bits would make
// effective, nor the mask that a list shows as group bits gives anyone more
// than the source did.
struct AccessRow {
  const char* name;
  const char* folderDefault;  // setfacl arguments for the folder, "" for none
  const char* fileList;       // setfacl arguments for Velmora.exe, "" for none
  unsigned mode;              // Velmora.exe's bits before its list
  bool playerReads;           // whether the player (65534) may read the copy
};

// `list` as getfacl gives it, with the owner's write right: a copy's, which
// is never read-only.
std::string WithOwnerWrite(std::string list) {
  const std::string owner = "user::";  // getfacl's first line
  if (list.compare(0, owner.size(), owner) == 0 && list.size() > owner.size() + 1) {
    list[owner.size() + 1] = 'w';
  }
  return list;
}

TEST_F(Release, ACopyHasExactlyItsSourcesAccessList) {
  const AccessRow rows[] = {
      {"the player's default entry on his folder, a root-only 0640 file", "-d -m u:65534:rw", "",
       0640, false},
      {"a named reader alone, the group none (the mask shows as group read)", "",
       "-m u:65534:r,g::-,m::r", 0640, true},
      {"the file's own list replaces the folder's default", "-d -m u:65534:rw",
       "-m u:65533:r,g::-,m::r", 0640, false},
      {"a group entry wider than the mask stays as it is", "", "-m u:65534:r,g::rw,m::r", 0640,
       true},
      {"a read-only file's copy may be written by its owner", "", "-m u:65534:r,g::-,m::r", 0440,
       true},
  };
  if (!support::CanRunAsOtherUser()) {
    GTEST_SKIP() << "needs root to act as the player";
  }
  for (const AccessRow& row : rows) {
    SCOPED_TRACE(row.name);
    for (const char* name : kBackups) {
      std::remove(At(name).c_str());
    }
    ASSERT_EQ(system(("chown 65534:65534 '" + install_ + "'").c_str()), 0);
    if (!support::SetAccessList(install_, "-b") ||
        (*row.folderDefault != '\0' && !support::SetAccessList(install_, row.folderDefault))) {
      GTEST_SKIP() << "no access lists here";
    }
    LayReleaseFiles(1);
    std::remove(At("Velmora.exe").c_str());
    support::WriteFile(At("Velmora.exe"), "root's own");
    ASSERT_TRUE(support::SetAccessList(At("Velmora.exe"), "-b"));  // not the folder's default
    ASSERT_TRUE(support::SetPermissions(At("Velmora.exe"), row.mode));
    if (*row.fileList != '\0' && !support::SetAccessList(At("Velmora.exe"), row.fileList)) {
      GTEST_SKIP() << "no access lists here";
    }
    const std::string list = WithOwnerWrite(support::AccessList(At("Velmora.exe")));
    ASSERT_NE(list, "");
    ASSERT_EQ(support::OtherUserCanRead(At("Velmora.exe")), row.playerReads);

    EXPECT_EQ(Run("-g -rename"), "");
    EXPECT_EQ(support::AccessList(At("Velmora.old")), list);
    EXPECT_EQ(support::Permissions(At("Velmora.old")),
              support::Permissions(At("Velmora.exe")) | 0200);
    EXPECT_EQ(support::OtherUserCanRead(At("Velmora.old")), row.playerReads);

    // The update's own file, made in the folder, has inherited its list.
    std::remove(At("Velmora.exe").c_str());
    support::WriteFile(At("Velmora.exe"), "update");
    EXPECT_EQ(Run("-g -revert"), "");
    EXPECT_EQ(support::ReadFile(At("Velmora.exe")), "root's own");
    EXPECT_EQ(support::AccessList(At("Velmora.exe")), list);
    EXPECT_EQ(support::OtherUserCanRead(At("Velmora.exe")), row.playerReads);
  }
}

#ifndef _WIN32
void RefuseSettingAccessLists() {
  if (!support::FailCalls({SYS_fsetxattr}, EOPNOTSUPP)) {
    _exit(125);
  }
}
#endif

// A file system that refuses to set a list, yet gave the temporary the
// folder's default one (a FUSE or network one that keeps lists its own way):
// the copy takes the source's bits alone, and the inherited list goes first,
// or the bits would make its entries effective. Both directions.
TEST_F(Release, ACopyWhoseListCannotBeSetKeepsNoInheritedOne) {
#ifdef _WIN32
  GTEST_SKIP() << "POSIX access lists";
#else
  if (!support::CanRunAsOtherUser()) {
    GTEST_SKIP() << "needs root to act as the player";
  }
  ASSERT_EQ(system(("chown 65534:65534 '" + install_ + "'").c_str()), 0);
  if (!support::SetAccessList(install_, "-b") ||
      !support::SetAccessList(install_, "-d -m u:65534:rw")) {
    GTEST_SKIP() << "no access lists here";
  }
  LayReleaseFiles(1);
  support::RunOptions refusingAccessLists;
  refusingAccessLists.inChild = RefuseSettingAccessLists;
  // The group's bits are its own entry's as the mask lets it, neither the
  // mask alone nor the entry alone.
  const std::pair<const char*, unsigned> lists[] = {{"-m u:65533:r,g::rw,m::r", 0640},
                                                    {"-m u:65533:r,g::-,m::r", 0600}};
  for (const auto& [list, bits] : lists) {
    SCOPED_TRACE(list);
    std::remove(At("Velmora.exe").c_str());
    std::remove(At("Velmora.old").c_str());
    support::WriteFile(At("Velmora.exe"), "root's own");
    ASSERT_TRUE(support::SetAccessList(At("Velmora.exe"), "-b"));
    ASSERT_TRUE(support::SetPermissions(At("Velmora.exe"), 0640));
    ASSERT_TRUE(support::SetAccessList(At("Velmora.exe"), list));
    ASSERT_FALSE(support::OtherUserCanRead(At("Velmora.exe")));

    EXPECT_EQ(support::RunProgram("-g -rename", refusingAccessLists).output, "");
    EXPECT_EQ(support::ReadFile(At("Velmora.old")), "root's own");
    EXPECT_EQ(support::Permissions(At("Velmora.old")), bits)
        << std::oct << support::Permissions(At("Velmora.old"));
    EXPECT_FALSE(support::OtherUserCanRead(At("Velmora.old")));
  }

  // The back-up made with its list; the update's own file has inherited
  // the folder's default one.
  EXPECT_EQ(Run("-g -rename"), "");
  std::remove(At("Velmora.exe").c_str());
  support::WriteFile(At("Velmora.exe"), "update");
  EXPECT_EQ(support::RunProgram("-g -revert", refusingAccessLists).output, "");
  EXPECT_EQ(support::ReadFile(At("Velmora.exe")), "root's own");
  EXPECT_FALSE(support::OtherUserCanRead(At("Velmora.exe")));
#endif
}

#ifndef _WIN32
long g_refusedCall = 0;
int g_refusedError = 0;
void RefuseTheChosenCall() {
  if (!support::FailCalls({g_refusedCall}, g_refusedError)) {
    _exit(125);
  }
}
#endif

// A list that cannot be read or set fails its copy, which is reported: a
// copy with the bits alone would let the whole group read what only a named
// user could (the mask shows as group bits), or drop the named readers.
TEST_F(Release, ACopyWhoseListCannotBeReadOrSetIsNotMade) {
#ifdef _WIN32
  GTEST_SKIP() << "POSIX access lists";
#else
  LayReleaseFiles(1);
  ASSERT_TRUE(support::SetPermissions(At("Velmora.exe"), 0640));
  if (!support::SetAccessList(At("Velmora.exe"), "-m u:65533:r,g::-,m::r")) {
    GTEST_SKIP() << "no access lists here";
  }
  struct Refusal {
    long call;
    int error;
    size_t reports;  // a list of none can be read from no file
  };
  for (const Refusal& refusal : {Refusal{SYS_fgetxattr, EIO, 5}, Refusal{SYS_fsetxattr, ENOSPC, 1},
                                 Refusal{SYS_fsetxattr, EPERM, 1}}) {
    SCOPED_TRACE(refusal.error);
    for (const char* name : kBackups) {
      std::remove(At(name).c_str());
    }
    g_refusedCall = refusal.call;
    g_refusedError = refusal.error;
    support::RunOptions refusing;
    refusing.inChild = RefuseTheChosenCall;
    const support::Run run = support::RunProgram("-g -rename", refusing);
    const std::vector<std::string> lines = Lines(run.output);
    ASSERT_EQ(lines.size(), refusal.reports) << run.output;
    EXPECT_NE(lines[0].find("Velmora.old"), std::string::npos) << lines[0];
    EXPECT_FALSE(support::Exists(At("Velmora.old")));
    EXPECT_EQ(support::Exists(At("Zorvent.old")), refusal.reports == 1);
  }
#endif
}

// A file system that keeps no access lists (a FUSE one without extended
// attributes) takes the copies with their bits alone, in both directions.
TEST_F(Release, CopiesWhereTheFileSystemKeepsNoAccessLists) {
  const std::string backing = Join(scratch_, "backing");
  const std::string mounted = Join(scratch_, "fuse");
  support::MakeFolder(backing);
  support::MakeFolder(mounted);
  if (!support::MountListingFileSystem(backing, mounted)) {
    GTEST_SKIP() << "FUSE cannot mount here (needs root, /dev/fuse and the tests' file system)";
  }
  install_ = Join(mounted, "Velmora");
  support::MakeFolder(install_);
  support::WriteInstallFolder(install_ + kPathSeparator);
  LayReleaseFiles(1);
  ASSERT_TRUE(support::SetPermissions(At("Velmora.exe"), 0640));
  EXPECT_EQ(Run("-g -rename"), "");
  EXPECT_EQ(support::Permissions(At("Velmora.old")), 0640u)
      << std::oct << support::Permissions(At("Velmora.old"));
  LayReleaseFiles(7);
  EXPECT_EQ(Run("-g -revert"), "");
  const size_t sizes[] = {0, 1, 4096, 4097, 100000};  // as LayReleaseFiles lays them
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(support::ReadFile(At(kReleaseFiles[i])), Content(sizes[i], 1 + i))
        << kReleaseFiles[i];
  }
  support::UnmountVolume(mounted);
}

#ifndef _WIN32
void SetUmask0222() {
  umask(0222);
}
void SetUmask0277() {
  umask(0277);
}
#endif

// Whatever the umask, a copy has its source's bits with the owner's write
// bit: not read-only, so the next back-up replaces it and a restore deletes
// it; and never more.
TEST_F(Release, TheUmaskMakesNoCopyReadOnly) {
#ifdef _WIN32
  GTEST_SKIP() << "no umask for a Windows program";
#else
  for (void (*umaskOf)() : {SetUmask0222, SetUmask0277}) {
    support::RunOptions withUmask;
    withUmask.inChild = umaskOf;
    LayReleaseFiles(1);
    const unsigned modes[] = {0644, 0600, 0444, 0755, 0640};
    for (int i = 0; i < 5; ++i) {
      ASSERT_TRUE(support::SetPermissions(At(kReleaseFiles[i]), modes[i]));
    }
    EXPECT_EQ(support::RunProgram("-g -rename", withUmask).output, "");
    for (int i = 0; i < 5; ++i) {
      EXPECT_EQ(support::Permissions(At(kBackups[i])), modes[i] | 0200u)
          << kBackups[i] << " " << std::oct << support::Permissions(At(kBackups[i]));
    }
    LayReleaseFiles(30);
    for (int i = 0; i < 5; ++i) {
      ASSERT_TRUE(support::SetPermissions(At(kReleaseFiles[i]), modes[i] | 0200));
    }
    EXPECT_EQ(support::RunProgram("-g -rename", withUmask).output, "");
    EXPECT_EQ(support::ReadFile(At("Tandor.old")), Content(100000, 34));
    LayReleaseFiles(50);
    EXPECT_EQ(support::RunProgram("-g -revert", withUmask).output, "");
    EXPECT_EQ(support::ReadFile(At("Tandor.inf")), Content(100000, 34));
    std::vector<std::string> names(std::begin(kReleaseFiles), std::end(kReleaseFiles));
    std::sort(names.begin(), names.end());
    EXPECT_EQ(support::ListTree(install_), names);
  }
#endif
}

// What killed runs leave: temporaries with a run's own token, and the one
// name earlier builds shared. Each goes with the next run, unless a live run
// holds it (then it is that run's) or it cannot be removed (then it is
// reported, and blocks nothing).
TEST_F(Release, LeftTemporariesGoUnlessALiveRunHoldsThem) {
  LayReleaseFiles(1);
  const char* const killed = "Velmora.00001234000000a1.partial";
  const char* const live = "Zorvent.00004321000000b2.partial";
  const char* const earlier = "Quibra.partial";
  const char* const marked = "TandorUp.partial";
  // Names that only look like temporaries: longer, a token too short, not
  // of lowercase hexadecimal digits, no dot before the extension.
  const std::vector<std::string> unrelated = {"Tandor.partial.txt",
                                              "Velmora.0123456789abcdef.partial.bak",
                                              "Velmora.0123456789abcde.partial",
                                              "Velmora.0123456789ABCDEF.partial",
                                              "Velmora.0123456789abcdeg.partial",
                                              "Velmora.0123456789abcdef_partial",
                                              "Velmora.partial2"};
  for (const char* name : {killed, live, earlier, marked}) {
    support::WriteFile(At(name), "cut");
  }
  for (const std::string& name : unrelated) {
    support::WriteFile(At(name.c_str()), "cut");
  }
  support::SetReadOnly(At(marked), true);
  if (!support::HoldAsRunningCopy(At(live))) {
    GTEST_SKIP() << "cannot hold a file as a run does here";
  }
  EXPECT_EQ(Lines(Run("-g -rename")),
            std::vector<std::string>{ReportFor(marked, ERROR_ACCESS_DENIED)});
  support::ReleaseHeldFiles();
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(support::ReadFile(At(kBackups[i])), support::ReadFile(At(kReleaseFiles[i])));
  }
  EXPECT_FALSE(support::Exists(At(killed)));
  EXPECT_FALSE(support::Exists(At(earlier)));
  EXPECT_EQ(support::ReadFile(At(live)), "cut");
  EXPECT_EQ(support::ReadFile(At(marked)), "cut");
  for (const std::string& name : unrelated) {
    EXPECT_EQ(support::ReadFile(At(name.c_str())), "cut") << name;
  }

  // The holder gone and the mark taken off, the next run removes both.
  support::SetReadOnly(At(marked), false);
  EXPECT_EQ(Run("-g -revert"), "");
  std::vector<std::string> names(std::begin(kReleaseFiles), std::end(kReleaseFiles));
  names.insert(names.end(), unrelated.begin(), unrelated.end());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(support::ListTree(install_), names);
}

// Someone who may write in the folder plants, and holds as a live run holds
// its temporaries, every name a token of a process number and a count could
// give the next runs: every row of a back-up and of a restore is made all
// the same, and the planted names stay.
TEST_F(Release, PlantedTemporariesForTheNextProcessNumbersBlockNoRow) {
  const std::string last = std::string(kPathSeparator) == "/"
                               ? support::ReadFile("/proc/sys/kernel/ns_last_pid")
                               : "<missing>";
  if (last == "<missing>" || last.empty()) {
    GTEST_SKIP() << "the next process number cannot be foreseen here";
  }
  LayReleaseFiles(1);
  const char* const bases[] = {"Velmora", "Zorvent", "Quibra", "TandorUp", "Tandor"};
  const unsigned next = static_cast<unsigned>(std::stoul(last)) + 1;
  std::vector<std::string> planted;
  // The next 16 numbers (the test's own helpers may take some), and for
  // each the counts that the rows' 8 tries each use one after the other.
  for (unsigned pid = next; pid < next + 16; ++pid) {
    for (unsigned row = 0; row < 5; ++row) {
      for (unsigned count = row * 8 + 1; count <= row * 8 + 8; ++count) {
        const char* const base = bases[row];
        char token[17];
        std::snprintf(token, sizeof token, "%08x%08x", pid, count);
        planted.push_back(std::string(base) + "." + token + ".partial");
        support::WriteFile(At(planted.back().c_str()), "planted");
        if (!support::HoldAsRunningCopy(At(planted.back().c_str()))) {
          support::ReleaseHeldFiles();
          GTEST_SKIP() << "cannot hold so many files here";
        }
      }
    }
  }
  std::vector<std::string> original;
  for (const char* file : kReleaseFiles) {
    original.push_back(support::ReadFile(At(file)));
  }
  EXPECT_EQ(Run("-g -rename"), "");
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(support::ReadFile(At(kBackups[i])), original[i]) << kBackups[i];
    support::WriteFile(At(kReleaseFiles[i]), "changed");
  }
  EXPECT_EQ(Run("-g -revert"), "");
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(support::ReadFile(At(kReleaseFiles[i])), original[i]) << kReleaseFiles[i];
    EXPECT_FALSE(support::Exists(At(kBackups[i]))) << kBackups[i];
  }
  support::ReleaseHeldFiles();
  for (const std::string& name : planted) {
    EXPECT_EQ(support::ReadFile(At(name.c_str())), "planted") << name;
  }
}

// Whoever holds the install folder's lock, every mode that changes files
// ends at once with one line on the install folder ("in use") and changes
// nothing; once the holder is gone the next run does the work.
struct Holder {
  const char* name;
  std::function<std::string(const std::string& folder)> hold;  // "" when held, else why not
};

const Holder kHolders[] = {
    {"ALiveRun",
     [](const std::string& folder) {
       return support::HoldAsRunningCopy(folder) ? "" : "the lock is no open folder here";
     }},
    {"AnotherProcessOpenToAll",
     [](const std::string& folder) {
       // POSIX: a user who may only read the folder; Windows: the mutex
       // made and owned by another process, as a live run holds it.
       return support::HoldInstallLockAsAnother(folder, false)
                  ? ""
                  : "needs root to hold a lock as another user";
     }},
    {"ASquatterShuttingOthersOut",
     [](const std::string& folder) {
       if (std::string(kPathSeparator) == "/") {
         return "a flock has no access list of its own";
       }
       return support::HoldInstallLockAsAnother(folder, true) ? "" : "cannot make the mutex here";
     }},
};

class HeldLock : public Release, public ::testing::WithParamInterface<Holder> {
 protected:
  // Every entry of the scratch folder with the content of each file.
  std::vector<std::string> Snapshot() {
    std::vector<std::string> entries;
    for (const std::string& entry : support::ListTree(scratch_)) {
      const bool folder = entry.size() > 0 && entry.back() == kPathSeparator[0];
      entries.push_back(folder ? entry : entry + "=" + support::ReadFile(Join(scratch_, entry)));
    }
    return entries;
  }
};

void PrintTo(const Holder& holder, std::ostream* out) {
  *out << holder.name;
}

TEST_P(HeldLock, EveryModeSaysSoAndChangesNothing) {
  LayReleaseFiles(1);
  support::WriteFile(At("Velmora.old"), "saved");
  support::WriteFile(At("Velmora.cfg"), "settings");
  support::MakeFolder(At("data"));
  const std::vector<std::string> before = Snapshot();
  const std::string skip = GetParam().hold(install_);
  if (!skip.empty()) {
    GTEST_SKIP() << skip;
  }
  const std::vector<std::string> held = {
      support::DirectoryReport(install_ + kPathSeparator, kSharingViolation)};
  support::RunOptions bounded;
  bounded.killAfterMicroseconds = 20000000;
  support::RunOptions limited;
  limited.limitDescriptors = true;
  limited.descriptorLimit = 4;
  for (const char* mode : {"-g -rename", "-g -revert", "-g -save -mod -proto -root"}) {
    // Bounded: a run that waited for the holder would be killed.
    const support::Run run = support::RunProgram(mode, bounded);
    EXPECT_EQ(run.exitCode, 0) << mode;
    EXPECT_EQ(Lines(run.output), held) << mode;
    EXPECT_EQ(Snapshot(), before) << mode;
    // Under the smallest descriptor limit the lock costs no descriptor, so
    // it is still found held.
    if (std::string(kPathSeparator) == "/") {
      const support::Run underLimit = support::RunProgram(mode, limited);
      EXPECT_EQ(Lines(underLimit.output), held) << mode << " under a limit of 4";
      EXPECT_EQ(Snapshot(), before) << mode << " under a limit of 4";
    }
  }
  support::ReleaseHeldFiles();
  EXPECT_EQ(Run("-g -rename"), "");
  EXPECT_EQ(support::ReadFile(At("Tandor.old")), Content(100000, 5));
}

INSTANTIATE_TEST_SUITE_P(Table, HeldLock, ::testing::ValuesIn(kHolders),
                         [](const ::testing::TestParamInfo<Holder>& info) {
                           return std::string(info.param.name);
                         });

// A holder that ended without releasing the lock (Windows: an abandoned
// mutex) holds nothing: the run takes it and does the work.
TEST_F(Release, AnAbandonedLockIsTaken) {
  LayReleaseFiles(1);
  if (!support::AbandonInstallLock(install_)) {
    GTEST_SKIP() << "no mutex to abandon here";
  }
  EXPECT_EQ(Run("-g -rename"), "");
  support::ReleaseHeldFiles();
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(support::ReadFile(At(kBackups[i])), support::ReadFile(At(kReleaseFiles[i])));
  }
}

// Where files are held open (Windows): a release file that the game or a
// scanner holds sharing deletion is replaced all the same; one held without
// sharing cannot be read for a back-up, and says so, keeping the earlier
// back-up; one run later, no longer held, it is backed up.
TEST_F(Release, HeldReleaseFilesAreReplacedWhereTheySharedDeletionAndReportedWhereNot) {
  support::WriteFile(At("Velmora.old"), "velmora saved");
  support::WriteFile(At("Velmora.exe"), "running");
  if (!support::HoldOpenSharingDelete(At("Velmora.exe"))) {
    GTEST_SKIP() << "files are not held open here";
  }
  const std::vector<std::string> restored = Lines(Run("-g -revert"));
  support::ReleaseHeldFiles();
  // Windows 10 1709 and later replace it (a POSIX rename); Wine and earlier
  // systems keep the back-up and report it.
  if (support::Exists(At("Velmora.old"))) {
    ASSERT_FALSE(restored.empty());
    EXPECT_EQ(restored[0], ReportFor("Velmora.old", ERROR_ACCESS_DENIED));
    EXPECT_EQ(support::ReadFile(At("Velmora.exe")), "running");
  } else {
    EXPECT_EQ(support::ReadFile(At("Velmora.exe")), "velmora saved");
  }

  support::WriteFile(At("Zorvent.exe"), "zorvent current");
  support::WriteFile(At("Zorvent.old"), "zorvent earlier");
  ASSERT_TRUE(support::HoldOpenExclusively(At("Zorvent.exe")));
  const std::vector<std::string> backedUp = Lines(Run("-g -rename"));
  support::ReleaseHeldFiles();
  EXPECT_EQ(backedUp, std::vector<std::string>{ReportFor("Zorvent.old", kSharingViolation)});
  EXPECT_EQ(support::ReadFile(At("Zorvent.old")), "zorvent earlier");
  EXPECT_EQ(Run("-g -rename"), "");
  EXPECT_EQ(support::ReadFile(At("Zorvent.old")), "zorvent current");
}
