// The tree purge on real trees in a scratch folder, in-process, with its
// standard output captured.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "files/files.h"
#include "files/install_folder.h"
#include "platform/platform.h"
#include "run/run.h"
#include "support/lines.h"
#include "support/support.h"

#ifndef _WIN32
#include <dirent.h>
#include <sys/stat.h>
#endif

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

#ifndef _WIN32
// Files go a window at a time, each window in the order of its inode
// numbers, whatever order the folder lists in: each file announced once,
// just before it goes, a read-only one among them reported by its own path,
// and a subfolder listed among them still emptied and removed. `window` 0
// keeps the program's own.
void ExpectWindowsInInodeOrder(const std::string& install, int window, int files) {
  SetFileWindowForTesting(static_cast<std::size_t>(window));
  struct Restore {
    ~Restore() { SetFileWindowForTesting(0); }
  } restore;
  const auto at = [&](const std::string& relative) { return Join(install, Native(relative)); };
  support::MakeFolder(at("wide"));
  std::map<std::string, ino_t> inodes;
  for (int i = 0; i < files; ++i) {
    support::WriteFile(at("wide/f" + std::to_string(i)), "");
  }
  // Renamed in a scrambled order, the names list in an order of their own
  // (tmpfs lists in the order names were made, ext4 by a hash).
  for (int i = 0; i < files; ++i) {
    const int j = (i * 7919) % files;
    const std::string from = at("wide/f" + std::to_string(j));
    const std::string to = at("wide/g" + std::to_string(j));
    ASSERT_EQ(std::rename(from.c_str(), to.c_str()), 0);
    struct stat status;
    ASSERT_EQ(stat(to.c_str(), &status), 0);
    inodes["g" + std::to_string(j)] = status.st_ino;
  }
  support::LayOut(install, {"wide/sub/", "wide/sub/inner.txt", "wide/locked.txt"});
  support::SetReadOnly(at("wide/locked.txt"), true);
  struct stat status;
  ASSERT_EQ(stat(at("wide/locked.txt").c_str(), &status), 0);
  inodes["locked.txt"] = status.st_ino;
  // The order they list in, for the check that the purge's is another.
  std::vector<ino_t> listed;
  DIR* dir = opendir(at("wide").c_str());
  ASSERT_NE(dir, nullptr);
  while (const dirent* entry = readdir(dir)) {
    if (inodes.count(entry->d_name) != 0)
      listed.push_back(inodes[entry->d_name]);
  }
  closedir(dir);
  const auto descents = [](const std::vector<ino_t>& order) {
    int count = 0;
    for (size_t i = 1; i < order.size(); ++i)
      count += order[i] < order[i - 1] ? 1 : 0;
    return count;
  };
  if (descents(listed) < 100)
    GTEST_SKIP() << "this file system lists in inode order already";

  std::string output;
  {
    const std::optional<InstallFolder> folder = OpenInstallFolder(support::NativePath(install));
    ASSERT_TRUE(folder);
    output = support::CaptureStdout([&] { PurgeTree(folder->self.Get(), install); });
  }
  const std::vector<std::string> lines = Lines(output);
  std::vector<ino_t> deleted;
  std::map<std::string, int> announced;
  for (const std::string& line : lines) {
    const std::string prefix = "Deleting File: ";
    if (line.rfind(prefix, 0) != 0)
      continue;
    const std::string name = line.substr(prefix.size());
    ++announced[name];
    if (inodes.count(name) != 0)
      deleted.push_back(inodes[name]);
  }
  EXPECT_EQ(announced.size(), static_cast<size_t>(files + 2));  // and inner.txt
  for (const auto& [name, times] : announced)
    EXPECT_EQ(times, 1) << name;
  ASSERT_EQ(deleted.size(), static_cast<size_t>(files + 1));
  // Each window ascending: a descent at most where one window follows
  // another, and where the subfolder cut one short.
  const int windows = window == 0 ? 1 : (files + 1 + window - 1) / window;
  EXPECT_LE(descents(deleted), windows + 1) << "the listing's own order had " << descents(listed);
  EXPECT_NE(
      std::find(lines.begin(), lines.end(), FileReport(at("wide/locked.txt"), ERROR_ACCESS_DENIED)),
      lines.end());
  EXPECT_EQ(support::ListTree(install), (std::vector<std::string>{"wide/", "wide/locked.txt"}));
  support::SetReadOnly(at("wide/locked.txt"), false);
}

