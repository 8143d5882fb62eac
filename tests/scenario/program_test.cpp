// The real program, started with a command line, on a small installation
// with a record in the registry it reads. Every case keeps a sentinel file and
// a sibling folder beside the install folder and checks that they survive.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "support/installation.h"
#include "support/lines.h"
#include "support/support.h"

namespace {

using support::Join;
using support::Lines;
using support::Native;

const std::vector<std::string> kStandard = {"data/",
                                            "data/proto/",
                                            "data/proto/p.bin",
                                            "data/players/",
                                            "data/players/save.dat",
                                            "data/common.pak",
                                            "modules/",
                                            "modules/velmora/",
                                            "modules/velmora/m.dll",
                                            "modules/other/",
                                            "modules/other/o.dll",
                                            "Velmora.cfg",
                                            "debug.txt",
                                            "Velmora.exe"};

std::vector<std::string> Without(std::vector<std::string> entries,
                                 const std::vector<std::string>& gone) {
  for (const std::string& entry : gone) {
    entries.erase(std::remove(entries.begin(), entries.end(), entry), entries.end());
  }
  return entries;
}

std::vector<std::string> With(std::vector<std::string> entries,
                              const std::vector<std::string>& added) {
  entries.insert(entries.end(), added.begin(), added.end());
  return entries;
}

class Installation : public support::Installation {
 protected:
  void SetUp() override {
    support::Installation::SetUp();
    folderText_ = install_ + kPathSeparator;  // as the installer stores it
  }

  // What is left in the install folder, in the tests' "/" form, sorted.
  std::vector<std::string> Left() const {
    std::vector<std::string> left = support::ListTree(install_);
    for (std::string& entry : left) {
      std::replace(entry.begin(), entry.end(), kPathSeparator[0], '/');
    }
    return left;
  }

  // A report: "D rel code" for a folder, "F rel code" for a file, "X rel
  // code" for a fixed file; the path is the stored folder text and `rel`.
  std::string Expected(const std::string& shorthand) const {
    const char kind = shorthand[0];
    const size_t blank = shorthand.rfind(' ');
    const std::string rel = shorthand.substr(2, blank - 2);
    const DWORD code = static_cast<DWORD>(std::stoul(shorthand.substr(blank + 1)));
    const std::string path = folderText_ + Native(rel);
    return kind == 'D'   ? support::DirectoryReport(path, code)
           : kind == 'F' ? support::FileReport(path, code)
                         : support::FixedFileReport(path, code);
  }

