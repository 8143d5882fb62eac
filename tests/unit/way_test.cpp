// How each system takes apart the texts the walk to the install folder
// follows: a record, and a link's target as the link stores it. A target on
// another host, or in a form the walk does not take, is no folder of ours.
// And the one rule for links on what each system shows of who may change
// an entry on the way.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "files/files.h"
#include "platform/platform.h"
#include "platform/way.h"
#include "support/lines.h"

namespace {

struct TextCase {
  const char* text;
  WayText::Start start;
  const char* root;                // "" for none
  std::vector<std::string> names;  // ASCII
};

std::vector<NativeName> NativeNames(const std::vector<std::string>& names) {
  std::vector<NativeName> native;
  for (const std::string& name : names) {
    native.push_back(support::NativePath(name));
  }
  return native;
}

void ExpectSplit(const TextCase& c, const WayText& text) {
  EXPECT_EQ(text.start, c.start) << c.text;
  if (c.start == WayText::Start::kElsewhere) {
    return;  // nothing of it is walked
  }
  if (c.start == WayText::Start::kRoot) {
    EXPECT_TRUE(text.root == support::NativePath(c.root)) << c.text;
  }
  EXPECT_TRUE(text.names == NativeNames(c.names)) << c.text;
}

constexpr WayText::Start kHere = WayText::Start::kHere;
constexpr WayText::Start kRoot = WayText::Start::kRoot;
constexpr WayText::Start kElsewhere = WayText::Start::kElsewhere;

TEST(LinkTargets, AreTakenApartAsTheSystemReadsThem) {
  const std::vector<TextCase> cases =
      kPathSeparator[0] == '\\'
          ? std::vector<TextCase>{
                {"\\??\\D:\\Games\\Velmora", kRoot, "\\??\\D:\\", {"Games", "Velmora"}},
                {"\\??\\Volume{0b1e2c3d-0000-0000-0000-100000000000}\\Games", kRoot,
                 "\\??\\Volume{0b1e2c3d-0000-0000-0000-100000000000}\\", {"Games"}},
                {"..\\Velmora\\.\\x", kHere, "", {"..", "Velmora", ".", "x"}},
                {"Velmora", kHere, "", {"Velmora"}},
                // Another host: the elevated run's credentials would go there.
                {"\\??\\UNC\\host\\share\\Velmora", kElsewhere, "", {}},
                {"\\??\\unc\\host\\share", kElsewhere, "", {}},
                {"\\Device\\Mup\\host\\share\\Velmora", kElsewhere, "", {}},
                {"\\Device\\LanmanRedirector\\host\\share", kElsewhere, "", {}},
                {"\\??\\GLOBALROOT\\Device\\Mup\\host\\share", kElsewhere, "", {}},
                // Any other device, and the root of whatever drive is current.
                {"\\Device\\HarddiskVolume3\\Games", kElsewhere, "", {}},
                {"\\Games\\Velmora", kElsewhere, "", {}},
            }
          : std::vector<TextCase>{
                {"/opt/games/velmora", kRoot, "/", {"opt", "games", "velmora"}},
                {"//opt//velmora/", kRoot, "/", {"opt", "velmora"}},
                {"../velmora/./x", kHere, "", {"..", "velmora", ".", "x"}},
                {"velmora\\x", kHere, "", {"velmora\\x"}},  // a backslash is a name's own
            };
  for (const TextCase& c : cases) {
    WayText text;
    SplitLinkTarget(support::NativePath(c.text), &text);
    ExpectSplit(c, text);
  }
}

TEST(Records, NameAFolderOnlyWhenFullyQualified) {
  const std::vector<TextCase> taken =
      kPathSeparator[0] == '\\'
          ? std::vector<TextCase>{
                {"C:\\Games\\Velmora\\", kRoot, "\\??\\C:\\", {"Games", "Velmora"}},
                {"C:/Games/Velmora", kRoot, "\\??\\C:\\", {"Games", "Velmora"}},
                {"\\\\?\\C:\\Games\\Velmora.\\", kRoot, "\\??\\C:\\", {"Games", "Velmora."}},
                {"\\\\server\\share\\Velmora\\", kRoot, "\\??\\UNC\\server\\share\\", {"Velmora"}},
                {"\\\\?\\UNC\\server\\share\\Velmora", kRoot, "\\??\\UNC\\server\\share\\",
                 {"Velmora"}},
            }
          : std::vector<TextCase>{
                {"/opt/velmora/", kRoot, "/", {"opt", "velmora"}},
                {"/opt/velmora./", kRoot, "/", {"opt", "velmora."}},
            };
  for (const TextCase& c : taken) {
    WayText text;
    ASSERT_TRUE(SplitRecord(support::NativePath(c.text), &text)) << c.text;
    ExpectSplit(c, text);
  }
  const std::vector<std::string> refused =
      kPathSeparator[0] == '\\'
          ? std::vector<std::string>{"Velmora\\", "C:", "C:Games\\", "\\Games\\",
                                     // Win32 would drop the dot or the blank.
                                     "C:\\Games\\Velmora.\\", "C:\\Games\\Velmora \\",
                                     "C:\\Games. \\Velmora\\", "\\\\server\\"}
          : std::vector<std::string>{"velmora/", "./velmora/", ""};
  for (const std::string& record : refused) {
    WayText text;
    EXPECT_FALSE(SplitRecord(support::NativePath(record), &text)) << record;
  }
}

// What others than the trusted may do to an entry, as WayGuard says it.
enum Others : unsigned {
  kNothing = 0,
  kRewrite = 1,    // its access list or owner
  kRetarget = 2,   // a link's target
  kRemove = 4,     // the entry itself
  kAdd = 8,        // names in a folder
  kRemoveAny = 16  // any name in a folder
};

WayGuard Guard(bool ownerTrusted, unsigned others) {
  WayGuard guard;
  guard.ownerTrusted = ownerTrusted;
  guard.othersMayRewrite = (others & kRewrite) != 0;
  guard.othersMayRetarget = (others & kRetarget) != 0;
  guard.othersMayRemove = (others & kRemove) != 0;
  guard.othersMayAdd = (others & kAdd) != 0;
  guard.othersMayRemoveAny = (others & kRemoveAny) != 0;
  return guard;
}

constexpr bool kTrusted = true;
constexpr bool kUntrusted = false;

struct StepCase {
  const char* name;
  WayGuard folder;
  WayGuard entry;
  bool unchangeable;
};

TEST(LinkRule, JudgesEachStepByTheFolderAndTheEntryTakenFromIt) {
  const StepCase cases[] = {
      {"a root folder nobody else may write", Guard(kTrusted, kNothing), Guard(kTrusted, kNothing),
       true},
      // The entry's own owner is judged at the next step, or as a link's.
      {"any entry of such a folder", Guard(kTrusted, kNothing), Guard(kUntrusted, kRemove), true},
      // A player's home, where he may rename what root made; on Windows a
      // parent whose owner is another user, who may rewrite its access list.
      {"a folder another user owns", Guard(kUntrusted, kNothing), Guard(kTrusted, kNothing), false},
      {"a folder whose access list others may rewrite (WRITE_DAC)", Guard(kTrusted, kRewrite),
       Guard(kTrusted, kNothing), false},
      {"a folder others may write, not sticky (or FILE_DELETE_CHILD)",
       Guard(kTrusted, kAdd | kRemoveAny), Guard(kTrusted, kNothing), false},
      {"FILE_DELETE_CHILD alone", Guard(kTrusted, kRemoveAny), Guard(kTrusted, kNothing), false},
      // As /tmp, or a drive's root where users may make folders.
      {"a sticky folder, a trusted entry", Guard(kTrusted, kAdd), Guard(kTrusted, kNothing), true},
      {"a sticky folder, another user's entry", Guard(kTrusted, kAdd), Guard(kUntrusted, kNothing),
       false},
      {"others may add, and delete the entry (DELETE)", Guard(kTrusted, kAdd),
       Guard(kTrusted, kRemove), false},
      {"others may add, and rewrite the entry's list", Guard(kTrusted, kAdd),
       Guard(kTrusted, kRewrite), false},
      {"others may delete the entry but add nothing", Guard(kTrusted, kNothing),
       Guard(kTrusted, kRemove), true},
      {"a folder that could not be judged", WayGuard(), Guard(kTrusted, kNothing), false},
      {"a sticky folder, an entry that could not be judged", Guard(kTrusted, kAdd), WayGuard(),
       false},
  };
  for (const StepCase& c : cases) {
    EXPECT_EQ(IsStepUnchangeable(c.folder, c.entry), c.unchangeable) << c.name;
  }
}

TEST(LinkRule, FollowsOnlyALinkNobodyElseMayChange) {
  const std::pair<WayGuard, bool> cases[] = {
      {Guard(kTrusted, kNothing), true},
      {Guard(kUntrusted, kNothing), false},
      {Guard(kTrusted, kRetarget), false},  // FSCTL_SET_REPARSE_POINT needs no more
      {Guard(kTrusted, kRewrite), false},
      {Guard(kTrusted, kRemove), false},
      {WayGuard(), false},  // could not be judged
  };
  for (const auto& [link, followed] : cases) {
    EXPECT_EQ(IsLinkUnchangeable(link), followed) << link.ownerTrusted << link.othersMayRetarget
                                                  << link.othersMayRewrite << link.othersMayRemove;
  }
}

}  // namespace
