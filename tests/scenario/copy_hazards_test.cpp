// Whatever stands at, or arrives at, a name that a back-up or a restore
// reads, replaces or uses for its temporary: a FIFO, a folder, a link or a
// hard link to a file outside, a source that fails half-way, a back-up the
// run may not read. The copies end, cut nothing, write nothing outside the
// install folder, and report what they could not do.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "files/copy_content.h"
#include "platform/platform.h"
#include "report/report.h"
#include "scenario/fault_rows.h"
#include "support/lines.h"
#include "support/support.h"

namespace {

using scenario::AsOtherUser;
using scenario::FaultFixture;
using scenario::KilledAfterTwentySeconds;
using support::Join;
using support::Reports;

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

// Lays `laid` and a link at `link` to the sentinel file outside.
std::function<std::string(FaultFixture&)> LinkOutsideAt(const char* link, const char* laid) {
  return [link, laid](FaultFixture& f) {
    f.Lay({laid});
    if (!support::MakeRawLink(f.At(link), Join(f.outside_, "precious.txt"))) {
      return std::string("cannot make a file link here");
    }
    return f.Installed();
  };
}

void PreciousKept(FaultFixture& f, const support::Run& run) {
  EXPECT_EQ(support::ReadFile(Join(f.outside_, "precious.txt")), "precious") << run.output;
}

// A link out of the tree or a folder at a release file's or a back-up's
// name, each row run as usual and with openat2 refused: nothing outside
// changes, and a back-up is kept where nothing could be copied over it.
const scenario::Fault kCopyRows[] = {
    // Whoever may write the install folder plants a link as a release
    // file and a back-up of their own: the copy back must not write
    // through the link.
    {"RestoreThroughAReleaseFileLink", LinkOutsideAt("Velmora.exe", "Velmora.old"), "-g -revert",
     PreciousKept},
    {"BackUpThroughABackUpLink", LinkOutsideAt("Zorvent.old", "Zorvent.exe"), "-g -rename",
     PreciousKept},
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
};

class CopyRows : public scenario::FaultRows {};

TEST_P(CopyRows, HoldWithoutLoss) {
  RunRow();
}

INSTANTIATE_TEST_SUITE_P(Table, CopyRows,
                         ::testing::Combine(::testing::ValuesIn(kCopyRows), scenario::EveryStart()),
                         scenario::RowName);

class Copies : public FaultFixture {};

// A hard link at each row's temporary to a file outside that is marked
// read-only: the deletion of a leftover temporary refuses it (read-only), so
// only the temporary's creation as a new file keeps the copy from writing
// through it. Nothing outside changes, and no row's target loses a byte.
TEST_F(Copies, AHardLinkAtEachTemporaryWritesNothingThrough) {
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
TEST_F(Copies, AHardLinkPlantedAsATemporaryIsCreatedWritesNothingThrough) {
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
TEST_F(Copies, AReadFailingAfterAGoodOpenCostsNoFile) {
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

// A back-up the run may delete but not read: it cannot be copied back, so it
// must stay, as the only copy there is.
TEST_F(Copies, ABackUpThatCannotBeReadIsKept) {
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

// The release-file copies go where the cleanup goes: a link of another
// user's on the way to the install folder is refused for them too, and the
// back-up is not written through it.
TEST_F(Copies, ReleaseCopiesFollowNoInstallFolderLinkOfAnotherUser) {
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
TEST_F(Copies, AFifoAsAReleaseFileBlocksNothing) {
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

}  // namespace
