// The tree purge on real trees in a scratch folder, in-process, with its
// standard output captured.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "files/files.h"
#include "platform/platform.h"
#include "run/run.h"
#include "support/lines.h"
#include "support/support.h"

namespace {

using support::Join;

using support::DirectoryReport;
using support::FileReport;
using support::Lines;
using support::Native;

class Purge : public ::testing::Test {
 protected:
  void SetUp() override {
    scratch_ = support::ScratchFolder();
    install_ = Join(scratch_, "install");
    support::MakeFolder(install_);
    support::WriteFile(Join(scratch_, "sentinel.txt"), "keep me");
  }
  void TearDown() override {
    EXPECT_EQ(support::ReadFile(Join(scratch_, "sentinel.txt")), "keep me");
  }

  void Lay(const std::vector<std::string>& entries) { support::LayOut(install_, entries); }
  std::string At(const std::string& relative) const { return Join(install_, Native(relative)); }
  std::vector<std::string> Left() const { return support::ListTree(install_); }
  // Opens `base` + `rel` as a run opens its install folder, and purges it.
  std::string PurgeAll(const std::string& base, const std::string& rel) {
    const std::optional<InstallFolder> folder = OpenInstallFolder(support::NativePath(base + rel));
    if (!folder) {
      ADD_FAILURE() << "no folder: " << base + rel;
      return "";
    }
    return support::CaptureStdout([&] { PurgeTree(folder->self.Get(), base + rel); });
  }

