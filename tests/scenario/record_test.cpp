// The install folder is the one the installer recorded, named exactly: a
// Unicode record names its own folder and never a look-alike beside it, a
// short (8.3) record names the folder Windows' own calls would, and a link on
// the way is followed only under the one rule for links. Every case lays
// neighbours with sentinels that must stay as they were.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "scenario/fault_rows.h"
#include "support/installation.h"
#include "support/lines.h"
#include "support/support.h"

namespace {

using scenario::KilledAfterTwentySeconds;
using support::Join;
using support::Lines;
using support::Reports;

const std::vector<std::string> kGame = {"data/",
                                        "data/proto/",
                                        "data/proto/p.dat",
                                        "data/players/",
                                        "data/players/save.dat",
                                        "modules/",
                                        "modules/m.dat",
                                        "modules/velmora/",
                                        "modules/velmora/v.dat",
                                        "Velmora.cfg",
                                        "debug.txt",
                                        "Velmora.exe",
                                        "Velmora.old"};

// Each record names a folder of its own laying; the install folder of the
// fixture stays empty beside them.
class NamedExactly : public support::Installation {
 protected:
  // The game below `folder`, a UTF-8 path made with its names as they stand.
  static void LayGameUtf8(const std::string& folder) {
    ASSERT_TRUE(support::MakeFolderUtf8(folder)) << folder;
    for (const std::string& entry : kGame) {
      const std::string path = Join(folder, support::Native(entry));
      if (entry.back() == '/') {
        ASSERT_TRUE(support::MakeFolderUtf8(path.substr(0, path.size() - 1))) << path;
      } else {
        ASSERT_TRUE(support::WriteFileUtf8(path, "content of " + entry)) << path;
      }
    }
  }
  // A neighbour of plain ASCII names, with the game's tree as its sentinel.
  static void LayNeighbour(const std::string& folder) {
    support::MakeFolder(folder);
    support::LayOut(folder, kGame);
  }
  static void ExpectUntouched(const std::string& folder) {
    std::vector<std::string> all = support::Native(kGame);
    std::sort(all.begin(), all.end());
    EXPECT_EQ(support::ListTree(folder), all) << folder;
    EXPECT_EQ(support::ReadFile(Join(folder, support::Native("data/players/save.dat"))),
              "content of data/players/save.dat")
        << folder;
  }
};

// Records a Unicode installer writes (RegSetValueExW on Windows), each beside
// the folder a best-fit conversion to the code page would make of it.
struct UnicodeRecord {
  const char* name;
  const char* own;        // UTF-8
  const char* neighbour;  // what best fit makes of `own`, "/" as the separator
};

class UnicodeRecords : public NamedExactly, public ::testing::WithParamInterface<UnicodeRecord> {};

void PrintTo(const UnicodeRecord& record, std::ostream* out) {
  *out << record.name;
}

TEST_P(UnicodeRecords, EmptyOnlyTheirOwnFolder) {
  const UnicodeRecord& record = GetParam();
  const std::string own = Join(scratch_, record.own);
  const std::string neighbour = Join(scratch_, support::Native(record.neighbour));
  LayGameUtf8(own);
  LayNeighbour(neighbour);
  support::WriteInstallFolderUtf8(own + kPathSeparator);
  const support::Run run = support::RunProgram("-g -save -mod -proto -root");
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(Reports(run), std::vector<std::string>{}) << run.output;
  EXPECT_FALSE(support::HoldsUtf8(scratch_, record.own)) << run.output;
  ExpectUntouched(neighbour);
}

INSTANTIATE_TEST_SUITE_P(
    Table, UnicodeRecords,
    ::testing::Values(UnicodeRecord{"FullwidthLetter", "Game\xEF\xBC\xA1", "GameA"},
                      UnicodeRecord{"LetterWithStroke", "Z\xC5\x82oty", "Zloty"},
                      // U+FF3C, the fullwidth reverse solidus: best fit makes it "\".
                      UnicodeRecord{"FullwidthBackslash", "x\xEF\xBC\xBCVelmora", "x/Velmora"}),
    [](const ::testing::TestParamInfo<UnicodeRecord>& info) {
      return std::string(info.param.name);
    });

// A record in short names names the entries whose 8.3 names match, as
// Windows' own path calls resolve it; the folder beside it with another
// short name stays.
TEST_F(NamedExactly, AShortNameRecordNamesItsOwnFolder) {
  const std::string parent = Join(scratch_, "Revision Folder");
  const std::string own = Join(parent, "Velmora Game Files");
  const std::string neighbour = Join(parent, "Velmora Game Saves");
  support::MakeFolder(parent);
  LayGameUtf8(own);
  LayNeighbour(neighbour);
  const std::string shortForm = support::ShortPath(own);
  if (shortForm.empty() || shortForm == own) {
    GTEST_SKIP() << "no short names here";
  }
  support::WriteInstallFolderUtf8(shortForm + kPathSeparator);
  const support::Run run = support::RunProgram("-g -save -mod -proto -root");
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(Reports(run), std::vector<std::string>{}) << shortForm << "\n" << run.output;
  EXPECT_FALSE(support::Exists(own)) << run.output;
  ExpectUntouched(neighbour);
}

// A folder that holds case twins ("Game" and "game", as a case-sensitive
// folder may): the record's own spelling is the install folder, whichever
// twin the folder lists first; the other stays whole.
TEST_F(NamedExactly, ARecordNamesItsOwnSpellingBesideACaseTwin) {
  const std::string parent = Join(scratch_, "Twins");
  const std::string own = Join(parent, "game");
  const std::string twin = Join(parent, "Game");
  for (const bool ownFirst : {true, false}) {
    SCOPED_TRACE(ownFirst ? "the record's own laid first" : "the twin laid first");
    support::MakeFolder(parent);
    // Laid under names of their own, then renamed exactly: Wine would take
    // one for the other. A folder lists its entries in an order of its own
    // making; each order is laid once.
    const std::string laidOwn = Join(parent, "laid-own");
    const std::string laidTwin = Join(parent, "laid-twin");
    LayNeighbour(laidOwn);
    LayNeighbour(laidTwin);
    const bool renamed =
        ownFirst ? support::RenameExactly(laidOwn, own) && support::RenameExactly(laidTwin, twin)
                 : support::RenameExactly(laidTwin, twin) && support::RenameExactly(laidOwn, own);
    if (!renamed) {
      GTEST_SKIP() << "cannot lay case twins here";
    }
    support::WriteInstallFolderUtf8(own + kPathSeparator);
    const support::Run run = support::RunProgram("-g -save -mod -proto -root");
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(Reports(run), std::vector<std::string>{}) << run.output;
    for (const std::string& entry : support::ListTree(parent)) {
      EXPECT_EQ(entry.rfind(std::string("Game") + kPathSeparator, 0), 0u) << entry << " left";
    }
    ExpectUntouched(twin);
    EXPECT_TRUE(support::RenameExactly(twin, Join(scratch_, ownFirst ? "kept-1" : "kept-2")));
  }
}

// Outside the "\\?\" form Windows' path calls drop a name's trailing dots
// and blanks, so such a record may mean another folder than it spells: it is
// refused like every record that names no folder of its own.
TEST_F(NamedExactly, TrailingDotsAndBlanksOutsideTheLongFormNameNoFolder) {
  if (std::string(kPathSeparator) != "\\") {
    GTEST_SKIP() << "a POSIX name keeps its dots and blanks";
  }
  const std::string install = Join(scratch_, "Velmora");
  LayNeighbour(install);
  for (const std::string& record : {install + ".\\", install + " \\", install + "\\data.\\..\\",
                                    Join(scratch_, "Velmora. \\")}) {
    support::WriteInstallFolderUtf8(record);
    const support::Run run = support::RunProgram("-g -save -mod -proto -root");
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.output, "") << record;
    ExpectUntouched(install);
  }
}

