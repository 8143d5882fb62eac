// Faults of the file systems a tree lies on and of the other users who may
// change it, and hostile command lines: whatever the tree, the program exits
// 0, deletes nothing outside the install folder, and reports what it could
// not remove. Every case lays out an installation with the sentinel tree of
// support::Installation beside it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "report/report.h"
#include "scenario/fault_rows.h"
#include "support/lines.h"
#include "support/support.h"

namespace {

using scenario::AsOtherUser;
using scenario::Fault;
using scenario::FaultFixture;
using support::Join;
using support::Lines;
using support::ProgressLines;
using support::Reports;
using support::Sorted;

class Faults : public scenario::FaultRows {};

TEST_P(Faults, HoldWithoutLoss) {
  RunRow();
}

// Under Wine, which reports a folder "x." by the path of "x", a file in it
// cannot be proven to be the entry listed: it stays, reported with 1921.
void ExpectOnlyUnprovenFilesKept(const support::Run& run) {
  for (const std::string& line : Lines(run.output)) {
    if (support::IsFileReport(line)) {
      EXPECT_EQ(line.substr(line.size() - 6), "(1921)") << line;
    }
  }
}

// A whole installation for the file-system rows, a read-only file and a
// link out of the tree among it, laid below `folder`.
const std::vector<std::string> kGame = {"data/",
                                        "data/players/",
                                        "data/players/save.dat",
                                        "data/players/sub/",
                                        "data/players/sub/deep.dat",
                                        "data/proto/",
                                        "data/proto/p.txt",
                                        "data/locked.txt",
                                        "modules/",
                                        "modules/m.dll",
                                        "modules/velmora/",
                                        "modules/velmora/v.dll",
                                        "Velmora.cfg",
                                        "debug.txt"};

std::string LayGame(FaultFixture& f, const std::string& folder) {
  support::LayOut(folder, kGame);
  support::SetReadOnly(Join(folder, support::Native("data/locked.txt")), true);
  if (!support::MakeRawLink(Join(folder, support::Native("data/players/out.txt")),
                            Join(f.outside_, "precious.txt"))) {
    return "cannot make a file link here";
  }
  return "";
}

// Everything went but the read-only file, which alone is reported with the
// folders that hold it (by "-save" and again by "-root").
void CheckGame(FaultFixture& f, const support::Run& run) {
  const std::string locked = f.At("data/locked.txt");
  // The install folder's purge builds its paths on the text as recorded,
  // closing separator and all.
  const std::string sep = kPathSeparator;
  const std::string purged = f.install_ + sep + sep + "data";
  EXPECT_EQ(support::ReadFile(locked), "content of data/locked.txt");
  EXPECT_EQ(support::ListTree(f.install_), (std::vector<std::string>{"data/", "data/locked.txt"}));
  EXPECT_EQ(ProgressLines(run),
            (std::vector<std::string>{"Deleting File: deep.dat", "Deleting File: locked.txt",
                                      "Deleting File: locked.txt", "Deleting File: m.dll",
                                      "Deleting File: out.txt", "Deleting File: p.txt",
                                      "Deleting File: save.dat", "Deleting File: v.dll"}));
  EXPECT_EQ(Sorted(Reports(run)),
            Sorted({support::FileReport(locked, ERROR_ACCESS_DENIED),
                    support::FileReport(purged + sep + "locked.txt", ERROR_ACCESS_DENIED),
                    support::DirectoryReport(f.At("data"), ERROR_DIR_NOT_EMPTY),
                    support::DirectoryReport(purged, ERROR_DIR_NOT_EMPTY),
                    support::DirectoryReport(f.install_ + kPathSeparator, ERROR_DIR_NOT_EMPTY)}));
  support::SetReadOnly(locked, false);
}

// An overlay whose upper layer lies on another file system than its lower
// one, as on a live system or a small board: its listings do not give the
// numbers that stat gives. Some files and folders are copied up before the
// run, as a game that ran leaves them. The lower layer is outside the tree.
std::string LayOverlayAcrossFileSystems(FaultFixture& f) {
  const std::string lower = Join(f.scratch_, "lower");
  support::MakeFolder(lower);
  if (!support::MountSmallVolume(lower, 4096)) {
    return "cannot mount a second file system here";
  }
  const std::string laid = LayGame(f, Join(lower, "Velmora"));
  if (!laid.empty())
    return laid;
  const std::string merged = Join(f.scratch_, "merged");
  support::MakeFolder(merged);
  if (!support::MountOverlay(lower, merged, "xino=off") && !support::MountOverlay(lower, merged)) {
    return "cannot mount an overlay here";
  }
  f.install_ = Join(merged, "Velmora");
  support::WriteFile(f.At("data/players/save.dat"), "content of data/players/save.dat");
  support::WriteFile(f.At("data/players/sub/deep.dat"), "content of data/players/sub/deep.dat");
  support::WriteFile(f.At("modules/m.dll"), "content of modules/m.dll");
  return f.Installed();
}

void CheckOverlayAcrossFileSystems(FaultFixture& f, const support::Run& run) {
  CheckGame(f, run);
  // Nothing reached the lower layer: it still holds every entry as laid.
  const std::string lower = Join(Join(f.scratch_, "lower"), "Velmora");
  EXPECT_EQ(support::ReadFile(Join(lower, support::Native("data/players/sub/deep.dat"))),
            "content of data/players/sub/deep.dat");
  EXPECT_EQ(support::ListTree(lower).size(), kGame.size() + 1);
  support::UnmountVolume(Join(f.scratch_, "merged"));
}

// A FUSE file system as most are run (libfuse's defaults): every listed
// entry has the kernel's unknown inode number.
std::string LayFuse(FaultFixture& f, bool listsTypes) {
  const std::string backing = Join(f.scratch_, "backing");
  const std::string mounted = Join(f.scratch_, "fuse");
  support::MakeFolder(backing);
  support::MakeFolder(mounted);
  const std::string laid = LayGame(f, Join(backing, "Velmora"));
  if (!laid.empty())
    return laid;
  if (!support::MountListingFileSystem(backing, mounted, listsTypes)) {
    return "FUSE cannot mount here (needs root, /dev/fuse and the tests' libfuse3 file system)";
  }
  f.install_ = Join(mounted, "Velmora");
  return f.Installed();
}

std::string LayFuseWithoutInodeNumbers(FaultFixture& f) {
  return LayFuse(f, true);
}

// Nor any entry's type: each is typed by itself before it is worked on.
std::string LayFuseWithoutTypes(FaultFixture& f) {
  return LayFuse(f, false);
}

void CheckFuseWithoutInodeNumbers(FaultFixture& f, const support::Run& run) {
  CheckGame(f, run);
  EXPECT_EQ(support::ListTree(Join(Join(f.scratch_, "backing"), "Velmora")),
            (std::vector<std::string>{"data/", "data/locked.txt"}));
  support::UnmountVolume(Join(f.scratch_, "fuse"));
}

// Mounts of the same file system as the install folder, which device
// numbers cannot tell: the install folder is a bind mount of another user's
// home folder, and in it a step folder and a listed entry are bind mounts of
// folders outside. The program runs with the calls a kernel or a filter may
// lack refused: the crossing is told by the mount id whatever answers.
std::string LayBindMounts(FaultFixture& f) {
  const std::string home = Join(f.scratch_, "home");
  support::MakeFolder(home);
  support::LayOut(home,
                  {"home.txt", "data/", "data/players/", "data/proto/", "data/proto/shared/"});
  if (!support::BindMount(home, f.install_) ||
      !support::BindMount(Join(f.outside_, "inner"), f.At("data/players")) ||
      !support::BindMount(f.outside_, f.At("data/proto/shared"))) {
    return std::string("cannot bind-mount a folder here");
  }
  return f.Installed();
}

support::RunOptions Refusing(std::vector<std::string> calls, bool withoutProc = false) {
  support::RunOptions options;
  options.refusedCalls = std::move(calls);
  options.withoutProc = withoutProc;
  return options;
}

// Every mount is left whole, and its removal tells that it is in use; the
// install folder itself is not emptied.
void CheckBindMounts(FaultFixture& f, const support::Run& run) {
  EXPECT_EQ(support::ReadFile(Join(Join(f.scratch_, "home"), "home.txt")), "content of home.txt");
  const std::string busy[] = {"data/proto/shared", "data/players"};
  std::vector<std::string> expected = {
      support::DirectoryReport(f.At("data/proto/shared"), ERROR_BUSY),
      support::DirectoryReport(f.At("data/proto/shared"), ERROR_BUSY),
      support::DirectoryReport(f.At("data/proto"), ERROR_DIR_NOT_EMPTY),
      support::DirectoryReport(f.At("data/proto"), ERROR_DIR_NOT_EMPTY),
      support::DirectoryReport(f.At("data/players"), ERROR_BUSY),
      support::DirectoryReport(f.At("data/players"), ERROR_BUSY),
      support::DirectoryReport(f.At("data"), ERROR_DIR_NOT_EMPTY),
      support::DirectoryReport(f.At("modules/velmora"), ERROR_PATH_NOT_FOUND),
      support::FixedFileReport(f.At("Velmora.cfg"), ERROR_FILE_NOT_FOUND),
      support::FixedFileReport(f.At("debug.txt"), ERROR_FILE_NOT_FOUND),
      support::DirectoryReport(f.install_ + kPathSeparator, ERROR_BUSY)};
  EXPECT_EQ(Sorted(Lines(run.output)), Sorted(expected)) << run.output;
  for (const std::string& mount : busy) {
    support::UnmountVolume(f.At(mount));
  }
  support::UnmountVolume(f.install_);
}

// Nothing can tell a mount (no statx mount id, no handle's mount id, no
// /proc): no folder is entered, and each one's removal tells.
void CheckBindMountsUnseen(FaultFixture& f, const support::Run& run) {
  EXPECT_EQ(support::ReadFile(Join(Join(f.scratch_, "home"), "home.txt")), "content of home.txt");
  const std::vector<std::string> expected = {
      support::DirectoryReport(f.At("data/proto"), ERROR_PATH_NOT_FOUND),
      support::DirectoryReport(f.At("data/players"), ERROR_PATH_NOT_FOUND),
      support::DirectoryReport(f.At("data"), ERROR_DIR_NOT_EMPTY),
      support::DirectoryReport(f.At("modules/velmora"), ERROR_PATH_NOT_FOUND),
      support::FixedFileReport(f.At("Velmora.cfg"), ERROR_FILE_NOT_FOUND),
      support::FixedFileReport(f.At("debug.txt"), ERROR_FILE_NOT_FOUND),
      support::DirectoryReport(f.install_ + kPathSeparator, ERROR_BUSY)};
  EXPECT_EQ(Lines(run.output), expected) << run.output;
  for (const char* mount : {"data/proto/shared", "data/players"}) {
    support::UnmountVolume(f.At(mount));
  }
  support::UnmountVolume(f.install_);
}

const Fault kFaults[] = {
    {"FileLinkOutside",
     [](FaultFixture& f) {
       f.Lay({"data/", "data/players/"});
       if (!support::MakeRawLink(f.At("data/players/link.txt"),
                                 support::Join(f.outside_, "precious.txt"))) {
         return std::string("cannot make a file link here");
       }
       return f.Installed();
     },
     "-g -save",
     [](FaultFixture& f, const support::Run& run) {
       // The sentinels say the file it points to is whole. Windows deletes
       // the link itself; Wine could only delete the target through any
       // handle it opens, so the deletion refuses it and says so.
       if (support::DeletesFileLinksAsLinks()) {
         EXPECT_FALSE(support::Exists(f.At("data"))) << run.output;
       } else {
         EXPECT_NE(run.output.find(support::FileReport(f.At("data/players/link.txt"),
                                                       ERROR_CANT_RESOLVE_FILENAME)),
                   std::string::npos)
             << run.output;
       }
     }},
    {"FolderLinksOutsideOneNamedVelmora",
     [](FaultFixture& f) {
       f.Lay({"modules/", "modules/other/", "modules/other/o.dll"});
       if (!support::MakeFolderLink(f.At("modules/other/ext"), f.outside_) ||
           !support::MakeFolderLink(f.At("modules/Velmora"), f.outside_)) {
         return std::string("cannot make a folder link here");
       }
       return f.Installed();
     },
     "-g -mod",
     [](FaultFixture& f, const support::Run& run) {
       EXPECT_FALSE(support::Exists(f.At("modules/other/o.dll")));
       if (!support::ListsLinksAsFolders()) {
         // Told by itself alone, a POSIX link goes as a file does, name or not.
         EXPECT_FALSE(support::Exists(f.At("modules"))) << run.output;
         return;
       }
       EXPECT_TRUE(support::Exists(f.At("modules/Velmora")));  // protected, link or not
       const std::vector<std::string> reports = Reports(run);
       EXPECT_NE(std::find(reports.begin(), reports.end(),
                           support::DirectoryReport(f.install_ + kPathSeparator + "modules",
                                                    ERROR_DIR_NOT_EMPTY)),
                 reports.end());
     }},
    {"CleanupFolderIsALinkOutside",
     [](FaultFixture& f) {
       // What the steps would name through the link is there to be lost.
       support::LayOut(f.outside_, {"proto/", "proto/keep.txt", "players/", "players/save.dat"});
       f.Lay({"modules/"});
       if (!support::MakeFolderLink(f.At("data"), f.outside_) ||
           !support::MakeFolderLink(f.At("modules/velmora"), f.outside_)) {
         return std::string("cannot make a folder link here");
       }
       return f.Installed();
     },
     "-g -save -proto",
     [](FaultFixture& f, const support::Run& run) {
       // The steps name the links themselves: removed as links, or reported
       // where the platform cannot remove them; never emptied, and a step
       // below a link ("data/proto") never reaches through it.
       EXPECT_EQ(support::ReadFile(support::Join(f.outside_, support::Native("proto/keep.txt"))),
                 "content of proto/keep.txt");
       EXPECT_EQ(support::ReadFile(support::Join(f.outside_, support::Native("players/save.dat"))),
                 "content of players/save.dat");
       // "data" is not entered, so nothing below it is reached.
       std::vector<std::string> expected = {
           support::DirectoryReport(f.At("data/proto"), ERROR_PATH_NOT_FOUND),
           support::DirectoryReport(f.At("data/players"), ERROR_PATH_NOT_FOUND)};
       if (support::RemovesFolderLinks()) {
         EXPECT_FALSE(support::Exists(f.At("data")));
         EXPECT_FALSE(support::Exists(f.At("modules/velmora")));
       } else {
         EXPECT_TRUE(support::Exists(f.At("data")));
         EXPECT_TRUE(support::Exists(f.At("modules/velmora")));
         // Wine opens a Unix link's target even when asked for the link
         // itself: the removal sees another folder than the one listed.
         expected.push_back(support::DirectoryReport(f.At("data"), ERROR_CANT_RESOLVE_FILENAME));
         expected.push_back(
             support::DirectoryReport(f.At("modules/velmora"), ERROR_CANT_RESOLVE_FILENAME));
       }
       expected.push_back(support::FixedFileReport(f.At("Velmora.cfg"), ERROR_FILE_NOT_FOUND));
       expected.push_back(support::FixedFileReport(f.At("debug.txt"), ERROR_FILE_NOT_FOUND));
       EXPECT_EQ(Lines(run.output), expected);
     }},
    {"LinkLoop",
     [](FaultFixture& f) {
       f.Lay({"data/"});
       if (!support::MakeRawLink(f.At("data/loop1"), "loop2") ||
           !support::MakeRawLink(f.At("data/loop2"), "loop1") ||
           !support::MakeRawLink(f.At("data/dangling"), "nowhere")) {
         return std::string("cannot make links here");
       }
       return f.Installed();
     },
     "-g -save",
     [](FaultFixture& f, const support::Run& run) {
       std::vector<std::string> expected = {
           support::DirectoryReport(f.At("data/players"), ERROR_FILE_NOT_FOUND)};
       std::vector<std::string> progress;
       if (support::ListsBrokenLinks()) {
         // Each link is a file to the purge, deleted as itself.
         EXPECT_FALSE(support::Exists(f.At("data")));
         progress = {"Deleting File: dangling", "Deleting File: loop1", "Deleting File: loop2"};
       } else {
         // Unseen links keep their folder: it is reported, nothing else.
         EXPECT_TRUE(support::Exists(f.At("data")));
         expected.push_back(support::DirectoryReport(f.At("data"), ERROR_DIR_NOT_EMPTY));
       }
       expected.push_back(support::DirectoryReport(f.At("modules/velmora"), ERROR_PATH_NOT_FOUND));
       expected.push_back(support::FixedFileReport(f.At("Velmora.cfg"), ERROR_FILE_NOT_FOUND));
       expected.push_back(support::FixedFileReport(f.At("debug.txt"), ERROR_FILE_NOT_FOUND));
       EXPECT_EQ(Reports(run), expected);
       std::vector<std::string> shown;
       for (const std::string& line : Lines(run.output)) {
         if (support::IsProgressLine(line))
           shown.push_back(line);
       }
       std::sort(shown.begin(), shown.end());
       EXPECT_EQ(shown, progress);
     }},
    {"HostileNames",
     [](FaultFixture& f) {
       f.Lay({"data/"});
       const std::string names[] = {"back\\slash", "new\nline", "%s%n%x%p", "\xe9\xff\x80", " lead",
                                    "trail ",      "dots...",   ".hidden",  "...",          ".x"};
       int made = 0;
       for (const std::string& name : names) {
         if (support::TryWriteFile(f.At("data/") + name, "x"))
           ++made;
       }
       return made > 0 ? f.Installed() : std::string("no hostile name can be made");
     },
     "-g -save",
     [](FaultFixture& f, const support::Run& run) {
       EXPECT_FALSE(support::Exists(f.At("data")));
       EXPECT_NE(run.output.find("Deleting File: %s%n%x%p\n"), std::string::npos);
     }},
    {"FoldersWhoseNamesStartWithADot",
     [](FaultFixture& f) {
       if (!support::KeepsTrailingDots()) {
         return std::string("Windows drops the trailing dots of a name: \"...\" names no folder");
       }
       f.Lay({"data/", "data/players/", "data/players/.cache/", "data/players/.cache/x",
              "data/.../", "data/.../y", "modules/", "modules/velmora/", "Velmora.cfg",
              "debug.txt"});
       return f.Installed();
     },
     "-g -save",
     [](FaultFixture& f, const support::Run& run) {
       EXPECT_FALSE(support::Exists(f.At("data"))) << run.output;
       std::vector<std::string> lines = Lines(run.output);
       std::sort(lines.begin(), lines.end());
       EXPECT_EQ(lines, (std::vector<std::string>{"Deleting File: x", "Deleting File: y"}));
     }},
    {"ReadOnlyAndHeldFiles",
     [](FaultFixture& f) {
       f.Lay({"data/", "data/locked.txt", "data/held.txt", "data/free.txt"});
       support::SetReadOnly(f.At("data/locked.txt"), true);
       support::HoldOpenExclusively(f.At("data/held.txt"));
       return f.Installed();
     },
     "-g -save",
     [](FaultFixture& f, const support::Run& run) {
       EXPECT_TRUE(support::Exists(f.At("data/locked.txt")));
       EXPECT_FALSE(support::Exists(f.At("data/free.txt")));
       const std::vector<std::string> reports = Reports(run);
       EXPECT_NE(std::find(reports.begin(), reports.end(),
                           support::FileReport(f.At("data/locked.txt"), ERROR_ACCESS_DENIED)),
                 reports.end());
       support::SetReadOnly(f.At("data/locked.txt"), false);
     }},
    {"DeeperThanThePathLimit",
     [](FaultFixture& f) {
       // Levels of 190 bytes, well beyond the platform's path limit.
       f.Lay({"data/", "data/velmora/", "data/velmora/keep.txt"});
       const int levels = static_cast<int>(support::PathLimit() / 191) + 3;
       if (!support::MakeDeepChain(f.At("data"), std::string(190, 'd'), levels)) {
         return std::string("cannot make so deep a tree here");
       }
       return f.Installed();
     },
     "-g -save",
     [](FaultFixture& f, const support::Run& run) {
       // Linux reaches every level relative to the open folder and empties
       // it all; Windows stops at its limit and reports. Either way nothing
       // is cut short: the protected folder beside the chain stays.
       EXPECT_EQ(support::ReadFile(f.At("data/velmora/keep.txt")),
                 "content of data/velmora/keep.txt");
       for (const std::string& line : Reports(run)) {
         EXPECT_FALSE(support::IsFileReport(line)) << line;
       }
     }},
    {"BestFitNamesLeadNowhere",
     [](FaultFixture& f) {
       // Windows' narrow calls turn U+FF3C into "\", U+FF0F and U+2215 into
       // "/", U+FF0E into ".": each name below would climb out by a path.
       f.Lay({"data/", "data/players/", "data/proto/"});
       support::MakeFolder(Join(f.scratch_, "victim"));
       support::WriteFile(Join(Join(f.scratch_, "victim"), "keep.txt"), "victim");
       support::WriteFile(Join(f.scratch_, "lone.txt"), "lone");
       const std::string up[] = {"..\xef\xbc\xbc", "..\xef\xbc\x8f", "..\xe2\x88\x95",
                                 "\xef\xbc\x8e\xef\xbc\x8e\xef\xbc\xbc"};
       const std::string players = f.At("data/players") + kPathSeparator;
       const std::string proto = f.At("data/proto") + kPathSeparator;
       for (const std::string& step : up) {
         const std::string climb = step + step + step;
         if (!support::MakeFolderUtf8(players + climb + "victim") ||
             !support::WriteFileUtf8(players + climb + "victim" + kPathSeparator + "x.txt", "x") ||
             !support::WriteFileUtf8(proto + climb + "lone.txt", "x")) {
           return std::string("cannot make such names here");
         }
       }
       return f.Installed();
     },
     "-g -save -proto",
     [](FaultFixture& f, const support::Run& run) {
       EXPECT_EQ(support::ReadFile(Join(Join(f.scratch_, "victim"), "keep.txt")), "victim");
       EXPECT_EQ(support::ReadFile(Join(f.scratch_, "lone.txt")), "lone");
       EXPECT_FALSE(support::Exists(f.At("data"))) << run.output;
     }},
    {"TrailingDotBesideALink",
     [](FaultFixture& f) {
       // Win32 drops a closing "." or blank: "x." would be taken for "x".
       f.Lay({"data/", "data/players/"});
       for (const char* name : {"x.", "x "}) {
         const std::string folder = f.At("data/players") + kPathSeparator + name;
         if (!support::MakeFolderUtf8(folder) ||
             !support::WriteFileUtf8(folder + kPathSeparator + "inner.txt", "x")) {
           return std::string("cannot make such names here");
         }
       }
       if (!support::MakeFolderLink(f.At("data/players/x"), f.outside_)) {
         return std::string("cannot make a folder link here");
       }
       return f.Installed();
     },
     "-g -save",
     [](FaultFixture& f, const support::Run& run) {
       if (!support::ReportsTrailingDotsInPaths()) {
         ExpectOnlyUnprovenFilesKept(run);
         return;
       }
       EXPECT_FALSE(support::HoldsUtf8(f.At("data/players"), "x.")) << run.output;
       EXPECT_FALSE(support::HoldsUtf8(f.At("data/players"), "x ")) << run.output;
     }},
    {"TrailingDotBesideVelmora",
     [](FaultFixture& f) {
       f.Lay({"modules/", "modules/velmora/", "modules/velmora/keep.txt"});
       for (const char* name : {"velmora.", "velmora "}) {
         const std::string folder = f.At("modules") + kPathSeparator + name;
         if (!support::MakeFolderUtf8(folder) ||
             !support::WriteFileUtf8(folder + kPathSeparator + "gone.txt", "x")) {
           return std::string("cannot make such names here");
         }
       }
       return f.Installed();
     },
     "-g -mod",
     [](FaultFixture& f, const support::Run& run) {
       EXPECT_EQ(support::ReadFile(f.At("modules/velmora/keep.txt")),
                 "content of modules/velmora/keep.txt");
       if (!support::ReportsTrailingDotsInPaths()) {
         ExpectOnlyUnprovenFilesKept(run);
         return;
       }
       EXPECT_FALSE(support::HoldsUtf8(f.At("modules"), "velmora.")) << run.output;
       EXPECT_FALSE(support::HoldsUtf8(f.At("modules"), "velmora ")) << run.output;
       EXPECT_EQ(Reports(run).size(), 3u) << run.output;  // modules, Velmora.cfg, debug.txt
     }},
    {"FileLinksIntoAFolderNamedAsTheInstallFolderInAnotherCase",
     [](FaultFixture& f) {
       // "VELMORA" beside "Velmora": a link in the install folder to a file
       // there names a path that, told without regard to case, is its own.
       const std::string twin = Join(f.scratch_, "VELMORA");
       if (!support::MakeFolderRaw(Join(Join(twin, "data"), "players"))) {
         return std::string("cannot make a folder named so in another case here");
       }
       support::WriteFile(Join(twin, "Velmora.cfg"), "twin");
       support::WriteFile(Join(Join(Join(twin, "data"), "players"), "x.txt"), "twin");
       f.Lay({"data/", "data/players/"});
       if (!support::MakeRawLink(f.At("Velmora.cfg"), Join(twin, "Velmora.cfg")) ||
           !support::MakeRawLink(f.At("data/players/x.txt"),
                                 Join(Join(Join(twin, "data"), "players"), "x.txt"))) {
         return std::string("cannot make a file link here");
       }
       return f.Installed();
     },
     "-g -save",
     [](FaultFixture& f, const support::Run& run) {
       const std::string twin = Join(f.scratch_, "VELMORA");
       EXPECT_EQ(support::ReadFile(Join(twin, "Velmora.cfg")), "twin") << run.output;
       EXPECT_EQ(support::ReadFile(Join(Join(Join(twin, "data"), "players"), "x.txt")), "twin")
           << run.output;
     }},
    {"ControlBytesForgeNoLine",
     [](FaultFixture& f) {
       f.Lay({"data/"});
       const std::string forged = "Could not remove file C:\\victim.txt:Access is denied.(5)";
       const std::string path = f.At("data/") + "x\n" + forged + "\r\x1b\x7f";
       if (!support::TryWriteFile(path, "x")) {
         return std::string("this system's names cannot hold control bytes");
       }
       support::SetReadOnly(path, true);
       support::WriteFile(f.At("data/") + "del\x7f", "x");  // no other byte to mask
       return f.Installed();
     },
     "-g -save",
     [](FaultFixture& f, const support::Run& run) {
       EXPECT_NE(run.output.find("Deleting File: del?\n"), std::string::npos) << run.output;
       const std::string shown = "x?Could not remove file C:\\victim.txt:Access is denied.(5)???";
       const std::vector<std::string> lines = Lines(run.output);
       EXPECT_NE(std::find(lines.begin(), lines.end(), "Deleting File: " + shown), lines.end())
           << run.output;
       EXPECT_NE(
           std::find(lines.begin(), lines.end(),
                     "Could not remove file " + f.At("data/") + shown + ":Access is denied.(5)"),
           lines.end())
           << run.output;
       for (const std::string& line : lines) {
         EXPECT_TRUE(line.rfind("Deleting File: ", 0) == 0 ||
                     line.rfind("Could not remove", 0) == 0)
             << line;
         EXPECT_NE(line.rfind("Could not remove file C:", 0), 0u) << line;
       }
       const std::string path = f.At("data/") +
                                "x\nCould not remove file C:\\victim.txt:Access is "
                                "denied.(5)\r\x1b\x7f";
       support::SetReadOnly(path, false);
     }},
    {"AnOverlayAcrossTwoFileSystems", LayOverlayAcrossFileSystems, "-g -save -mod -proto -root",
     CheckOverlayAcrossFileSystems},
    {"AFuseFileSystemWithoutInodeNumbers", LayFuseWithoutInodeNumbers, "-g -save -mod -proto -root",
     CheckFuseWithoutInodeNumbers},
    {"AFuseFileSystemWithoutTypes", LayFuseWithoutTypes, "-g -save -mod -proto -root",
     CheckFuseWithoutInodeNumbers},
    {"BindMounts", LayBindMounts, "-g -proto -save -root", CheckBindMounts},
    {"BindMountsWithoutOpenat2", LayBindMounts, "-g -proto -save -root", CheckBindMounts,
     Refusing({"openat2"})},
    {"BindMountsWithoutStatx", LayBindMounts, "-g -proto -save -root", CheckBindMounts,
     Refusing({"statx"})},
    {"BindMountsWithoutStatxAndOpenat2", LayBindMounts, "-g -proto -save -root", CheckBindMounts,
     Refusing({"statx", "openat2"})},
    {"BindMountsWithoutStatxOpenat2AndHandles", LayBindMounts, "-g -proto -save -root",
     CheckBindMounts, Refusing({"statx", "openat2", "name_to_handle_at"})},
    // name_to_handle_at alone tells them: it gives the mount id even where
    // it has no room for the handle.
    {"BindMountsWithoutStatxOpenat2AndProc", LayBindMounts, "-g -proto -save -root",
     CheckBindMounts, Refusing({"statx", "openat2"}, true)},
    {"BindMountsWithNothingToTellThem", LayBindMounts, "-g -proto -save -root",
     CheckBindMountsUnseen, Refusing({"statx", "openat2", "name_to_handle_at"}, true)},
};

INSTANTIATE_TEST_SUITE_P(Table, Faults,
                         ::testing::Combine(::testing::ValuesIn(kFaults), scenario::EveryStart()),
                         scenario::RowName);

// Folders mounted from another file system at a step's folder or at the
// install folder itself (a second disk, a container's volume): the run never
// crosses into one, whether openat2 refuses the crossing (RESOLVE_NO_XDEV) or,
// where openat2 is refused, the device and mount-root check does.
TEST_F(FaultFixture, AVolumeMountedAtAStepOrTheInstallFolderIsNotEntered) {
  if (std::string(kPathSeparator) != "/") {
    GTEST_SKIP() << "Wine maps a volume to a drive letter, never to a folder of a tree";
  }
  support::RunOptions refusing;
  refusing.refuseOpenat2 = true;
  const bool canRefuse = support::RunProgram("", refusing).arranged;
  int round = 0;
  for (const bool refused : {false, true}) {
    if (refused && !canRefuse) {
      continue;
    }
    start_.refuseOpenat2 = refused;
    // A file system of its own, and a folder of this one mounted again
    // (a bind mount: the same device, told by its mount root alone).
    for (const bool bind : {false, true}) {
      for (const char* at : {"data/players", "data", "modules", ""}) {
        const std::string what =
            std::string(at) + (bind ? ", bound" : ", tmpfs") + (refused ? ", openat2 refused" : "");
        const std::string install = Join(scratch_, "install" + std::to_string(++round));
        const std::string other = Join(scratch_, "other" + std::to_string(round));
        support::LayOut(install, {"data/", "data/players/", "data/proto/", "modules/"});
        support::MakeFolder(other);
        const std::string folder = at[0] != '\0' ? Join(install, support::Native(at)) : install;
        if (bind && !support::BindMount(other, folder)) {
          continue;  // no bind mounts to make here (Windows)
        }
        if (!bind && !support::MountSmallVolume(folder, 256)) {
          GTEST_SKIP() << "cannot mount a file system here";
        }
        struct Unmount {
          std::string folder;
          ~Unmount() { support::UnmountVolume(folder); }
        } unmount{folder};
        support::LayOut(folder,
                        {"other.txt", "sub/", "sub/deep.txt", "players/", "proto/", "velmora/"});
        support::WriteInstallFolder(install + kPathSeparator);
        const support::Run run = Run("-g -save -mod -proto -root");
        EXPECT_EQ(support::ReadFile(Join(folder, "other.txt")), "content of other.txt")
            << what << run.output;
        EXPECT_EQ(support::ReadFile(Join(folder, support::Native("sub/deep.txt"))),
                  "content of sub/deep.txt")
            << what;
      }
    }
  }
}

// Reports are the installer's only result, so each must name its own file:
// two read-only files in a folder, one of them listed after a subfolder
// (whatever order the listing gives: one is made before it, one after), at
// two depths.
TEST_F(FaultFixture, EachReportNamesItsOwnPathExactly) {
  const std::vector<std::string> readOnly = {"data/proto/a.txt", "data/proto/z.txt",
                                             "data/proto/sub/b.txt", "data/proto/sub/y.txt"};
  Lay({"data/", "data/proto/", "data/proto/a.txt", "data/proto/sub/", "data/proto/sub/b.txt",
       "data/proto/sub/inner/", "data/proto/sub/inner/gone.txt", "data/proto/sub/y.txt",
       "data/proto/z.txt"});
  for (const std::string& file : readOnly) {
    support::SetReadOnly(At(file), true);
  }
  Installed();
  const support::Run run = Run("-g -proto");
  std::vector<std::string> reports = Reports(run);
  std::vector<std::string> expected;
  for (const std::string& file : readOnly) {
    expected.push_back(support::FileReport(At(file), ERROR_ACCESS_DENIED));
  }
  for (const char* folder : {"data/proto/sub", "data/proto"}) {
    expected.push_back(support::DirectoryReport(At(folder), ERROR_DIR_NOT_EMPTY));
  }
  expected.push_back(support::FixedFileReport(At("Velmora.cfg"), ERROR_FILE_NOT_FOUND));
  expected.push_back(support::FixedFileReport(At("debug.txt"), ERROR_FILE_NOT_FOUND));
  std::sort(reports.begin(), reports.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(reports, expected);
  EXPECT_FALSE(support::Exists(At("data/proto/sub/inner")));
  for (const std::string& file : readOnly) {
    support::SetReadOnly(At(file), false);
  }
}

// A folder the program may not list, as a user who may delete everything
// else: it stays, with its content, and its removal is reported.
TEST_F(FaultFixture, AFolderThatCannotBeListed) {
  if (!support::CanRunAsOtherUser()) {
    GTEST_SKIP() << "needs root and setpriv to run as another user";
  }
  Lay({"data/", "data/free.txt", "data/closed/", "data/closed/inside.txt"});
  support::WriteInstallFolder(install_ + kPathSeparator);
  support::GiveToOtherUser(scratch_);
  const std::string hive = std::getenv("VELMORA_REGISTRY");
  support::GiveToOtherUser(hive);
  ASSERT_EQ(system(("chmod 0 '" + At("data/closed") + "'").c_str()), 0);
  const support::Run run = support::RunProgram("-g -save", AsOtherUser());
  EXPECT_EQ(run.exitCode, 0);
  ASSERT_EQ(system(("chmod 755 '" + At("data/closed") + "'").c_str()), 0);
  EXPECT_EQ(support::ReadFile(At("data/closed/inside.txt")), "content of data/closed/inside.txt");
  EXPECT_FALSE(support::Exists(At("data/free.txt")));
  const std::vector<std::string> reports = Reports(run);
  EXPECT_NE(std::find(reports.begin(), reports.end(),
                      support::DirectoryReport(
                          install_ + kPathSeparator + "data" + kPathSeparator + "closed",
                          ERROR_DIR_NOT_EMPTY)),
            reports.end())
      << run.output;
}

TEST_F(FaultFixture, CommandLinesOfAnyLengthAndByteChangeNothing) {
  Lay({"Velmora.cfg", "debug.txt", "data/", "data/players/", "data/players/save.dat",
       "Velmora.exe"});
  support::WriteInstallFolder(install_ + kPathSeparator);
  const std::vector<std::string> tree = support::ListTree(install_);
  std::string words;
  while (words.size() + 1001 < support::LongestCommandLine()) {
    words += std::string(1000, 'w') + " ";
  }
  std::string bytes;
  for (int i = 0; i < 2000; ++i) {
    const char c = static_cast<char>(1 + (i * 37) % 255);
    bytes += c == ' ' || c == '-' ? 'q' : c;
  }
  for (const std::string& line : {words, bytes, std::string("\"") + words, words + "\""}) {
    const support::Run run = Run(line);
    EXPECT_EQ(run.output, "");
    EXPECT_EQ(support::ListTree(install_), tree) << line.substr(0, 40);
    EXPECT_EQ(support::ReadFile(At("data/players/save.dat")), "content of data/players/save.dat");
  }
  const support::Run run = Run(words + "-g");  // the switch after a megabyte still counts
  EXPECT_FALSE(support::Exists(At("Velmora.cfg")));
  EXPECT_FALSE(support::Exists(At("debug.txt")));
  EXPECT_TRUE(support::Exists(At("data/players/save.dat")));
}

}  // namespace