  std::string folderText_;
};

struct Scenario {
  const char* name;
  const char* arguments;
  std::vector<std::string> layout;
  std::vector<std::string> reports;   // in order
  std::vector<std::string> progress;  // bare names, in any order
  std::vector<std::string> left;      // empty with `gone`
  bool gone;                          // the install folder itself is removed
  bool entryGone = false;             // the uninstall entry is removed
};

class Scenarios : public Installation, public ::testing::WithParamInterface<Scenario> {};

void PrintTo(const Scenario& scenario, std::ostream* out) {
  *out << scenario.name;
}

TEST_P(Scenarios, LeaveTheTreeAndWriteTheLinesExpected) {
  const Scenario& s = GetParam();
  Lay(s.layout);
  support::WriteInstallFolder(folderText_);
  support::WriteUninstallEntry();

  const support::Run run = support::RunProgram(s.arguments);
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(support::UninstallEntryExists(), !s.entryGone);

  std::vector<std::string> reports;
  std::vector<std::string> progress;
  for (const std::string& line : Lines(run.output)) {
    if (support::IsProgressLine(line)) {
      progress.push_back(line.substr(15));
    } else {
      reports.push_back(line);
    }
  }
  std::vector<std::string> expectedReports;
  for (const std::string& shorthand : s.reports)
    expectedReports.push_back(Expected(shorthand));
  EXPECT_EQ(reports, expectedReports);
  std::vector<std::string> expectedProgress = s.progress;
  std::sort(expectedProgress.begin(), expectedProgress.end());
  std::sort(progress.begin(), progress.end());
  EXPECT_EQ(progress, expectedProgress);

  if (s.gone) {
    EXPECT_FALSE(support::Exists(install_));
  } else {
    std::vector<std::string> left = s.left;
    std::sort(left.begin(), left.end());
    EXPECT_EQ(Left(), left);
  }
}

const std::vector<std::string> kAllFiles = {"p.bin", "save.dat", "common.pak",
                                            "m.dll", "o.dll",    "Velmora.exe"};

INSTANTIATE_TEST_SUITE_P(
    Table, Scenarios,
    ::testing::Values(
        Scenario{"EmptyTail", "", kStandard, {}, {}, kStandard, false},
        Scenario{
            "CleanupSwitchesWithoutG", "-save -root -mod", kStandard, {}, {}, kStandard, false},
        Scenario{"UpperCaseSwitches", "-G -ROOT", kStandard, {}, {}, kStandard, false},
        // An uninstaller calls "-delreg" alone; with it nothing else counts.
        Scenario{"DelregAlone", "-delreg", kStandard, {}, {}, kStandard, false, true},
        Scenario{"DelregBeforeEverythingElse",
                 "-delreg -g -root",
                 kStandard,
                 {},
                 {},
                 kStandard,
                 false,
                 true},
        Scenario{"GAloneDeletesTheTwoFixedFiles",
                 "-g",
                 kStandard,
                 {},
                 {},
                 Without(kStandard, {"Velmora.cfg", "debug.txt"}),
                 false},
        Scenario{"GAloneReportsTheTwoFixedFilesMissing",
                 "-g",
                 Without(kStandard, {"Velmora.cfg", "debug.txt"}),
                 {"X Velmora.cfg 2", "X debug.txt 2"},
                 {},
                 Without(kStandard, {"Velmora.cfg", "debug.txt"}),
                 false},
        Scenario{
            "ProtoWithoutTheFolder",
            "-g -proto",
            Without(kStandard, {"data/proto/", "data/proto/p.bin"}),
            {"D data/proto 2"},
            {},
            Without(kStandard, {"data/proto/", "data/proto/p.bin", "Velmora.cfg", "debug.txt"}),
            false},
        Scenario{"ModulesCountsAsModAndKeepsTheProtectedFolder",
                 "-g -modules",
                 kStandard,
                 {"D modules 145"},
                 {"o.dll"},
                 Without(kStandard,
                         {"modules/other/", "modules/other/o.dll", "Velmora.cfg", "debug.txt"}),
                 false},
        Scenario{"SaveRemovesDataAndTheModuleFolder",
                 "-g -save",
                 kStandard,
                 {},
                 {"p.bin", "save.dat", "common.pak", "m.dll"},
                 {"modules/", "modules/other/", "modules/other/o.dll", "Velmora.exe"},
                 false},
        Scenario{"SaveAndModRemoveModules",
                 "-g -save -mod",
                 kStandard,
                 {},
                 {"p.bin", "save.dat", "common.pak", "m.dll", "o.dll"},
                 {"Velmora.exe"},
                 false},
        Scenario{"RootKeepsTheModuleFolderAndReportsTwice",
                 "-g -root",
                 kStandard,
                 {"D /modules 145", "D  145"},
                 {"p.bin", "save.dat", "common.pak", "o.dll", "Velmora.exe"},
                 {"modules/", "modules/velmora/", "modules/velmora/m.dll"},
                 false},
        Scenario{"FullCleanupLeavesNothing",
                 "-g -save -mod -proto -root",
                 Without(kStandard, {"debug.txt"}),
                 {"X debug.txt 2"},
                 kAllFiles,
                 {},
                 true},
        Scenario{"RenameWinsOverRevertAndCleanup",
                 "-g -revert -root -rename",
                 kStandard,
                 {},
                 {},
                 With(kStandard, {"Velmora.old"}),
                 false},
        Scenario{"RevertExcludesCleanup",
                 "-g -revert -save",
                 kStandard,
                 {"F /Velmora.old 2", "F /Zorvent.old 2", "F /Quibra.old 2", "F /TandorUp.old 2",
                  "F /Tandor.old 2"},
                 {},
                 kStandard,
                 false}),
    [](const ::testing::TestParamInfo<Scenario>& info) { return std::string(info.param.name); });

TEST_F(Installation, ASecondFullCleanupReportsEverythingMissing) {
  Lay(kStandard);
  support::WriteInstallFolder(folderText_);
  const char kFull[] = "-g -save -mod -proto -root";
  ASSERT_EQ(support::RunProgram(kFull).exitCode, 0);
  ASSERT_FALSE(support::Exists(install_));
  const support::Run second = support::RunProgram(kFull);
  EXPECT_EQ(second.exitCode, 0);
  // Below the vanished folder a path is missing; the folder itself is a
  // missing file in a folder that exists.
  EXPECT_EQ(Lines(second.output),
            (std::vector<std::string>{Expected("D data/proto 3"), Expected("D data/players 3"),
                                      Expected("D data 3"), Expected("D modules/velmora 3"),
                                      Expected("D modules 3"), Expected("X Velmora.cfg 3"),
                                      Expected("X debug.txt 3"), Expected("D  2")}));
}

TEST_F(Installation, DelregWithoutTheEntrySaysNothing) {
  Lay(kStandard);
  support::WriteInstallFolder(folderText_);
  const support::Run run = support::RunProgram("-delreg");
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.output, "");
  EXPECT_FALSE(support::UninstallEntryExists());
  std::vector<std::string> all = kStandard;
  std::sort(all.begin(), all.end());
  EXPECT_EQ(Left(), all);
}