// A link in the tree whose target is the same path in a look-alike of the
// install folder: a case twin, a sibling without the trailing dot, the same
// path on another drive. It goes as a link or stays, reported; what it
// points to stays.
struct Twin {
  const char* name;
  // Lays the install folder with a link in it to the victim; gives the
  // record, or "" when this cannot be made here (with `why`).
  std::string (*lay)(const std::string& scratch, std::string* victim, std::string* why);
};

class Twins : public NamedExactly, public ::testing::WithParamInterface<Twin> {};

void PrintTo(const Twin& twin, std::ostream* out) {
  *out << twin.name;
}

// The install folder `install`, its twin `twin` holding data/victim.dat, and
// the link data/victim.dat in the install folder to it. Both are laid under
// names of their own and then renamed exactly: Wine would take a case twin
// for the folder it is a twin of.
std::string LayTwins(const std::string& scratch, const std::string& install,
                     const std::string& twin, std::string* victim, std::string* why) {
  const std::string twinParent = twin.substr(0, twin.rfind(kPathSeparator[0]));
  const std::string laidTwin = Join(twinParent, "laid-twin");  // on the twin's own volume
  const std::string laidInstall = Join(scratch, "laid-install");
  support::MakeFolder(twinParent);
  support::LayOut(laidTwin, {"data/"});
  support::WriteFile(Join(laidTwin, support::Native("data/victim.dat")), "victim");
  support::MakeFolder(laidInstall);
  support::LayOut(laidInstall, {"data/", "data/players/", "data/players/save.dat"});
  *victim = Join(twin, support::Native("data/victim.dat"));
  if (!support::MakeRawLink(Join(laidInstall, support::Native("data/victim.dat")), *victim)) {
    *why = "cannot make a link here";
    return "";
  }
  if (!support::RenameExactly(laidTwin, twin) || !support::RenameExactly(laidInstall, install)) {
    *why = "cannot rename to " + twin + " and " + install;
    return "";
  }
  return install + kPathSeparator;
}

