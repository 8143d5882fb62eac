// How each system takes apart the texts the walk to the install folder
// follows: a record, and a link's target as the link stores it. A target on
// another host, or in a form the walk does not take, is no folder of ours.
#include <gtest/gtest.h>

#include <string>
#include <vector>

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

}  // namespace