// The install record: which values give a folder. A found folder shows in
// the "-g" run as the deletion of Velmora.cfg, or as a report for it.
struct RecordCase {
  const char* name;
  int form;  // see WriteRecord
  bool found;
};

class Records : public Installation, public ::testing::WithParamInterface<RecordCase> {
 protected:
  // Pads the stored folder text to `length` bytes, NUL included, with a
  // folder of that name beside the install folder.
  std::string FolderOfLength(size_t length) {
    const std::string start = Join(scratch_, "");
    std::string padded = start + std::string(length - 2 - start.size(), 'p') + kPathSeparator;
    return padded;
  }
};

void PrintTo(const RecordCase& c, std::ostream* out) {
  *out << c.name;
}

TEST_P(Records, GiveAFolderOnlyWhenWellFormed) {
  const RecordCase& c = GetParam();
  Lay({"Velmora.cfg"});
  std::string expectFolder = folderText_;
  const std::string nul(1, '\0');
  switch (c.form) {
    case 0:  // no key at all
      break;
    case 1:  // key without the value
      support::CreateRecordKey();
      break;
    case 2:
      support::WriteRecordValue(REG_SZ, "");
      break;
    case 3:
      support::WriteRecordValue(REG_SZ, nul);
      break;
    case 4:
      support::WriteRecordValue(REG_EXPAND_SZ, folderText_ + nul);
      break;
    case 5:  // 259 characters and the NUL: the largest accepted
      expectFolder = FolderOfLength(260);
      support::WriteRecordValue(REG_SZ, expectFolder + nul);
      break;
    case 6:  // one byte more
      support::WriteRecordValue(REG_SZ, FolderOfLength(261) + nul);
      break;
    case 7:  // 260 bytes and no NUL: cutting it would name another folder
      support::WriteRecordValue(REG_SZ, FolderOfLength(261));
      break;
    case 8:  // a NUL inside ends the text
      support::WriteRecordValue(REG_SZ, folderText_ + nul + "garbage" + nul);
      break;
    case 9:
      support::WriteRecordValue(REG_BINARY, folderText_ + nul);
      break;
    default:
      FAIL();
  }
  const support::Run run = support::RunProgram("-g");
  EXPECT_EQ(run.exitCode, 0);
  if (!c.found) {
    EXPECT_EQ(run.output, "");
    EXPECT_TRUE(support::Exists(At("Velmora.cfg")));
  } else if (expectFolder == folderText_) {
    EXPECT_EQ(Lines(run.output), std::vector<std::string>{Expected("X debug.txt 2")});
    EXPECT_FALSE(support::Exists(At("Velmora.cfg")));
  } else {
    // The padded folder does not exist; its reports prove it was used.
    const std::vector<std::string> lines = Lines(run.output);
    ASSERT_EQ(lines.size(), 2u) << run.output;
    EXPECT_EQ(lines[0].rfind("Could not remove " + expectFolder + "Velmora.cfg:", 0), 0u);
    EXPECT_EQ(lines[1].rfind("Could not remove " + expectFolder + "debug.txt:", 0), 0u);
  }
  // The key exists afterwards in every case, created empty when it was missing.
  EXPECT_TRUE(support::RecordKeyExists());
}