const Twin kTwins[] = {
    {"CaseTwin",
     [](const std::string& scratch, std::string* victim, std::string* why) {
       return LayTwins(scratch, Join(scratch, "Inst"), Join(scratch, "INST"), victim, why);
     }},
    {"TrailingDotSibling",
     [](const std::string& scratch, std::string* victim, std::string* why) {
       const std::string record =
           LayTwins(scratch, Join(scratch, "Game."), Join(scratch, "Game"), victim, why);
       // Windows keeps the dot only in the long form.
       return record.empty() || kPathSeparator[0] != '\\' ? record : "\\\\?\\" + record;
     }},
    {"SamePathOnAnotherDrive",
     [](const std::string& scratch, std::string* victim, std::string* why) {
       const std::string drive = Join(scratch, "drive");
       support::MakeFolder(drive);
       const std::string root = support::MakeVolume(drive);
       if (root.empty()) {
         *why = "cannot make a volume here";
         return std::string();
       }
       // The install folder's path from its volume's root, below the other
       // volume's root: on Windows "Y:\<the same path>".
       const std::string install = Join(scratch, "Inst");
       const std::string fromRoot = kPathSeparator[0] == '\\' ? install.substr(2) : install;
       return LayTwins(scratch, install, drive + fromRoot, victim, why);
     }},
};

TEST_P(Twins, AreNeverDeletedThrough) {
  std::string victim;
  std::string why;
  const std::string record = GetParam().lay(scratch_, &victim, &why);
  struct Remove {
    std::string drive;
    ~Remove() {
      if (!drive.empty())
        support::RemoveVolume(drive);
    }
  } remove{std::string(GetParam().name) == "SamePathOnAnotherDrive" ? Join(scratch_, "drive") : ""};
  if (record.empty()) {
    GTEST_SKIP() << why;
  }
  support::WriteInstallFolderUtf8(record);
  const support::Run run = support::RunProgram("-g -save -mod -proto -root");
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(support::ReadFile(victim), "victim") << run.output;
}