TEST_F(Purge, AFolderWiderThanAWindowGoesAWindowAtATimeInInodeOrder) {
  ExpectWindowsInInodeOrder(install_, 4096, 2 * 4096 + 300);
}

// One that fits in a window is sorted whole: a folder of some thousand files
// on ext4 gains most from it.
TEST_F(Purge, AFolderNarrowerThanAWindowGoesInInodeOrderToo) {
  ExpectWindowsInInodeOrder(install_, 0, 3000);
}
#endif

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

// What the hook does when the run is about to open the folder `at`: the
// folders moved, in order, then a link made.
struct Swap {
  std::string at;
  std::vector<std::pair<std::string, std::string>> moves;
  std::string link;
  std::string linkText;
};
Swap g_swap;

void SwapAtTheMoment(const std::string& path) {
  if (path != g_swap.at) {
    return;
  }
  g_swap.at.clear();  // once
  for (const auto& move : g_swap.moves) {
    if (std::rename(move.first.c_str(), move.second.c_str()) != 0) {
      std::fprintf(stderr, "cannot move %s\n", move.first.c_str());
      std::abort();  // standard output is captured: the failure must show
    }
  }
  if (!g_swap.link.empty() && !support::MakeRawLink(g_swap.link, g_swap.linkText)) {
    std::fprintf(stderr, "cannot make the link %s\n", g_swap.link.c_str());
    std::abort();
  }
}

enum class Mode {
  kAsItIs,          // in this process
  kOpenat2Refused,  // POSIX: in a child whose openat2 a seccomp filter refuses
  kFewDescriptors,  // POSIX: in a child left a few descriptors: folders are parked
  kFewAndRefused,   // both
};

void FewDescriptors() {
  support::LeaveSpareDescriptors(8);
}
void FewDescriptorsAndOpenat2Refused() {
  support::LeaveSpareDescriptors(8);
  support::RefuseOpenat2();
}

