// Back-up ("-rename") and restore ("-revert") of the five release files,
// through the real program.
#include <gtest/gtest.h>

#include <functional>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "support/lines.h"
#include "support/support.h"

namespace {

using support::Join;
using support::Lines;

const char* const kReleaseFiles[] = {"Velmora.exe", "Zorvent.exe", "Quibra.txt", "TandorUp.cfg",
                                     "Tandor.inf"};
const char* const kBackups[] = {"Velmora.old", "Zorvent.old", "Quibra.old", "TandorUp.old",
                                "Tandor.old"};

// Bytes of every value, so that a text-mode copy or a lost block shows.
std::string Content(size_t size, unsigned seed) {
  std::string content(size, '\0');
  for (size_t i = 0; i < size; ++i) {
    content[i] = static_cast<char>((i * 131 + seed * 7 + (i >> 8)) & 0xFF);
  }
  return content;
}

class Release : public ::testing::Test {
 protected:
  void SetUp() override {
    scratch_ = support::ScratchFolder();
    install_ = Join(scratch_, "Velmora");
    support::MakeFolder(install_);
    support::WriteFile(Join(scratch_, "sentinel.txt"), "keep me");
    support::ClearRegistry();
    support::WriteInstallFolder(install_ + kPathSeparator);
  }
  void TearDown() override {
    EXPECT_EQ(support::ReadFile(Join(scratch_, "sentinel.txt")), "keep me");
  }

  std::string At(const char* name) const { return Join(install_, name); }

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

  std::string scratch_;
  std::string install_;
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
  std::vector<std::string> expected = {ReportFor("Quibra.old", ERROR_FILE_NOT_FOUND),
                                       ReportFor("Tandor.old", ERROR_FILE_NOT_FOUND)};
  EXPECT_EQ(lines, expected);
  EXPECT_EQ(support::ReadFile(At("TandorUp.old")), held ? "tandorup saved" : "<missing>");
  EXPECT_EQ(support::ReadFile(At("TandorUp.cfg")), held ? "in use" : "tandorup saved");
  EXPECT_EQ(support::ReadFile(At("Zorvent.old")), "the only copy");
  EXPECT_EQ(support::ReadFile(At("Velmora.exe")), "velmora saved");
  EXPECT_FALSE(support::Exists(At("Velmora.old")));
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
  EXPECT_EQ(run.output, "");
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
      const support::Run run = support::RunProgramFor(arguments, at);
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

// Windows' ERROR_SHARING_VIOLATION: a file held open without read sharing.
constexpr DWORD kSharingViolation = 32;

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
    run = support::RunProgramAsOtherUser("-g -revert");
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
  EXPECT_EQ(Run("-g -revert"), "");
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
  support::Run run = support::RunProgramWithFileSizeLimit("-g -rename", 65536);
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.output, "");
  EXPECT_EQ(support::ReadFile(At("Velmora.old")), "earlier");
  EXPECT_EQ(support::ReadFile(At("Zorvent.old")), "small");

  support::WriteFile(At("Velmora.exe"), "updated");
  support::WriteFile(At("Velmora.old"), Content(200000, 1));
  run = support::RunProgramWithFileSizeLimit("-g -revert", 65536);
  EXPECT_EQ(run.exitCode, 0);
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
            (std::vector<std::string>{ReportFor("Quibra.old", ERROR_FILE_NOT_FOUND),
                                      ReportFor("TandorUp.old", ERROR_FILE_NOT_FOUND),
                                      ReportFor("Tandor.old", ERROR_FILE_NOT_FOUND)}));
  EXPECT_EQ(support::ReadFile(At("Velmora.exe")), "marked read-only");
  EXPECT_EQ(support::ReadFile(At("Velmora.old")), "saved");
  EXPECT_EQ(support::ReadFile(At("Zorvent.exe")), "zorvent saved");
  EXPECT_FALSE(support::Exists(At("Velmora.partial")));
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
  EXPECT_EQ(run.output, "");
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
  const support::Run run = support::RunProgramWithFileSizeLimit("-g -rename", 100000);
  EXPECT_EQ(run.exitCode, 0);
  const std::string backup = support::ReadFile(At("Velmora.old"));
  EXPECT_TRUE(backup == earlier || backup == update) << backup.size() << " bytes kept";
  EXPECT_EQ(support::ReadFile(At("Velmora.exe")), update);
}

}  // namespace