INSTANTIATE_TEST_SUITE_P(Table, Twins, ::testing::ValuesIn(kTwins),
                         [](const ::testing::TestParamInfo<Twin>& info) {
                           return std::string(info.param.name);
                         });

// The one rule for links on the way to the install folder: a link is
// followed only when root (the administrators) or the running user owns it,
// The one rule for links on the way to the install folder: a link is
// followed only when root (the administrators) or the running user owns it,
// and no other user may change it or any folder the walk passed through
// since its start; every link in its target is judged the same way. A run
// refused by it deletes nothing and reports every removal with code 5. On
// Windows a link at the install folder's own name is never followed (its
// owner need not be its maker): every removal below it reports code 1921,
// and the removal of the install folder removes the link itself where the
// system opens a link as itself.
struct LinkRow {
  const char* name;
  // Lays the links below `scratch` to `install`; gives the record, or "" when
  // the row cannot be made here (with `why`).
  std::string (*lay)(const std::string& scratch, const std::string& install, std::string* why);
  bool followed;      // where the system tells a link's own owner
  bool linkOnTheWay;  // a link before the last one, which is the install folder itself
};

bool FollowsLinkAtInstallFolder() {
  return kPathSeparator[0] == '/';
}

class LinkRule : public NamedExactly, public ::testing::WithParamInterface<LinkRow> {};

void PrintTo(const LinkRow& row, std::ostream* out) {
  *out << row.name;
}

std::string Link(const std::string& link, const std::string& target, std::string* why) {
  if (!support::MakeFolderLink(link, target)) {
    *why = "cannot make a folder link here";
    return "";
  }
  return link;
}

std::string OthersLink(const std::string& link, const std::string& target, std::string* why) {
  if (Link(link, target, why).empty())
    return "";
  if (!support::GiveLinkToOtherUser(link)) {
    *why = "cannot hand a link to another user here";
    return "";
  }
  return link;
}

// `folder` made with `mode`; false where modes cannot be set.
bool FolderWithMode(const std::string& folder, unsigned mode, std::string* why) {
  support::MakeFolder(folder);
  if (!support::SetPermissions(folder, mode)) {
    *why = "no permission bits here";
    return false;
  }
  return true;
}

std::string WithSeparator(const std::string& path) {
  return path.empty() ? path : path + kPathSeparator;
}

// A folder `hold` of the running user's, nobody else may write, in `above`;
// the link `moved` in it to `install`. The record names the link.
std::string LinkBelow(const std::string& above, const std::string& install, std::string* why) {
  const std::string hold = Join(above, "hold");
  if (!FolderWithMode(hold, 0755, why))
    return std::string();
  return WithSeparator(Link(Join(hold, "moved"), install, why));
}

// A link to `install` made through a FUSE file system whose daemon is
// another user's or root's, in a folder of root's backing it.
std::string LinkOnFuse(const std::string& scratch, const std::string& install,
                       bool anotherUsersDaemon, std::string* why) {
  const std::string backing = Join(scratch, "backing");
  const std::string mounted = Join(scratch, "fuse");
  support::MakeFolder(backing);
  support::MakeFolder(mounted);
  if (!support::CanRunAsOtherUser() ||
      !support::MountListingFileSystem(backing, mounted, true, anotherUsersDaemon)) {
    *why = "FUSE cannot mount here (needs root, /dev/fuse and the tests' libfuse3 file system)";
    return std::string();
  }
  return WithSeparator(Link(Join(mounted, "moved"), install, why));
}

// The run's own link to the install folder, in a folder "open" of mode
// `kMode` below `scratch`.
template <unsigned kMode>
std::string OwnLinkInAFolderOfMode(const std::string& scratch, const std::string& install,
                                   std::string* why) {
  const std::string open = Join(scratch, "open");
  return FolderWithMode(open, kMode, why) ? WithSeparator(Link(Join(open, "moved"), install, why))
                                          : std::string();
}