INSTANTIATE_TEST_SUITE_P(
    Table, Records,
    ::testing::Values(RecordCase{"NoKey", 0, false}, RecordCase{"NoValue", 1, false},
                      RecordCase{"ZeroBytes", 2, false}, RecordCase{"EmptyString", 3, false},
                      RecordCase{"ExpandableString", 4, false},
                      RecordCase{"Exactly260Bytes", 5, true}, RecordCase{"Of261Bytes", 6, false},
                      RecordCase{"NoNulIn260Bytes", 7, false}, RecordCase{"EmbeddedNul", 8, true},
                      RecordCase{"Binary", 9, false}),
    [](const ::testing::TestParamInfo<RecordCase>& info) { return std::string(info.param.name); });

TEST_F(Installation, AKeyThatCannotBeOpenedForWritingGivesNoFolder) {
  if (!support::CanRunAsOtherUser()) {
    GTEST_SKIP() << "needs root and setpriv to run as another user";
  }
  Lay({"Velmora.cfg"});
  support::WriteInstallFolder(folderText_);
  // The other user may read the key but not write it: the full-access open
  // fails and the run says nothing. Given the key, which it may then write,
  // the folder is found, and the other user's failed deletion shows it.
  const std::string hive = std::getenv("VELMORA_REGISTRY");
  ASSERT_EQ(system(("chmod -R a+rX '" + scratch_ + "' '" + hive + "'").c_str()), 0);
  support::RunOptions asOtherUser;
  asOtherUser.asOtherUser = true;
  const support::Run denied = support::RunProgram("-g", asOtherUser);
  EXPECT_EQ(denied.exitCode, 0);
  EXPECT_EQ(denied.output, "");
  ASSERT_EQ(
      system(("chown 65534 '" + hive + "/HKEY_LOCAL_MACHINE/Software/Morlek/Velmora'").c_str()), 0);
  const support::Run allowed = support::RunProgram("-g", asOtherUser);
  EXPECT_EQ(Lines(allowed.output),
            (std::vector<std::string>{Expected("X Velmora.cfg 5"), Expected("X debug.txt 2")}));
  EXPECT_TRUE(support::Exists(At("Velmora.cfg")));

  // A value the other user may not read gives no folder either.
  ASSERT_EQ(
      system(("chmod 0 '" + hive + "/HKEY_LOCAL_MACHINE/Software/Morlek/Velmora/installed_to'")
                 .c_str()),
      0);
  const support::Run unreadable = support::RunProgram("-g", asOtherUser);
  EXPECT_EQ(unreadable.exitCode, 0);
  EXPECT_EQ(unreadable.output, "");
}

// A hive that another user could have shaped: a link as a key or a value, a
// folder others may write, a file or the root owned by another user. Each is
// applied to the install record and to the uninstall entry alike; neither the
// cleanup nor "-delreg" may then find or delete anything, inside the hive or
// out of it.
enum class Tamper {
  kKeyIsALink,
  kValueIsALink,
  kKeyWritableByGroup,
  kKeyWritableByOthers,
  kValueOwnedByOtherUser,
  kRootOwnedByOtherUser,
};

struct HiveCase {
  const char* name;
  Tamper tamper;
};

class HostileHives : public Installation, public ::testing::WithParamInterface<HiveCase> {};

void PrintTo(const HiveCase& c, std::ostream* out) {
  *out << c.name;
}

