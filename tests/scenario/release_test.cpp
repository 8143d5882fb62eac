// Back-up ("-rename") and restore ("-revert") of the five release files,
// through the real program.
#include <gtest/gtest.h>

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
  EXPECT_EQ(support::ReadFile(Join(folder, "Zorvent.old")), "small");
  EXPECT_EQ(support::ReadFile(Join(folder, "Velmora.exe")), Content(120 * 1024, 3));
  support::UnmountVolume(volume);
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