// The same, one level down: "open" holds the folder that holds the link.
template <unsigned kMode>
std::string OwnLinkBelowAFolderOfMode(const std::string& scratch, const std::string& install,
                                      std::string* why) {
  const std::string open = Join(scratch, "open");
  return FolderWithMode(open, kMode, why) ? LinkBelow(open, install, why) : std::string();
}

const LinkRow kLinkRows[] = {
    {"OwnLink",
     [](const std::string& scratch, const std::string& install, std::string* why) {
       return WithSeparator(Link(Join(scratch, "moved"), install, why));
     },
     true, false},
    {"AnotherUsersLinkToOurFolder",
     [](const std::string& scratch, const std::string& install, std::string* why) {
       return WithSeparator(OthersLink(Join(scratch, "planted"), install, why));
     },
     false, false},
    {"ChainOfOwnLinks",
     [](const std::string& scratch, const std::string& install, std::string* why) {
       support::MakeFolder(Join(scratch, "hops"));
       if (Link(Join(Join(scratch, "hops"), "second"), install, why).empty())
         return std::string();
       return WithSeparator(Link(Join(scratch, "first"), Join(scratch, "hops"), why)) + "second" +
              kPathSeparator;
     },
     true, true},
    {"OwnLinkToAFolderHoldingAnotherUsersLink",
     [](const std::string& scratch, const std::string& install, std::string* why) {
       support::MakeFolder(Join(scratch, "hop"));
       if (OthersLink(Join(Join(scratch, "hop"), "deep"), install, why).empty())
         return std::string();
       return WithSeparator(Link(Join(scratch, "moved"), Join(scratch, "hop"), why)) + "deep" +
              kPathSeparator;
     },
     false, true},
    {"OwnLinkInAFolderOthersMayWrite", OwnLinkInAFolderOfMode<0777>, false, false},
    {"OwnLinkInAFolderOnlyOthersMayWrite", OwnLinkInAFolderOfMode<0757>, false, false},
    {"OwnLinkInAFolderItsGroupMayWrite", OwnLinkInAFolderOfMode<0775>, false, false},
    {"OwnLinkInAStickyFolder",  // as /tmp: others may add names, not replace ours
     OwnLinkInAFolderOfMode<01777>, true, false},
    // Root's link hard-linked into a folder where anyone may add names
    // (as anyone may where the kernel lets them link another's file): its
    // owner did not choose that name, nor does its target mean there what
    // it meant where its owner made it.
    {"SecondNameOfOwnLinkInAStickyFolder",
     [](const std::string& scratch, const std::string& install, std::string* why) {
       const std::string open = Join(scratch, "open");
       if (!FolderWithMode(open, 01777, why))
         return std::string();
       const std::string own = Link(Join(scratch, "moved"), install, why);
       if (own.empty())
         return std::string();
       if (!support::MakeHardLink(Join(open, "moved"), own)) {
         *why = "a link takes no second name here";
         return std::string();
       }
       return WithSeparator(Join(open, "moved"));
     },
     false, false},
    // A FUSE file system shows the owners its daemon gives: another user's
    // daemon, which fuse.conf may let root reach, shows a link of root's to
    // wherever he likes; root's own daemon shows what its folder holds.
    {"OwnLinkOnAFileSystemAnotherUsersDaemonShows",
     [](const std::string& scratch, const std::string& install, std::string* why) {
       return LinkOnFuse(scratch, install, true, why);
     },
     false, false},
    {"OwnLinkOnAFileSystemRootsDaemonShows",
     [](const std::string& scratch, const std::string& install, std::string* why) {
       return LinkOnFuse(scratch, install, false, why);
     },
     true, false},
    {"OwnLinkInAFolderOfAnotherUser",
     [](const std::string& scratch, const std::string& install, std::string* why) {
       const std::string theirs = Join(scratch, "theirs");
       if (!FolderWithMode(theirs, 0755, why))
         return std::string();
       if (!support::CanRunAsOtherUser()) {
         *why = "needs root to hand a folder to another user";
         return std::string();
       }
       support::GiveToOtherUser(theirs);  // the folder, before the link that stays ours
       return WithSeparator(Link(Join(theirs, "moved"), install, why));
     },
     false, false},
    // Whoever may write a folder higher on the way may swap the folder
    // that holds the link for another with a link of the same owner.
    {"OwnLinkBelowAFolderOthersMayWrite", OwnLinkBelowAFolderOfMode<0777>, false, false},
    {"OwnLinkBelowAStickyFolder", OwnLinkBelowAFolderOfMode<01777>, true, false},
    {"OwnLinkBelowAFolderWhoseAccessListLetsAnotherUserWrite",
     [](const std::string& scratch, const std::string& install, std::string* why) {
       const std::string open = Join(scratch, "open");
       if (!FolderWithMode(open, 0755, why))
         return std::string();
       if (!support::SetAccessList(open, "-m u:65534:rwx")) {
         *why = "no access lists here";
         return std::string();
       }
       return LinkBelow(open, install, why);
     },
     false, false},
    {"OwnLinkBelowAFolderOfAnotherUser",
     [](const std::string& scratch, const std::string& install, std::string* why) {
       const std::string theirs = Join(scratch, "theirs");
       if (!FolderWithMode(theirs, 0755, why))
         return std::string();
       if (!support::CanRunAsOtherUser()) {
         *why = "needs root to hand a folder to another user";
         return std::string();
       }
       support::GiveToOtherUser(theirs);
       return LinkBelow(theirs, install, why);
     },
     false, false},
    // The target's own walk is judged as the record's: an own link to an
    // own link whose way passes a folder others may write.
    {"OwnLinkWhoseTargetPassesAFolderOthersMayWrite",
     [](const std::string& scratch, const std::string& install, std::string* why) {
       const std::string open = Join(scratch, "open");
       if (!FolderWithMode(open, 0777, why) || LinkBelow(open, install, why).empty())
         return std::string();
       return WithSeparator(Link(Join(scratch, "first"), Join(open, "hold"), why)) + "moved" +
              kPathSeparator;
     },
     false, true},
    // A player who may rename entries in his home swaps in another folder
    // of root's holding a link of root's with the same name: root's run
    // must not follow it into a root-only folder elsewhere.
    {"SwappedInHolderInAPlayersFolder",
     [](const std::string& scratch, const std::string& install, std::string* why) {
       if (!support::CanRunAsOtherUser()) {
         *why = "needs root and setpriv to act as another user";
         return std::string();
       }
       const std::string home = Join(scratch, "home");
       support::MakeFolder(home);
       support::GiveToOtherUser(home);
       const std::string game = Join(scratch, "game");
       support::MakeFolder(game);
       support::MakeFolder(Join(home, "games"));
       support::MakeFolder(Join(home, "decoy"));
       if (Link(Join(Join(home, "games"), "velmora"), game, why).empty() ||
           Link(Join(Join(home, "decoy"), "velmora"), install, why).empty() ||
           !support::SetPermissions(install, 0700))
         return std::string();
       if (!support::RenameAsOtherUser(Join(home, "games"), Join(home, "games.old")) ||
           !support::RenameAsOtherUser(Join(home, "decoy"), Join(home, "games"))) {
         *why = "the other user cannot rename here";
         return std::string();
       }
       return WithSeparator(Join(Join(home, "games"), "velmora"));
     },
     false, false},
};