TEST_P(HostileHives, GiveNoFolderAndDeleteNothing) {
  const char* root = std::getenv("VELMORA_REGISTRY");
  if (std::string(kPathSeparator) != "/" || root == nullptr) {
    GTEST_SKIP() << "the hive is the POSIX registry stand-in";
  }
  const std::string hive = root;
  const std::string machine = hive + "/HKEY_LOCAL_MACHINE";
  const std::string outside = Join(scratch_, "outside");
  // Each key as the top folder of its own, the key's parent and the key,
  // with the value the program reads there.
  struct Key {
    std::string top, parent, key, value;
  } keys[] = {
      {"Software", "Software/Morlek", "Software/Morlek/Velmora", "installed_to"},
      {"SOFTWARE", "SOFTWARE/Microsoft/Windows/CurrentVersion",
       "SOFTWARE/Microsoft/Windows/CurrentVersion/Uninstall/"
       "{4E1F7A20-93C6-4B5D-8E02-6A7C1D9F3B48}",
       "DisplayName"},
  };
  Lay(kStandard);
  support::WriteInstallFolder(folderText_);
  support::WriteUninstallEntry();
  support::MakeFolder(outside);

  const auto shell = [](const std::string& command) { return system(command.c_str()) == 0; };
  for (const Key& k : keys) {
    const std::string keyFolder = machine + "/" + k.key;
    const std::string value = keyFolder + "/" + k.value;
    switch (GetParam().tamper) {
      case Tamper::kKeyIsALink: {
        // The record's top key, and the uninstall key itself, moved out of
        // the hive with a link left in their place.
        const std::string moved = k.value == "installed_to" ? k.top : k.key;
        const std::string away = Join(outside, moved.substr(moved.rfind('/') + 1));
        ASSERT_EQ(std::rename((machine + "/" + moved).c_str(), away.c_str()), 0);
        ASSERT_TRUE(support::MakeRawLink(machine + "/" + moved, away));
        break;
      }
      case Tamper::kValueIsALink: {
        const std::string away = Join(outside, k.value);
        ASSERT_EQ(std::rename(value.c_str(), away.c_str()), 0);
        ASSERT_TRUE(support::MakeRawLink(value, away));
        break;
      }
      case Tamper::kKeyWritableByGroup:
        ASSERT_TRUE(shell("chmod g+w '" + keyFolder + "'"));
        break;
      case Tamper::kKeyWritableByOthers:
        ASSERT_TRUE(shell("chmod o+w '" + machine + "/" + k.parent + "'"));
        break;
      case Tamper::kValueOwnedByOtherUser:
        if (!shell("chown 65534 '" + value + "'")) {
          GTEST_SKIP() << "needs root to hand a file to another user";
        }
        break;
      case Tamper::kRootOwnedByOtherUser:
        if (!shell("chown 65534 '" + hive + "'")) {
          GTEST_SKIP() << "needs root to hand a folder to another user";
        }
        break;
    }
  }
  const std::vector<std::string> hiveBefore = support::ListTree(hive);
  const std::vector<std::string> outsideBefore = support::ListTree(outside);

  const support::Run cleanup = support::RunProgram("-g -save -mod -proto -root");
  EXPECT_EQ(cleanup.exitCode, 0);
  EXPECT_EQ(cleanup.output, "");
  const support::Run delreg = support::RunProgram("-delreg");
  EXPECT_EQ(delreg.exitCode, 0);
  EXPECT_EQ(delreg.output, "");

  std::vector<std::string> all = kStandard;
  std::sort(all.begin(), all.end());
  EXPECT_EQ(Left(), all);
  // The cleanup may create the record's key where a link stood in for it
  // (the link is no key); it removes nothing.
  const std::vector<std::string> hiveAfter = support::ListTree(hive);
  EXPECT_TRUE(
      std::includes(hiveAfter.begin(), hiveAfter.end(), hiveBefore.begin(), hiveBefore.end()))
      << ::testing::PrintToString(hiveAfter);
  EXPECT_EQ(support::ListTree(outside), outsideBefore);
  for (const Key& k : keys) {
    // Read where the program would: through a link where one was planted.
    EXPECT_NE(support::ReadFile(machine + "/" + k.key + "/" + k.value), "<missing>") << k.key;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, HostileHives,
    ::testing::Values(HiveCase{"KeyIsALink", Tamper::kKeyIsALink},
                      HiveCase{"ValueIsALink", Tamper::kValueIsALink},
                      HiveCase{"KeyWritableByGroup", Tamper::kKeyWritableByGroup},
                      HiveCase{"KeyWritableByOthers", Tamper::kKeyWritableByOthers},
                      HiveCase{"ValueOwnedByOtherUser", Tamper::kValueOwnedByOtherUser},
                      HiveCase{"RootOwnedByOtherUser", Tamper::kRootOwnedByOtherUser}),
    [](const ::testing::TestParamInfo<HiveCase>& info) { return std::string(info.param.name); });

// Where the program's own name holds "-g": it counts only when the name
// reaches the tail.
TEST_F(Installation, TheProgramNameCountsOnlyWhereItIsTail) {
  if (!support::CanSetCommandLine()) {
    GTEST_SKIP() << "a POSIX program never sees its name in the tail";
  }
  struct {
    const char* line;
    bool counted;
  } cases[] = {
      {"\"C:\\my-game\\velmora-maint.exe\"", false},
      {"C:\\my-game\\velmora-maint.exe", false},
      {"\"C:\\Program Files\\my-game\\velmora-maint.exe\"", false},
      {"C:\\Program Files\\my-game\\velmora-maint.exe", true},
      {" C:\\my-game\\velmora-maint.exe", true},
      {"\"C:\\my game\\velmora-maint.exe\" -g", true},
      {"\"C:\\unclosed -g", false},
  };
  support::WriteInstallFolder(folderText_);
  for (const auto& c : cases) {
    Lay({"Velmora.cfg", "debug.txt"});
    const support::Run run = support::RunWithCommandLine(c.line);
    EXPECT_EQ(run.exitCode, 0) << c.line;
    EXPECT_EQ(run.output, "") << c.line;
    EXPECT_EQ(support::Exists(At("Velmora.cfg")), !c.counted) << c.line;
  }
}

TEST_F(Installation, NoStandardOutputStopsNoDeletion) {
  for (support::Output output :
       {support::Output::kClosed, support::Output::kFullDevice, support::Output::kReaderGone,
        support::Output::kReaderGoneAtOnce, support::Output::kTryAgainFile}) {
    if (!support::CanConnect(output))
      continue;
    Lay(kStandard);
    support::WriteInstallFolder(folderText_);
    support::RunOptions connected;
    connected.output = output;
    EXPECT_EQ(support::RunProgram("-g -root", connected).exitCode, 0);
    EXPECT_EQ(Left(),
              (std::vector<std::string>{"modules/", "modules/velmora/", "modules/velmora/m.dll"}));
  }
}

TEST_F(Installation, HostileCommandLinesEndWithStatusZeroAndChangeNothing) {
  Lay(kStandard);
  support::WriteInstallFolder(folderText_);
  std::string everyByte;
  for (int c = 1; c < 256; ++c) {
    if (c != ' ')
      everyByte += static_cast<char>(c);
  }
  const struct {
    std::string line;
    bool removesEntry;
  } cases[] = {
      {"\"", false},
      {"\"\"\"", false},
      {std::string(30000, '"'), false},
      {everyByte, false},
      {std::string(30000, 'x'), false},
      {"-delreg" + std::string(20000, ' '), true},
  };
  std::vector<std::string> all = kStandard;
  std::sort(all.begin(), all.end());
  for (const auto& c : cases) {
    const std::string shown = c.line.substr(0, 40);
    support::WriteUninstallEntry();
    const support::Run run = support::RunProgram(c.line);
    EXPECT_EQ(run.exitCode, 0) << shown;
    EXPECT_EQ(run.output, "") << shown;
    EXPECT_EQ(Left(), all) << shown;
    EXPECT_EQ(support::ReadFile(At("data/players/save.dat")), "content of data/players/save.dat");
    EXPECT_EQ(support::UninstallEntryExists(), !c.removesEntry) << shown;
  }
}

}  // namespace