// A folder swapped, between the run finding it and opening it, for a link
// out of the tree or for a real folder from outside; or, while the folders
// above are parked, a folder on the branch moved out of the tree, so that
// the way back up through ".." leads outside. The run never works in what
// was outside: the open refuses a link (openat2, or O_NOFOLLOW where openat2
// is refused), the listed identity refuses another folder (on POSIX taken
// from stat as the entry is handed out, never from the listing's own
// number), and a parked folder is reopened only when it is the very one it
// was.
TEST_F(Purge, AFolderSwappedAtTheMomentOfUseIsNotWorkedIn) {
  const bool posix = std::string(kPathSeparator) == "/";
  struct Case {
    const char* name;
    const char* swapped;   // relative to the install folder
    const char* linkText;  // a link out, or null for a move
    bool parking;
    const char* tail;
    bool files = false;         // two listed files replaced instead, one listed after the folder
    bool wholeInstall = false;  // the install folder itself moved away, not the branch
  } cases[] = {
      {"step folder for a link", "data/players", "../../../outside", false, "-save"},
      {"step's parent for a link", "data", "../../outside", false, "-save"},
      // "-proto" alone: no later step purges what was moved into the tree.
      {"listed folder for a link", "data/proto/sub", "../../../../outside", false, "-proto"},
      {"listed folder for a real one", "data/proto/sub", nullptr, false, "-proto"},
      {"listed files for others", "data/proto/sub", nullptr, false, "-proto", true},
      {"branch moved away while parked", "data/players/p/c", nullptr, true, "-save"},
      // Its parent, parked, is lost when reopened through "..": the install
      // folder's removal finds no folder to remove it from.
      {"install folder moved away while its parent is parked", "data/players/p/c", nullptr, true,
       "-root", false, true},
  };
  const std::string chainTop = "data/players/p/c";
  const int chain = 20;
  int round = 0;
  for (const Mode mode :
       {Mode::kAsItIs, Mode::kOpenat2Refused, Mode::kFewDescriptors, Mode::kFewAndRefused}) {
    if (!posix && mode != Mode::kAsItIs) {
      continue;  // openat2 and descriptor limits are the POSIX layer's
    }
    for (const Case& c : cases) {
      const bool few = mode == Mode::kFewDescriptors || mode == Mode::kFewAndRefused;
      if (c.parking != few) {
        continue;  // nothing is parked with descriptors to spare
      }
      const std::string what = std::string(c.name) + ", mode " + std::to_string(int(mode));
      const std::string base = Join(install_, std::to_string(++round));
      const std::string install = Join(base, "install");
      const std::string outside = Join(base, "outside");
      const std::string victim = Join(base, "victim");
      const std::string away = Join(base, "away");
      for (const std::string& folder : {install, outside, victim, away}) {
        support::MakeFolder(folder);
      }
      support::LayOut(outside,
                      {"precious.txt", "players/", "players/deep.txt", "sub/", "sub/deep.txt"});
      support::LayOut(victim, {"keep.txt", "inner/", "inner/keep.txt"});
      support::LayOut(install, {"data/", "data/players/", "data/players/save.dat", "data/proto/",
                                "data/proto/f1.txt", "data/proto/sub/", "data/proto/sub/a.txt",
                                "data/proto/f2.txt", "data/other.txt"});
      support::LayOut(base, {"v1.txt", "v2.txt"});
      // The parked folder "p" holds empty folders listed before and after
      // the branch "c"; the folder "away" that "c" is moved to holds the
      // same names. Reopened through "..", "away" would pass for "p".
      std::vector<std::string> empties;
      for (int i = 0; i < 10; ++i) {
        empties.push_back("e" + std::to_string(i) + "/");
      }
      std::vector<std::string> p = empties;
      p.insert(p.begin() + 5, "c/");
      support::LayOut(Join(install, Native("data/players/p")), p);
      support::LayOut(away, empties);
      ASSERT_TRUE(support::MakeDeepChain(Join(install, Native(chainTop)), "d", chain));

      g_swap = Swap();
      // The install folder's own purge names its entries after the stored
      // text's closing separator and one of its own.
      g_swap.at =
          install + kPathSeparator + (c.wholeInstall ? kPathSeparator : "") + Native(c.swapped);
      if (c.parking) {
        for (int level = 0; level < chain - 5; ++level)
          g_swap.at += std::string(kPathSeparator) + "d";
        g_swap.moves.push_back(c.wholeInstall ? std::make_pair(install, Join(away, "install.moved"))
                                              : std::make_pair(Join(install, Native(chainTop)),
                                                               Join(away, "c.moved")));
      } else if (c.files) {
        for (const char* file : {"1", "2"}) {
          g_swap.moves.push_back(
              {Join(base, std::string("v") + file + ".txt"),
               Join(install, Native(std::string("data/proto/f") + file + ".txt"))});
        }
      } else {
        const std::string at = Join(install, Native(c.swapped));
        g_swap.moves.push_back({at, at + ".moved"});
        if (c.linkText != nullptr) {
          g_swap.link = at;
          g_swap.linkText = Native(c.linkText);
        } else {
          g_swap.moves.push_back({victim, at});
        }
      }
      const auto work = [&] {
        std::optional<InstallFolder> folder =
            OpenInstallFolder(support::NativePath(install + kPathSeparator));
        if (!folder) {
          std::abort();
        }
        SetBeforeOpenHookForTesting(SwapAtTheMoment);
        RunCleanup(*folder, c.tail);
        SetBeforeOpenHookForTesting(nullptr);
        folder.reset();
      };
      std::string output;
      if (mode == Mode::kAsItIs) {
        output = support::CaptureStdout(work);
      } else {
        const int status =
            support::RunInChild(work,
                                mode == Mode::kOpenat2Refused   ? support::RefuseOpenat2
                                : mode == Mode::kFewDescriptors ? FewDescriptors
                                                                : FewDescriptorsAndOpenat2Refused,
                                &output);
        if (status == 125) {
          GTEST_SKIP() << "cannot install a seccomp filter here";
        }
        ASSERT_EQ(status, 0) << what;
      }
      EXPECT_TRUE(g_swap.at.empty() || mode != Mode::kAsItIs) << "no swap made: " << what;
      EXPECT_EQ(support::ListTree(outside),
                (Native(std::vector<std::string>{"players/", "players/deep.txt", "precious.txt",
                                                 "sub/", "sub/deep.txt"})))
          << what;
      if (c.files && posix) {
        // On POSIX a deletion removes the listed name in its folder, whatever
        // file stands there by then: unlinkat reaches nothing else, and the
        // listing's inode numbers are not the files' on every file system. So
        // the file moved over the name listed after the folder goes, and the
        // one moved over a name already handled stays as it was moved.
        int kept = 0;
        for (const char* file : {"1", "2"}) {
          const std::string at = Join(install, Native(std::string("data/proto/f") + file + ".txt"));
          if (support::Exists(at)) {
            EXPECT_EQ(support::ReadFile(at), std::string("content of v") + file + ".txt") << what;
            ++kept;
          }
        }
        EXPECT_EQ(kept, 1) << what;
      } else if (c.files) {
        // Moved over a listed name: not the file listed, so not deleted.
        for (const char* file : {"1", "2"}) {
          EXPECT_EQ(
              support::ReadFile(Join(install, Native(std::string("data/proto/f") + file + ".txt"))),
              std::string("content of v") + file + ".txt")
              << what;
        }
      } else if (c.linkText == nullptr && !c.parking) {
        // Moved in at the last moment: not the folder listed, so not entered.
        EXPECT_EQ(support::ListTree(Join(install, Native(c.swapped))),
                  (Native(std::vector<std::string>{"inner/", "inner/keep.txt", "keep.txt"})))
            << what;
      }
      if (c.parking) {
        const std::string moved = c.wholeInstall ? "install.moved" : "c.moved";
        ASSERT_TRUE(support::Exists(Join(away, moved))) << "no swap made: " << what;
        std::vector<std::string> left = support::ListTree(away);
        left.erase(std::remove_if(left.begin(), left.end(),
                                  [&](const std::string& e) { return e.rfind(moved, 0) == 0; }),
                   left.end());
        EXPECT_EQ(left, Native(empties)) << what;
      }
      if (c.wholeInstall) {
        // The folders it held were its own, moved with it: all emptied.
        EXPECT_EQ(support::ListTree(Join(away, "install.moved")), std::vector<std::string>{})
            << what;
        std::vector<std::string> reports = Lines(output);
        reports.erase(std::remove_if(reports.begin(), reports.end(), support::IsProgressLine),
                      reports.end());
        EXPECT_EQ(reports,
                  (std::vector<std::string>{
                      support::FixedFileReport(Join(install, "Velmora.cfg"), ERROR_FILE_NOT_FOUND),
                      support::FixedFileReport(Join(install, "debug.txt"), ERROR_FILE_NOT_FOUND),
                      DirectoryReport(install + kPathSeparator, ERROR_PATH_NOT_FOUND)}))
            << what;
      }
    }
  }
}