TEST_P(LinkRule, DecidesWhetherTheRunGoesThrough) {
  const LinkRow& row = GetParam();
  const std::string install = Join(scratch_, "Velmora");
  LayNeighbour(install);
  std::string why;
  const std::string record = row.lay(scratch_, install, &why);
  if (record.empty()) {
    GTEST_SKIP() << why;
  }
  support::WriteInstallFolderUtf8(record);
  // Where no link is followed at all (Wine), a link on the way is refused
  // by the rule before the walk meets the last.
  const bool refusedAsLink =
      !FollowsLinkAtInstallFolder() && (!row.linkOnTheWay || support::ReadsLinkOwners());
  if (row.followed && support::ReadsLinkOwners() && !refusedAsLink) {
    if (!support::ScratchWayIsTrusted()) {
      GTEST_SKIP()
          << "the way to the scratch folder is another user's: no link below it is followed";
    }
    const support::Run run = support::RunProgram("-g -save -mod -proto");
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(Reports(run), std::vector<std::string>{}) << run.output;
    EXPECT_FALSE(support::Exists(Join(install, "data"))) << run.output;
    EXPECT_FALSE(support::Exists(Join(install, "modules"))) << run.output;
    EXPECT_FALSE(support::Exists(Join(install, "Velmora.cfg"))) << run.output;
    return;
  }
  // Every removal is reported, each with the refusal's one code: the back-up
  // a restore would delete once copied back, and the eight of the cleanup
  // (seven where the last one removed the link at the install folder).
  const DWORD code = refusedAsLink ? ERROR_CANT_RESOLVE_FILENAME : ERROR_ACCESS_DENIED;
  const std::string refused = ":" + support::Reason(code) + "(" + std::to_string(code) + ")";
  for (const auto& [arguments, reports] :
       {std::pair<const char*, size_t>{"-g -revert", 5}, {"-g -save -mod -proto -root", 8}}) {
    const support::Run run = support::RunProgram(arguments);
    EXPECT_EQ(run.exitCode, 0);
    const std::vector<std::string> lines = Lines(run.output);
    const bool linkRemoved = refusedAsLink && !support::Exists(record.substr(0, record.size() - 1));
    EXPECT_EQ(lines.size(), linkRemoved ? reports - 1 : reports) << arguments << "\n" << run.output;
    for (const std::string& line : lines) {
      EXPECT_EQ(line.rfind("Could not remove ", 0), 0u) << line;
      EXPECT_TRUE(line.size() > refused.size() &&
                  line.compare(line.size() - refused.size(), refused.size(), refused) == 0)
          << line;
    }
  }
  ExpectUntouched(install);
  EXPECT_EQ(support::ReadFile(Join(install, "Velmora.exe")), "content of Velmora.exe");
}

