// Faults and hostile input: whatever the tree, the record or the command
// line, the program exits 0, deletes nothing outside the install folder, and
// reports what it could not remove. Every case lays out an installation with
// a sentinel tree beside it: a file, a sibling folder, and the folder that
// links point to.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <atomic>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "files/copy_content.h"
#include "platform/platform.h"
#include "report/report.h"
#include "support/installation.h"
#include "support/lines.h"
#include "support/support.h"

namespace {

using support::Join;
using support::Lines;

// Public: the rows of the table below lay out and check through it.
class FaultFixture : public support::Installation {
 public:
  support::Run Run(const std::string& arguments) {
    const support::Run run = support::RunProgram(arguments, start_);
    EXPECT_EQ(run.exitCode, 0);
    return run;
  }
  // Records the install folder; "", as a row's lay gives when it laid.
  std::string Installed() {
    Record();
    return "";
  }

  // How every run of the test starts: with openat2 refused, it falls back
  // to the checks by descriptor.
  support::RunOptions start_;
};

// How the program is started, besides the conditions a row sets: as usual,
// or with openat2 refused, as some container runtimes and service managers
// refuse it, where the opens by name alone must refuse links and mounts.
enum class Start { kUsual, kOpenat2Refused };

void PrintTo(Start start, std::ostream* out) {
  *out << (start == Start::kUsual ? "usual start" : "openat2 refused");
}

// One row: lays out its fault (or says why it cannot here), runs the
// command line, and checks what must hold beyond the sentinels.
struct Fault {
  const char* name;
  std::function<std::string(FaultFixture&)> lay;  // "" when laid, else why not
  const char* arguments;
  std::function<void(FaultFixture&, const support::Run&)> check;
  // How the program is started, where not as usual: under a limit or a
  // filter of its own, which no other start method is crossed with.
  std::optional<support::RunOptions> start = std::nullopt;
};

class Faults : public FaultFixture,
               public ::testing::WithParamInterface<std::tuple<Fault, Start>> {};

void PrintTo(const Fault& fault, std::ostream* out) {
  *out << fault.name;
}

TEST_P(Faults, HoldWithoutLoss) {
  const Fault& fault = std::get<0>(GetParam());
  if (std::get<1>(GetParam()) == Start::kOpenat2Refused) {
    if (std::string(kPathSeparator) != "/") {
      GTEST_SKIP() << "openat2 is Linux's";
    }
    if (fault.start) {
      GTEST_SKIP() << "the row starts the program its own way, with the calls it refuses";
    }
    start_.refuseOpenat2 = true;
  }
  const std::string skip = fault.lay(*this);
  if (!skip.empty()) {
    GTEST_SKIP() << skip;
  }
  const support::Run run = support::RunProgram(fault.arguments, fault.start.value_or(start_));
  if (!run.arranged) {
    GTEST_SKIP() << "the program cannot be started so here (no seccomp filter, no mount "
                    "namespace, or a sanitizer runtime that needs /proc)";
  }
  EXPECT_EQ(run.exitCode, 0);
  fault.check(*this, run);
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

std::vector<std::string> Reports(const support::Run& run) {
  std::vector<std::string> reports;
  for (const std::string& line : Lines(run.output)) {
    if (!support::IsProgressLine(line))
      reports.push_back(line);
  }
  return reports;
}

std::vector<std::string> Sorted(std::vector<std::string> lines) {
  std::sort(lines.begin(), lines.end());
  return lines;
}

std::vector<std::string> ProgressLines(const support::Run& run) {
  std::vector<std::string> shown;
  for (const std::string& line : Lines(run.output)) {
    if (support::IsProgressLine(line))
      shown.push_back(line);
  }
  return Sorted(shown);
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

support::RunOptions UnderDescriptorLimit(long limit, int leaked = 0) {
  support::RunOptions options;
  options.limitDescriptors = true;
  options.descriptorLimit = limit;
  options.leakedDescriptors = leaked;
  return options;
}

support::RunOptions InAddressSpace(long mib) {
  support::RunOptions options;
  options.addressSpaceMib = mib;
  return options;
}

// A run that hangs is killed and fails, and the rest of the suite goes on.
support::RunOptions KilledAfterTwentySeconds() {
  support::RunOptions options;
  options.killAfterMicroseconds = 20000000;
  return options;
}

support::RunOptions AsOtherUser() {
  support::RunOptions options;
  options.asOtherUser = true;
  return options;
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
const char* const kReleaseFiles[] = {"Velmora.exe", "Zorvent.exe", "Quibra.txt", "TandorUp.cfg",
                                     "Tandor.inf"};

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

std::function<void(FaultFixture&, const support::Run&)> CheckCopiesUnder(long limit) {
  return [limit](FaultFixture& f, const support::Run& run) {
    EXPECT_EQ(Lines(run.output), std::vector<std::string>{}) << "the back-up";
    for (const char* file : kReleaseFiles) {
      EXPECT_EQ(support::ReadFile(f.At(BackUpName(file))), "content of " + std::string(file));
      support::WriteFile(f.At(file), "changed");
    }
    const support::Run restore = support::RunProgram("-g -revert", UnderDescriptorLimit(limit));
    EXPECT_EQ(Lines(restore.output), std::vector<std::string>{}) << "the restore";
    for (const char* file : kReleaseFiles) {
      EXPECT_EQ(support::ReadFile(f.At(file)), "content of " + std::string(file));
      EXPECT_FALSE(support::Exists(f.At(BackUpName(file))));
    }
  };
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
    {"RestoreThroughAReleaseFileLink",
     [](FaultFixture& f) {
       // Whoever may write the install folder plants a link as a release
       // file and a back-up of their own: the copy back must not write
       // through the link.
       f.Lay({"Velmora.old"});
       if (!support::MakeRawLink(f.At("Velmora.exe"), support::Join(f.outside_, "precious.txt"))) {
         return std::string("cannot make a file link here");
       }
       return f.Installed();
     },
     "-g -revert",
     [](FaultFixture& f, const support::Run& run) {
       EXPECT_EQ(support::ReadFile(support::Join(f.outside_, "precious.txt")), "precious")
           << run.output;
     }},
    {"BackUpThroughABackUpLink",
     [](FaultFixture& f) {
       f.Lay({"Zorvent.exe"});
       if (!support::MakeRawLink(f.At("Zorvent.old"), support::Join(f.outside_, "precious.txt"))) {
         return std::string("cannot make a file link here");
       }
       return f.Installed();
     },
     "-g -rename",
     [](FaultFixture& f, const support::Run& run) {
       EXPECT_EQ(support::ReadFile(support::Join(f.outside_, "precious.txt")), "precious")
           << run.output;
     }},
    {"AFolderAsTheReleaseFileKeepsTheBackUp",
     [](FaultFixture& f) {
       // A damaged installation: a folder where the release file should be.
       // Nothing can be copied from it, so the earlier back-up must stay.
       f.Lay({"Velmora.exe/", "Velmora.old"});
       return f.Installed();
     },
     "-g -rename",
     [](FaultFixture& f, const support::Run& run) {
       EXPECT_EQ(support::ReadFile(f.At("Velmora.old")), "content of Velmora.old") << run.output;
     }},
    {"AFolderAsTheBackUpKeepsTheReleaseFile",
     [](FaultFixture& f) {
       f.Lay({"Velmora.old/", "Velmora.exe"});
       return f.Installed();
     },
     "-g -revert",
     [](FaultFixture& f, const support::Run& run) {
       EXPECT_EQ(support::ReadFile(f.At("Velmora.exe")), "content of Velmora.exe") << run.output;
       EXPECT_TRUE(support::Exists(f.At("Velmora.old")));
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
    {"CopiesUnderFourDescriptors", LayReleaseFiles, "-g -rename", CheckCopiesUnder(4),
     UnderDescriptorLimit(4)},
    {"CopiesUnderFiveDescriptors", LayReleaseFiles, "-g -rename", CheckCopiesUnder(5),
     UnderDescriptorLimit(5)},
    {"CopiesUnderSixDescriptors", LayReleaseFiles, "-g -rename", CheckCopiesUnder(6),
     UnderDescriptorLimit(6)},
    {"CopiesUnderSevenDescriptors", LayReleaseFiles, "-g -rename", CheckCopiesUnder(7),
     UnderDescriptorLimit(7)},
    {"CopiesUnderEightDescriptors", LayReleaseFiles, "-g -rename", CheckCopiesUnder(8),
     UnderDescriptorLimit(8)},
};

INSTANTIATE_TEST_SUITE_P(
    Table, Faults,
    ::testing::Combine(::testing::ValuesIn(kFaults),
                       ::testing::Values(Start::kUsual, Start::kOpenat2Refused)),
    [](const ::testing::TestParamInfo<std::tuple<Fault, Start>>& info) {
      return std::string(std::get<0>(info.param).name) +
             (std::get<1>(info.param) == Start::kOpenat2Refused ? "_Openat2Refused" : "");
    });

// Whatever stands at a name that a copy reads, replaces or uses for its
// temporary: the run ends (bounded), cuts nothing, reports an unreadable
// back-up, and changes nothing outside the folder. Row 2 (Zorvent) carries
// the hazard; the other rows must be handled as usual.
enum class Hazard { kFifo, kFolder, kHardLink, kLink };
enum class Role { kReleaseFile, kBackUp, kTemporary };

struct CopyHazard {
  Hazard hazard;
  Role role;
  bool restore;
};

std::string NameOf(const CopyHazard& c) {
  const char* hazards[] = {"Fifo", "Folder", "HardLinkOutside", "LinkOutside"};
  const char* roles[] = {"AtTheReleaseFile", "AtTheBackUp", "AtTheTemporary"};
  return std::string(hazards[static_cast<int>(c.hazard)]) + roles[static_cast<int>(c.role)] +
         (c.restore ? "Restore" : "BackUp");
}

void PrintTo(const CopyHazard& c, std::ostream* out) {
  *out << NameOf(c);
}

std::vector<CopyHazard> AllCopyHazards() {
  std::vector<CopyHazard> all;
  for (Hazard hazard : {Hazard::kFifo, Hazard::kFolder, Hazard::kHardLink, Hazard::kLink}) {
    for (Role role : {Role::kReleaseFile, Role::kBackUp, Role::kTemporary}) {
      for (bool restore : {false, true}) {
        all.push_back({hazard, role, restore});
      }
    }
  }
  return all;
}

class CopyHazards : public FaultFixture, public ::testing::WithParamInterface<CopyHazard> {
 protected:
  std::string Saved(int i) const { return "saved " + std::to_string(i); }
  std::string Current(int i) const { return "current " + std::to_string(i); }
};

const char* const kRows[][2] = {{"Velmora.exe", "Velmora.old"},
                                {"Zorvent.exe", "Zorvent.old"},
                                {"Quibra.txt", "Quibra.old"},
                                {"TandorUp.cfg", "TandorUp.old"},
                                {"Tandor.inf", "Tandor.old"}};

TEST_P(CopyHazards, NoHangNoCutNothingOutside) {
  const CopyHazard c = GetParam();
  const std::string target = Join(outside_, "target.txt");
  support::WriteFile(target, "outside");
  const bool permissions = support::SetPermissions(target, 0600);
  for (int i = 0; i < 5; ++i) {
    support::WriteFile(At(kRows[i][0]), Current(i));
    support::WriteFile(At(kRows[i][1]), Saved(i));
  }
  const std::string names[] = {kRows[1][0], kRows[1][1], "Zorvent.partial"};
  const std::string at = At(names[static_cast<int>(c.role)]);
  std::remove(at.c_str());
  bool made = false;
  switch (c.hazard) {
    case Hazard::kFifo:
      made = support::MakeFifo(at);
      break;
    case Hazard::kFolder:
      support::MakeFolder(at);
      made = true;
      break;
    case Hazard::kHardLink:
      made = support::MakeHardLink(at, target);
      break;
    case Hazard::kLink:
      made = support::DeletesFileLinksAsLinks() && support::MakeRawLink(at, target);
      break;
  }
  if (!made) {
    GTEST_SKIP() << "cannot make it here";
  }
  const bool regularAt = support::IsRegularFile(at);  // a hard link is a file itself
  support::WriteInstallFolder(install_ + kPathSeparator);

  const support::Run run =
      support::RunProgram(c.restore ? "-g -revert" : "-g -rename", KilledAfterTwentySeconds());
  ASSERT_NE(run.exitCode, support::kKilledExitCode) << "the run hung";
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(support::ReadFile(target), "outside");
  if (permissions) {
    EXPECT_EQ(support::Permissions(target), 0600u);
  }

  // The other rows, as without the hazard.
  for (int i = 0; i < 5; ++i) {
    if (i == 1)
      continue;
    if (c.restore) {
      EXPECT_EQ(support::ReadFile(At(kRows[i][0])), Saved(i)) << kRows[i][0];
      EXPECT_FALSE(support::Exists(At(kRows[i][1]))) << kRows[i][1];
    } else {
      EXPECT_EQ(support::ReadFile(At(kRows[i][1])), Current(i)) << kRows[i][1];
    }
  }

  // Row 2: each of its names is the hazard as laid, or a whole file.
  const std::string file = At(kRows[1][0]);
  const std::string backup = At(kRows[1][1]);
  const std::vector<std::string> whole = {Current(1), Saved(1), "outside"};
  for (const std::string& name : {file, backup}) {
    if (support::IsRegularFile(name)) {
      const std::string content = support::ReadFile(name);
      EXPECT_NE(std::find(whole.begin(), whole.end(), content), whole.end())
          << name << " holds " << content.size() << " bytes: " << content;
    }
  }
  if (c.restore) {
    const bool backupReadable = c.role != Role::kBackUp || regularAt;
    if (!support::Exists(backup)) {
      // Deleted only once its content is the release file's.
      ASSERT_TRUE(support::IsRegularFile(file));
      EXPECT_EQ(support::ReadFile(file), c.role == Role::kBackUp ? "outside" : Saved(1));
    } else {
      // Kept when it could not be read, or its release file is no file to
      // replace (a folder, a FIFO).
      EXPECT_TRUE(!backupReadable ||
                  (c.role == Role::kReleaseFile && !regularAt && c.hazard != Hazard::kLink))
          << run.output;
    }
  }
  // Every row that could not be copied writes one line naming its back-up,
  // and a planted folder at a temporary's name one naming that; nothing else.
  std::vector<std::string> reported;
  const bool releaseIsNoFile = c.role == Role::kReleaseFile && !regularAt;
  if (c.role == Role::kTemporary && c.hazard == Hazard::kFolder) {
    reported.push_back("Zorvent.partial");
  }
  if (c.restore ? (c.role == Role::kBackUp && !regularAt) ||
                      (releaseIsNoFile && c.hazard != Hazard::kLink)
                : releaseIsNoFile ||
                      (c.role == Role::kBackUp && !regularAt && c.hazard != Hazard::kLink)) {
    reported.push_back("Zorvent.old");
  }
  const std::vector<std::string> reports = Reports(run);
  ASSERT_EQ(reports.size(), reported.size()) << run.output;
  for (size_t i = 0; i < reports.size(); ++i) {
    EXPECT_EQ(reports[i].rfind(
                  kFilePrefix + install_ + kPathSeparator + kPathSeparator + reported[i] + ":", 0),
              0u)
        << reports[i];
  }
  if (!c.restore && releaseIsNoFile) {
    EXPECT_EQ(support::ReadFile(backup), Saved(1));  // an earlier back-up is not lost
  }
  // No temporary of the run's own is left; a planted folder stays.
  const std::string temporary = At("Zorvent.partial");
  EXPECT_EQ(support::Exists(temporary), c.role == Role::kTemporary && c.hazard == Hazard::kFolder);
  for (const std::string& entry : support::ListTree(install_)) {
    EXPECT_TRUE(entry.find(".partial") == std::string::npos ||
                entry.rfind("Zorvent.partial", 0) == 0)
        << entry << " left";
  }
  if (c.hazard == Hazard::kFifo) {
    std::remove(at.c_str());  // nobody may read it once the test is done
  }
}

INSTANTIATE_TEST_SUITE_P(Table, CopyHazards, ::testing::ValuesIn(AllCopyHazards()),
                         [](const ::testing::TestParamInfo<CopyHazard>& info) {
                           return NameOf(info.param);
                         });

// A hard link at each row's temporary to a file outside that is marked
// read-only: the deletion of a leftover temporary refuses it (read-only), so
// only the temporary's creation as a new file keeps the copy from writing
// through it. Nothing outside changes, and no row's target loses a byte.
TEST_F(FaultFixture, AHardLinkAtEachTemporaryWritesNothingThrough) {
  const std::string temporaries[] = {"Velmora.partial", "Zorvent.partial", "Quibra.partial",
                                     "TandorUp.partial", "Tandor.partial"};
  for (const bool restore : {false, true}) {
    std::vector<std::string> victims;
    for (int i = 0; i < 5; ++i) {
      support::WriteFile(At(kRows[i][0]), "current " + std::to_string(i));
      support::WriteFile(At(kRows[i][1]), "saved " + std::to_string(i));
      victims.push_back(Join(outside_, "victim" + std::to_string(i) + ".txt"));
      support::WriteFile(victims.back(), "victim");
      support::SetReadOnly(victims.back(), true);
      if (!support::MakeHardLink(At(temporaries[i]), victims.back())) {
        support::SetReadOnly(victims.back(), false);
        GTEST_SKIP() << "cannot make a hard link here";
      }
    }
    Installed();
    const support::Run run = Run(restore ? "-g -revert" : "-g -rename");
    // The names are those of earlier builds' temporaries: each is a leftover
    // that cannot be removed (the read-only mark is its victim's), and is
    // reported; the copies go on under names of their own.
    std::vector<std::string> reports = Reports(run);
    std::sort(reports.begin(), reports.end());
    ASSERT_EQ(reports.size(), 5u) << run.output;
    std::vector<std::string> sorted(std::begin(temporaries), std::end(temporaries));
    std::sort(sorted.begin(), sorted.end());
    for (int i = 0; i < 5; ++i) {
      EXPECT_EQ(reports[i].rfind(
                    kFilePrefix + install_ + kPathSeparator + kPathSeparator + sorted[i] + ":", 0),
                0u)
          << reports[i];
      EXPECT_NE(reports[i].find("(5)"), std::string::npos) << reports[i];
    }
    for (int i = 0; i < 5; ++i) {
      EXPECT_EQ(support::ReadFile(victims[i]), "victim") << temporaries[i] << run.output;
      if (restore) {
        EXPECT_EQ(support::ReadFile(At(kRows[i][0])), "saved " + std::to_string(i));
        EXPECT_FALSE(support::Exists(At(kRows[i][1])));
      } else {
        EXPECT_EQ(support::ReadFile(At(kRows[i][0])), "current " + std::to_string(i));
        EXPECT_EQ(support::ReadFile(At(kRows[i][1])), "current " + std::to_string(i));
      }
      support::SetReadOnly(victims[i], false);
      support::SetReadOnly(At(temporaries[i]), false);
      std::remove(At(temporaries[i]).c_str());
    }
  }
}

// A hard link to a file outside, planted at the very name the run creates
// its first temporary at, in the instant before it does (whatever token
// the name carries): the temporary is made new under another name, nothing
// is written through the link, and every row is copied.
TEST_F(FaultFixture, AHardLinkPlantedAsATemporaryIsCreatedWritesNothingThrough) {
  const std::string victim = Join(outside_, "victim.txt");
  for (const bool restore : {false, true}) {
    const std::string what = restore ? "restore" : "back-up";
    support::WriteFile(victim, "victim");
    for (int i = 0; i < 5; ++i) {
      support::WriteFile(At(kRows[i][0]), "current " + std::to_string(i));
      support::WriteFile(At(kRows[i][1]), "saved " + std::to_string(i));
    }
    Installed();
    support::RunOptions planting;
    planting.plantAtTemporary = victim;
    const support::Run run = support::RunProgram(restore ? "-g -revert" : "-g -rename", planting);
    const std::string& planted = run.planted;
    if (planted.empty()) {
      GTEST_SKIP() << "cannot plant at the moment of creation here";
    }
    EXPECT_EQ(run.exitCode, 0) << what;
    EXPECT_EQ(Reports(run), std::vector<std::string>()) << what << ": " << run.output;
    EXPECT_EQ(support::ReadFile(victim), "victim") << what;
    for (int i = 0; i < 5; ++i) {
      const std::string expected = (restore ? "saved " : "current ") + std::to_string(i);
      EXPECT_EQ(support::ReadFile(At(kRows[i][0])), expected) << what;
      if (restore) {
        EXPECT_FALSE(support::Exists(At(kRows[i][1]))) << what;
      } else {
        EXPECT_EQ(support::ReadFile(At(kRows[i][1])), expected) << what;
      }
    }
    std::remove(planted.c_str());
  }
}

// A source that opens well and then fails to read (a bad sector, a network
// drive gone), from its first byte or after its first block, in the middle
// of the kernel's copy or of the block loop, or only once at its first byte
// (a read that would succeed if tried again): no copy is put in place, no
// temporary is left, a back-up whose copy back failed is kept, and the row
// is reported with the read's code.
TEST_F(FaultFixture, AReadFailingAfterAGoodOpenCostsNoFile) {
  const std::string large(3 * kCopyBlock + 100, 'x');  // more than one block
  const struct {
    long offset;
    bool transient;
  } failures[] = {{0, false}, {static_cast<long>(kCopyBlock), false}, {0, true}};
  for (const auto& failure : failures) {
    const long offset = failure.offset;
    for (const bool restore : {false, true}) {
      const std::string what = (restore ? "restore, " : "back-up, ") + std::to_string(offset) +
                               (failure.transient ? ", once" : "");
      support::WriteFile(At("Velmora.exe"), restore ? "current" : large);
      support::WriteFile(At("Velmora.old"), restore ? large : "earlier");
      Installed();
      support::RunOptions failingReads;
      failingReads.failReadsOf = At(restore ? "Velmora.old" : "Velmora.exe");
      failingReads.failReadsFrom = offset;
      failingReads.failReadsOnce = failure.transient;
      const support::Run run =
          support::RunProgram(restore ? "-g -revert" : "-g -rename", failingReads);
      if (!run.arranged) {
        GTEST_SKIP() << "cannot make a read fail here";
      }
      EXPECT_EQ(run.exitCode, 0) << what;
      EXPECT_TRUE(support::ReadFile(At("Velmora.exe")) == (restore ? "current" : large)) << what;
      ASSERT_TRUE(support::Exists(At("Velmora.old"))) << what << ": " << run.output;
      EXPECT_TRUE(support::ReadFile(At("Velmora.old")) == (restore ? large : "earlier")) << what;
      for (const std::string& entry : support::ListTree(install_)) {
        EXPECT_EQ(entry.find(".partial"), std::string::npos) << what << ": " << entry << " left";
      }
      const std::string own =
          kFilePrefix + install_ + kPathSeparator + kPathSeparator + "Velmora.old:";
      if (!restore) {
        // The back-up that could not be made is reported with the read's code.
        const std::vector<std::string> reports = Reports(run);
        ASSERT_EQ(reports.size(), 1u) << what << ": " << run.output;
        EXPECT_EQ(reports[0].rfind(own, 0), 0u) << reports[0];
        EXPECT_EQ(reports[0].find("(2)"), std::string::npos) << reports[0];
        continue;
      }
      // The kept back-up is reported with the read's code, whether it failed
      // at once or after a block; the other four are missing, each reported
      // as such.
      std::vector<std::string> reports = Reports(run);
      ASSERT_EQ(reports.size(), 5u) << what << ": " << run.output;
      EXPECT_EQ(reports[0].rfind(own, 0), 0u) << reports[0];
      EXPECT_EQ(reports[0].find("(2)"), std::string::npos) << "not a missing file: " << reports[0];
      for (size_t i = 1; i < reports.size(); ++i) {
        EXPECT_NE(reports[i].find(".old:" + support::Reason(ERROR_FILE_NOT_FOUND) + "(2)"),
                  std::string::npos)
            << reports[i];
      }
    }
  }
}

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

// A record whose way passes through a loop of links: the walk gives up after
// as many links as the kernel follows in one path, in bounded time.
TEST_F(FaultFixture, ARecordThroughALinkLoopEndsInTime) {
  if (!support::MakeRawLink(Join(scratch_, "loop1"), "loop2") ||
      !support::MakeRawLink(Join(scratch_, "loop2"), "loop1")) {
    GTEST_SKIP() << "cannot make links here";
  }
  Lay({"data/", "data/players/", "data/players/save.dat", "Velmora.cfg"});
  support::WriteInstallFolder(Join(Join(scratch_, "loop1"), "Velmora") + kPathSeparator);
  const support::Run run =
      support::RunProgram("-g -save -mod -proto -root", KilledAfterTwentySeconds());
  ASSERT_NE(run.exitCode, support::kKilledExitCode) << "the run hung";
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_TRUE(support::Exists(At("data/players/save.dat")));
  EXPECT_TRUE(support::Exists(At("Velmora.cfg")));
  for (const std::string& line : Lines(run.output)) {
    EXPECT_EQ(line.rfind("Could not remove", 0), 0u) << line;
  }
}

// The bound on links is the kernel's own: a chain of forty links on the way is
// followed, one of forty-one refused before anything is deleted.
TEST_F(FaultFixture, ARecordThroughMoreLinksThanTheKernelFollowsIsRefused) {
  if (std::string(kPathSeparator) != "/") {
    // Wine reads a link's owner from its target, so there no link on the way
    // is followed at all, and the forty that must be cannot be.
    GTEST_SKIP() << "under Wine no link on the way to the install folder is followed";
  }
  if (!support::MakeRawLink(Join(scratch_, "hop1"), ".")) {
    GTEST_SKIP() << "cannot make links here";
  }
  for (int i = 2; i <= 41; ++i) {
    ASSERT_TRUE(support::MakeRawLink(Join(scratch_, "hop" + std::to_string(i)),
                                     "hop" + std::to_string(i - 1)));
  }
  Lay({"data/", "data/players/", "data/players/save.dat"});
  support::WriteInstallFolder(Join(Join(scratch_, "hop41"), "Velmora") + kPathSeparator);
  support::Run run = support::RunProgram("-g -save");
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_TRUE(support::Exists(At("data/players/save.dat"))) << run.output;
  for (const std::string& line : Lines(run.output)) {
    EXPECT_EQ(line.rfind("Could not remove", 0), 0u) << line;
  }
  support::WriteInstallFolder(Join(Join(scratch_, "hop40"), "Velmora") + kPathSeparator);
  run = support::RunProgram("-g -save");
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_FALSE(support::Exists(At("data"))) << run.output;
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

// A record that names the root of a volume, in every spelling that reaches
// it: the cleanup works below it, and the root itself is never emptied.
TEST_F(FaultFixture, AVolumeRootIsNeverPurged) {
  const std::string folder = Join(scratch_, "volume");
  support::MakeFolder(folder);
  const std::string root = support::MakeVolume(folder);
  if (root.empty()) {
    GTEST_SKIP() << "cannot make a volume here";
  }
  struct Remove {
    std::string folder;
    ~Remove() { support::RemoveVolume(folder); }
  } remove{folder};
  const std::string sep = kPathSeparator;
  support::MakeFolder(Join(folder, "sub"));
  const bool linked = support::MakeFolderLink(Join(scratch_, "to-volume"), root + sep);
  std::vector<std::string> spellings = {root + sep,
                                        root + sep + std::string(1, '\0') + "more" + sep};
  if (linked)
    spellings.push_back(Join(scratch_, "to-volume") + sep);
  for (const std::string& spelling : spellings) {
    support::WriteFile(Join(folder, "precious.txt"), "on the volume");
    support::MakeFolder(Join(Join(folder, "data"), "players"));
    support::WriteFile(Join(Join(Join(folder, "data"), "players"), "save.dat"), "save");
    support::WriteRecordValue(REG_SZ, spelling + std::string(1, '\0'));
    const support::Run run = support::RunProgram("-g -save -mod -proto -root");
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(support::ReadFile(Join(folder, "precious.txt")), "on the volume") << spelling;
    EXPECT_FALSE(support::Exists(Join(folder, "data"))) << spelling;  // below the root: its job
    // Below the root, every step as usual.
    const std::string text = spelling.substr(0, spelling.find('\0'));
    const std::vector<std::string> below = {
        support::DirectoryReport(text + support::Native("data/proto"), ERROR_FILE_NOT_FOUND),
        "Deleting File: save.dat",
        support::DirectoryReport(text + support::Native("modules/velmora"), ERROR_PATH_NOT_FOUND),
        support::DirectoryReport(text + "modules", ERROR_FILE_NOT_FOUND),
        support::FixedFileReport(text + "Velmora.cfg", ERROR_FILE_NOT_FOUND),
        support::FixedFileReport(text + "debug.txt", ERROR_FILE_NOT_FOUND),
    };
    const std::vector<std::string> lines = Lines(run.output);
    ASSERT_EQ(lines.size(), below.size() + 1) << run.output;
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.end() - 1), below) << spelling;
    // The root's own removal fails and is reported; the code is the
    // system's (a mount point is busy, "sub/.." is not empty, ...).
    const std::string& last = lines.back();
    const size_t open = last.rfind('(');
    ASSERT_NE(open, std::string::npos) << last;
    const DWORD code = static_cast<DWORD>(std::stoul(last.substr(open + 1)));
    EXPECT_NE(code, 0u) << last;
    EXPECT_EQ(last, support::DirectoryReport(text, code));
  }
  // A ".." names no folder of its own: nothing at all happens.
  support::MakeFolder(Join(Join(folder, "data"), "players"));
  support::WriteRecordValue(REG_SZ, root + sep + "sub" + sep + ".." + sep + std::string(1, '\0'));
  const support::Run run = support::RunProgram("-g -save -mod -proto -root");
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.output, "");
  EXPECT_TRUE(support::Exists(Join(Join(folder, "data"), "players")));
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

// A back-up the run may delete but not read: it cannot be copied back, so it
// must stay, as the only copy there is.
TEST_F(FaultFixture, ABackUpThatCannotBeReadIsKept) {
  if (!support::CanRunAsOtherUser()) {
    GTEST_SKIP() << "needs root and setpriv to run as another user";
  }
  Lay({"Velmora.old", "Velmora.exe"});
  support::WriteInstallFolder(install_ + kPathSeparator);
  support::GiveToOtherUser(scratch_);
  support::GiveToOtherUser(std::getenv("VELMORA_REGISTRY"));
  ASSERT_EQ(system(("chmod 0200 '" + At("Velmora.old") + "'").c_str()), 0);
  const support::Run run = support::RunProgram("-g -revert", AsOtherUser());
  EXPECT_EQ(run.exitCode, 0);
  ASSERT_TRUE(support::Exists(At("Velmora.old"))) << run.output;
  ASSERT_EQ(system(("chmod 0644 '" + At("Velmora.old") + "'").c_str()), 0);
  EXPECT_EQ(support::ReadFile(At("Velmora.old")), "content of Velmora.old");
  EXPECT_EQ(support::ReadFile(At("Velmora.exe")), "content of Velmora.exe");
}

// Records that name no folder of their own: relative texts, resolved against
// whatever folder the caller happens to be in, and texts with "." or "..".
// Each gives no folder: nothing is touched and nothing is written.
TEST_F(FaultFixture, RecordsThatNameNoFolderOfTheirOwn) {
  Lay({"data/", "data/players/", "data/players/save.dat", "Velmora.cfg"});
  const std::string sep = kPathSeparator;
  std::vector<std::string> records = {"Velmora" + sep,
                                      "." + sep + "Velmora" + sep,
                                      "Velmora",
                                      install_ + sep + "data" + sep + ".." + sep,
                                      install_ + sep + "." + sep,
                                      "." + sep,
                                      ".." + sep};
  if (sep == "/") {
    records.push_back("/proc/self/cwd/Velmora/");  // a magic link to the caller's folder
    records.push_back("/proc/self/root" + install_ + "/");
  }
  support::MakeFolder(Join(scratch_, "drive"));
  const std::string volume = support::MakeVolume(Join(scratch_, "drive"));
  struct Remove {
    std::string folder;
    ~Remove() {
      if (!folder.empty())
        support::RemoveVolume(folder);
    }
  } remove{volume.empty() ? "" : Join(scratch_, "drive")};
  if (volume.size() == 2 && volume[1] == ':') {
    // "Y:" alone is the drive's current folder, wherever that is.
    records.push_back(volume);
    records.push_back(volume + "Velmora" + sep);
  }
  const std::string previous =
      support::ChangeCurrentFolder(volume.size() == 2 ? volume + sep : scratch_);
  for (const std::string& record : records) {
    support::WriteRecordValue(REG_SZ, record + std::string(1, '\0'));
    const support::Run run = Run("-g -save -root");
    EXPECT_EQ(run.output, "") << record;
    EXPECT_EQ(support::ReadFile(At("data/players/save.dat")), "content of data/players/save.dat")
        << record;
    EXPECT_TRUE(support::Exists(At("Velmora.cfg"))) << record;
  }
  support::ChangeCurrentFolder(previous);
}

// An install folder reached through a link: followed when the running user
// (or root) made it, as a player who moved the game with a link of their
// own; never when another user could have planted it.
TEST_F(FaultFixture, AnInstallFolderLinkCountsOnlyFromItsOwner) {
  if (!support::CanRunAsOtherUser()) {
    GTEST_SKIP() << "needs root and another user to own a link";
  }
  const std::string planted = Join(scratch_, "planted");
  ASSERT_TRUE(support::MakeFolderLink(planted, outside_));
  ASSERT_EQ(system(("chown -h 65534:65534 '" + planted + "'").c_str()), 0);
  support::WriteInstallFolder(Join(planted, "inner") + kPathSeparator);
  support::Run run = Run("-g -save -mod -proto -root");
  for (const std::string& line : Lines(run.output)) {
    EXPECT_EQ(line.rfind("Could not remove", 0), 0u) << line;  // nothing deleted
  }
  support::WriteInstallFolder(planted + kPathSeparator);
  run = Run("-g -save -mod -proto -root");
  EXPECT_TRUE(support::Exists(planted));
  EXPECT_NE(run.output.find(planted + kPathSeparator + ":Access is denied.(5)"), std::string::npos)
      << run.output;

  Lay({"data/", "data/players/", "data/players/save.dat"});
  const std::string own = Join(scratch_, "moved");
  ASSERT_TRUE(support::MakeFolderLink(own, install_));
  support::WriteInstallFolder(own + kPathSeparator);
  run = Run("-g -save");
  EXPECT_FALSE(support::Exists(At("data"))) << run.output;
}

// The release-file copies go where the cleanup goes: a link of another
// user's on the way to the install folder is refused for them too, and the
// back-up is not written through it.
TEST_F(FaultFixture, ReleaseCopiesFollowNoInstallFolderLinkOfAnotherUser) {
  if (!support::CanRunAsOtherUser()) {
    GTEST_SKIP() << "needs root and another user to own a link";
  }
  support::WriteFile(Join(outside_, "Velmora.exe"), "the victim's release");
  support::WriteFile(Join(outside_, "Velmora.old"), "the victim's back-up");
  const std::string planted = Join(scratch_, "planted");
  ASSERT_TRUE(support::MakeFolderLink(planted, outside_));
  ASSERT_EQ(system(("chown -h 65534:65534 '" + planted + "'").c_str()), 0);
  support::WriteInstallFolder(planted + kPathSeparator);
  Run("-g -rename");
  support::WriteFile(Join(outside_, "Velmora.exe"), "the victim's update");
  Run("-g -revert");
  EXPECT_EQ(support::ReadFile(Join(outside_, "Velmora.old")), "the victim's back-up");
  EXPECT_EQ(support::ReadFile(Join(outside_, "Velmora.exe")), "the victim's update");
}

// A FIFO where a release file or its back-up should be, which whoever may
// write the install folder can make: the copy must not wait for a writer or
// a reader that never comes. The cleanup deletes FIFOs as files already.
TEST_F(FaultFixture, AFifoAsAReleaseFileBlocksNothing) {
  support::WriteInstallFolder(install_ + kPathSeparator);
  if (!support::MakeFifo(At("Velmora.exe"))) {
    GTEST_SKIP() << "no FIFO can be made here";
  }
  // A run that would block for ever fails instead.
  support::RunOptions deadline;
  deadline.deadlineSeconds = 10;
  support::Run run = support::RunProgram("-g -rename", deadline);
  EXPECT_EQ(run.exitCode, 0) << "a FIFO to copy from";
  support::WriteFile(At("Velmora.old"), "saved");
  run = support::RunProgram("-g -revert", deadline);
  EXPECT_EQ(run.exitCode, 0) << "a FIFO to copy back over";
  EXPECT_EQ(support::ReadFile(At("Velmora.old")), "saved");  // not copied back whole: kept
}

// Under a descriptor limit of 4 a purge of a deep chain in the install folder
// gives back every folder's descriptor but the install folder's: the lock
// stays held to the run's end, so no other run could start midway.
TEST_F(FaultFixture, TheLockHoldsForTheWholeRunUnderFourDescriptors) {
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
TEST_F(FaultFixture, AnyDepthUnderAnyDescriptorLimit) {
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
TEST_F(FaultFixture, AReopenedFolderIsNotReadAgainFromItsStart) {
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
TEST_F(FaultFixture, ADeepInstallFolderUnderASmallDescriptorLimit) {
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

// A folder reopened through ".." after giving its descriptor back must go on
// from where its listing stood, also where a reopened folder's offsets are
// not those of the descriptor it gave back: an overlay's merged folder (as in
// containers) counts its offsets in the listing it builds at each opening.
TEST_F(FaultFixture, AReopenedFolderOnAnOverlayIsEmptiedWhole) {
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
TEST_F(FaultFixture, RunningOutOfMemoryOnADeepBranchEndsWithStatusZero) {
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
TEST_F(FaultFixture, RunningOutOfMemoryBeforeTheWorkEndsWithStatusZero) {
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

// A record in the long form ("\\?\C:\Games\Velmora\") works for every mode,
// and the lines show its paths as built from it.
TEST_F(FaultFixture, ALongFormRecordWorksForEveryMode) {
  if (std::string(kPathSeparator) != "\\") {
    GTEST_SKIP() << "the \\\\?\\ form is Windows' own";
  }
  Lay({"data/", "data/players/", "data/players/save.dat", "Velmora.exe", "Velmora.cfg"});
  const std::string record = "\\\\?\\" + install_ + "\\";
  support::WriteInstallFolder(record);
  Run("-g -rename");
  EXPECT_EQ(support::ReadFile(At("Velmora.old")), "content of Velmora.exe");
  support::WriteFile(At("Velmora.exe"), "replaced");
  Run("-g -revert");
  EXPECT_EQ(support::ReadFile(At("Velmora.exe")), "content of Velmora.exe");
  EXPECT_FALSE(support::Exists(At("Velmora.old")));
  const support::Run run = Run("-g -save");
  EXPECT_FALSE(support::Exists(At("data"))) << run.output;
  EXPECT_FALSE(support::Exists(At("Velmora.cfg"))) << run.output;
  EXPECT_NE(run.output.find("Could not remove " + record + "debug.txt:"), std::string::npos)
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