// Two sibling folders: as the purge opens the first, the second is moved
// away, so that the listing, which types and numbers each entry as it hands
// it out, finds it gone; as the purge opens the second name, a folder from
// outside is moved in at it. A folder gone as it was listed is no folder
// the purge may enter, whatever stands at its name later.
struct Vanish {
  std::string first;  // the folder whose open moves the other away
  std::string away;
  std::string outside;
  int opened = 0;
};
Vanish g_vanish;

void VanishAtTheMoment(const std::string& path) {
  const std::string name = path.substr(path.find_last_of(kPathSeparator) + 1);
  if (name != "a" && name != "b") {
    return;
  }
  const std::string folder = path.substr(0, path.size() - 1);
  const std::string other = folder + (name == "a" ? "b" : "a");
  if (++g_vanish.opened == 1) {
    if (std::rename(other.c_str(), g_vanish.away.c_str()) != 0) {
      std::abort();
    }
  } else if (g_vanish.opened == 2 && std::rename(g_vanish.outside.c_str(), path.c_str()) != 0) {
    std::abort();
  }
}

TEST_F(Purge, AFolderGoneAsItIsListedIsNotEnteredWhateverComesInItsPlace) {
  Lay({"a/", "a/x.txt", "b/", "b/y.txt"});
  g_vanish = Vanish();
  g_vanish.away = Join(scratch_, "away");
  g_vanish.outside = Join(scratch_, "outside");
  support::MakeFolder(g_vanish.outside);
  support::LayOut(g_vanish.outside, {"precious.txt"});
  SetBeforeOpenHookForTesting(VanishAtTheMoment);
  PurgeAll(install_, "");
  SetBeforeOpenHookForTesting(nullptr);
  EXPECT_EQ(g_vanish.opened, 2);
  const std::string moved = support::Exists(At("a/precious.txt")) ? At("a") : At("b");
  EXPECT_EQ(support::ReadFile(Join(moved, "precious.txt")), "content of precious.txt");
}

}  // namespace