  std::string scratch_;
  std::string install_;
};

TEST_F(Purge, AMissingOrEmptyFolderGivesNothing) {
  {
    const std::optional<InstallFolder> missing =
        OpenInstallFolder(support::NativePath(install_ + Native("/missing")));
    ASSERT_TRUE(missing);
    EXPECT_FALSE(missing->self.IsOpen());
    EXPECT_EQ(support::CaptureStdout([&] { PurgeTree(missing->self.Get(), "missing"); }), "");
  }
  EXPECT_EQ(PurgeAll(install_, ""), "");
  EXPECT_TRUE(support::Exists(install_));
}

TEST_F(Purge, EmptiesTheTreeButNeverRemovesItsOwnFolder) {
  Lay({"a/", "a/b/", "a/b/deep.txt", "a/top.txt", "root.txt", ".hidden", "noext"});
  const std::vector<std::string> lines = Lines(PurgeAll(install_, ""));
  EXPECT_TRUE(Left().empty());
  EXPECT_TRUE(support::Exists(install_));
  std::vector<std::string> expected = {"Deleting File: .hidden", "Deleting File: deep.txt",
                                       "Deleting File: noext", "Deleting File: root.txt",
                                       "Deleting File: top.txt"};
  std::vector<std::string> sorted = lines;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(sorted, expected);
}

TEST_F(Purge, ProtectedFoldersSurviveInAnyCaseAtAnyDepthButProtectedFilesGo) {
  Lay({"a/", "a/VelMora/", "a/VelMora/keep.txt", "a/b/", "a/b/c/", "a/b/c/VELMORA/",
       "a/b/c/VELMORA/inner/", "a/b/c/VELMORA/inner/keep2.txt", "a/b/c/gone.txt", "files/",
       "files/velmora", "files/velmora.txt", "velmorax/", "velmorax/gone.txt"});
  const std::vector<std::string> lines = Lines(PurgeAll(install_, ""));
  EXPECT_EQ(Left(),
            Native(std::vector<std::string>{"a/", "a/VelMora/", "a/VelMora/keep.txt", "a/b/",
                                            "a/b/c/", "a/b/c/VELMORA/", "a/b/c/VELMORA/inner/",
                                            "a/b/c/VELMORA/inner/keep2.txt"}));
  std::vector<std::string> reports;
  for (const std::string& line : lines) {
    if (!support::IsProgressLine(line))
      reports.push_back(line);
  }
  // Bottom up: the innermost folder's report comes first.
  EXPECT_EQ(reports, (std::vector<std::string>{DirectoryReport(At("a/b/c"), 145),
                                               DirectoryReport(At("a/b"), 145),
                                               DirectoryReport(At("a"), 145)}));
}

TEST_F(Purge, AReadOnlyFileIsAnnouncedReportedAndBlocksItsFolders) {
  Lay({"x/", "x/y/", "x/y/locked.txt"});
  support::SetReadOnly(At("x/y/locked.txt"), true);
  const std::vector<std::string> lines = Lines(PurgeAll(install_, ""));
  EXPECT_EQ(lines, (std::vector<std::string>{"Deleting File: locked.txt",
                                             FileReport(At("x/y/locked.txt"), ERROR_ACCESS_DENIED),
                                             DirectoryReport(At("x/y"), ERROR_DIR_NOT_EMPTY),
                                             DirectoryReport(At("x"), ERROR_DIR_NOT_EMPTY)}));
  support::SetReadOnly(At("x/y/locked.txt"), false);
}

TEST_F(Purge, AnEmptyRelAfterASeparatorDoublesItEverywhere) {
  Lay({"sub/", "sub/locked2", "locked"});
  support::SetReadOnly(At("locked"), true);
  support::SetReadOnly(At("sub/locked2"), true);
  const std::string base = install_ + kPathSeparator;
  const std::string doubled = base + kPathSeparator;
  std::vector<std::string> lines = Lines(PurgeAll(base, ""));
  std::sort(lines.begin(), lines.end());
  std::vector<std::string> expected = {
      DirectoryReport(doubled + "sub", ERROR_DIR_NOT_EMPTY),
      FileReport(doubled + "locked", ERROR_ACCESS_DENIED),
      FileReport(doubled + "sub" + kPathSeparator + "locked2", ERROR_ACCESS_DENIED),
      "Deleting File: locked",
      "Deleting File: locked2",
  };
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(lines, expected);
  support::SetReadOnly(At("locked"), false);
  support::SetReadOnly(At("sub/locked2"), false);
}

TEST_F(Purge, ANameWithPercentSignsIsShownAsItIs) {
  Lay({"100%s%n%d.txt"});
  EXPECT_EQ(PurgeAll(install_, ""), "Deleting File: 100%s%n%d.txt\n");
}

TEST_F(Purge, AFolderLinkIsRemovedAndItsTargetLeftAlone) {
  const std::string outside = Join(scratch_, "outside");
  support::MakeFolder(outside);
  support::WriteFile(Join(outside, "precious.txt"), "precious");
  if (!support::MakeFolderLink(At("link"), outside)) {
    GTEST_SKIP() << "this platform cannot make a folder link here";
  }
  ASSERT_TRUE(support::MakeFolderLink(At("velmora"), outside));
  const std::string output = PurgeAll(install_, "");
  if (!support::ListsLinksAsFolders()) {
    // A POSIX link is told by itself alone, never by what it points to: it
    // goes as a file does, the protected name being a folder's.
    std::vector<std::string> lines = Lines(output);
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(lines, (std::vector<std::string>{"Deleting File: link", "Deleting File: velmora"}));
    EXPECT_TRUE(Left().empty());
  } else if (support::RemovesFolderLinks()) {
    EXPECT_EQ(output, "");
    EXPECT_EQ(Left(), Native(std::vector<std::string>{"velmora/"}));  // the protected name holds
  } else {
    // Wine opens a Unix link's target even when asked for the link itself:
    // the removal refuses what it cannot tell from the target.
    EXPECT_EQ(output, DirectoryReport(At("link"), ERROR_CANT_RESOLVE_FILENAME) + "\n");
    EXPECT_EQ(Left(), Native(std::vector<std::string>{"link/", "velmora/"}));
  }
  EXPECT_EQ(support::ListTree(outside), std::vector<std::string>{"precious.txt"});
  EXPECT_EQ(support::ReadFile(Join(outside, "precious.txt")), "precious");
}

std::string g_swapTarget;  // the step folder the hook swaps, by its path
std::string g_swapLinkText;

// Swaps the folder about to be opened for a link that leads out of the tree
// by a relative text, between the run finding it and opening it.
void SwapStepForLink(const std::string& path) {
  if (path != g_swapTarget) {
    return;
  }
  g_swapTarget.clear();  // once
  if (std::rename(path.c_str(), (path + ".moved").c_str()) != 0 ||
      !support::MakeRawLink(path, g_swapLinkText)) {
    std::fprintf(stderr, "cannot swap %s for a link\n", path.c_str());
    std::abort();  // standard output is captured: the failure must show
  }
}

// A step's folder, or a folder above it, swapped for a link at the moment of
// use: the run never reaches the folder the link points to.
TEST_F(Purge, AStepFolderSwappedForALinkIsNotEntered) {
  const std::string outside = Join(scratch_, "outside");
  struct {
    const char* swapped;
    const char* linkText;
  } cases[] = {{"data/players", "../../../outside"}, {"data", "../../outside"}};
  int round = 0;
  for (const auto& c : cases) {
    const std::string install = Join(install_, std::to_string(++round));
    support::MakeFolder(outside);
    support::WriteFile(Join(outside, "precious.txt"), "precious");
    support::MakeFolder(Join(outside, "players"));
    support::WriteFile(Join(Join(outside, "players"), "deep.txt"), "deep");
    support::LayOut(install, {"data/", "data/players/", "data/players/save.dat", "data/other.txt"});
    std::optional<InstallFolder> folder =
        OpenInstallFolder(support::NativePath(install + kPathSeparator));
    ASSERT_TRUE(folder);
    g_swapTarget = install + kPathSeparator + Native(c.swapped);
    g_swapLinkText = Native(c.linkText);
    SetBeforeOpenHookForTesting(SwapStepForLink);
    const std::string output = support::CaptureStdout([&] { RunCleanup(*folder, "-save"); });
    SetBeforeOpenHookForTesting(nullptr);
    folder.reset();
    EXPECT_EQ(support::ReadFile(Join(outside, "precious.txt")), "precious") << c.swapped;
    EXPECT_EQ(support::ReadFile(Join(Join(outside, "players"), "deep.txt")), "deep") << c.swapped;
    EXPECT_EQ(output.find("deep.txt"), std::string::npos) << output;
  }
}

}  // namespace