INSTANTIATE_TEST_SUITE_P(Table, LinkRule, ::testing::ValuesIn(kLinkRows),
                         [](const ::testing::TestParamInfo<LinkRow>& info) {
                           return std::string(info.param.name);
                         });

// Records that lead nowhere safe: through loops of links or more links
// than the kernel follows, to a volume's root, to no folder of their own, or
// to the install folder through another user's link; and the long form.
class RecordedFolder : public scenario::FaultFixture {};

// A record whose way passes through a loop of links: the walk gives up after
// as many links as the kernel follows in one path, in bounded time.
TEST_F(RecordedFolder, ARecordThroughALinkLoopEndsInTime) {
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
TEST_F(RecordedFolder, ARecordThroughMoreLinksThanTheKernelFollowsIsRefused) {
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

// A record that names the root of a volume, in every spelling that reaches
// it: the cleanup works below it, and the root itself is never emptied.
TEST_F(RecordedFolder, AVolumeRootIsNeverPurged) {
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

// Records that name no folder of their own: relative texts, resolved against
// whatever folder the caller happens to be in, and texts with "." or "..".
// Each gives no folder: nothing is touched and nothing is written.
TEST_F(RecordedFolder, RecordsThatNameNoFolderOfTheirOwn) {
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
TEST_F(RecordedFolder, AnInstallFolderLinkCountsOnlyFromItsOwner) {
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

// A record in the long form ("\\?\C:\Games\Velmora\") works for every mode,
// and the lines show its paths as built from it.
TEST_F(RecordedFolder, ALongFormRecordWorksForEveryMode) {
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

}  // namespace
