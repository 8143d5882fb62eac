// Reparse targets read as the system reads them: each (tag, flags,
// substitute name) walked from a root, from the link's folder, or refused.
// A target read otherwise than the system resolves it would send the run to
// a folder the link does not name.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/windows/reparse_target.h"

namespace {

constexpr WayText::Start kHere = WayText::Start::kHere;
constexpr WayText::Start kRoot = WayText::Start::kRoot;
constexpr WayText::Start kRefused = WayText::Start::kElsewhere;
constexpr ULONG kJunction = IO_REPARSE_TAG_MOUNT_POINT;
constexpr ULONG kSymlink = IO_REPARSE_TAG_SYMLINK;
constexpr ULONG kRelative = kSymlinkFlagRelative;

struct TargetCase {
  ULONG tag;
  ULONG flags;
  const wchar_t* substitute;
  WayText::Start start;
  const wchar_t* root;  // for kRoot
  std::vector<NativeName> names;
};

TEST(ReparseTargets, AreWalkedOnlyAsTheSystemResolvesThem) {
  const wchar_t* const kVolume = L"\\??\\Volume{0b1e2c3d-4a5b-6c7d-8e9f-a0b1c2d3e4f5}\\";
  const std::vector<TargetCase> cases = {
      // Junctions: an absolute NT path, on a drive or a volume by its name.
      {kJunction, 0, L"\\??\\D:\\Games\\Velmora", kRoot, L"\\??\\D:\\", {L"Games", L"Velmora"}},
      {kJunction, 0, L"\\??\\d:\\Games\\", kRoot, L"\\??\\d:\\", {L"Games"}},
      {kJunction,
       0,
       L"\\??\\Volume{0b1e2c3d-4a5b-6c7d-8e9f-a0b1c2d3e4f5}\\Games",
       kRoot,
       kVolume,
       {L"Games"}},
      {kJunction, 0, kVolume, kRoot, kVolume, {}},
      // never relative to the junction's folder, which the system never reads it as
      {kJunction, 0, L"Velmora", kRefused, L"", {}},
      {kJunction, 0, L"..\\Velmora", kRefused, L"", {}},
      // no dot names in a mount point's target
      {kJunction, 0, L"\\??\\D:\\Games\\..\\Windows", kRefused, L"", {}},
      {kJunction, 0, L"\\??\\D:\\Games\\.\\Velmora", kRefused, L"", {}},
      // a volume's name exactly as the mount manager spells it, with its root's separator
      {kJunction, 0, L"\\??\\Volume{0b1e2c3d-4a5b-6c7d-8e9f-a0b1c2d3e4f5}", kRefused, L"", {}},
      {kJunction, 0, L"\\??\\Volume{0b1e2c3d}\\Games", kRefused, L"", {}},
      {kJunction,
       0,
       L"\\??\\Volume{0b1e2c3d-4a5b-6c7d-8e9f-a0b1c2d3e4fz}\\Games",
       kRefused,
       L"",
       {}},
      {kJunction, 0, L"\\??\\Volume{..\\..\\C:\\Windows}\\", kRefused, L"", {}},
      {kJunction,
       0,
       L"\\??\\Volume{0b1e2c3d-4a5b-6c7d-8e9f-a0b1c2d3e4f5}x\\Games",
       kRefused,
       L"",
       {}},
      // the volume device itself, another host, any other device, an empty name
      {kJunction, 0, L"\\??\\D:", kRefused, L"", {}},
      {kJunction, 0, L"\\??\\D:Games", kRefused, L"", {}},
      {kJunction, 0, L"\\??\\UNC\\host\\share\\Velmora", kRefused, L"", {}},
      {kJunction, 0, L"\\Device\\Mup\\host\\share", kRefused, L"", {}},
      {kJunction, 0, L"\\??\\GLOBALROOT\\Device\\HarddiskVolume3\\x", kRefused, L"", {}},
      {kJunction, 0, L"\\Games\\Velmora", kRefused, L"", {}},
      {kJunction, 0, L"\\??\\D:\\Games\\\\Velmora", kRefused, L"", {}},
      {kJunction, 0, L"", kRefused, L"", {}},
      // Absolute symbolic links: the same forms; their dot names are not guessed at.
      {kSymlink, 0, L"\\??\\D:\\Games\\Velmora", kRoot, L"\\??\\D:\\", {L"Games", L"Velmora"}},
      {kSymlink, 0, L"\\??\\D:\\Games\\..\\Velmora", kRefused, L"", {}},
      {kSymlink, 0, L"\\??\\UNC\\host\\share", kRefused, L"", {}},
      {kSymlink, 0, L"Velmora", kRefused, L"", {}},  // not absolute, though not flagged relative
      // Relative symbolic links: names below the link's folder, ".." included.
      {kSymlink, kRelative, L"Velmora", kHere, L"", {L"Velmora"}},
      {kSymlink, kRelative, L"..\\Velmora\\.\\x", kHere, L"", {L"..", L"Velmora", L".", L"x"}},
      {kSymlink, kRelative, L"Velmora\\", kHere, L"", {L"Velmora"}},
      // spelt as a root: the system reads it against the link's folder, not as that root
      {kSymlink, kRelative, L"\\??\\C:\\Windows", kRefused, L"", {}},
      {kSymlink, kRelative, L"\\Windows", kRefused, L"", {}},
      {kSymlink, kRelative, L"a\\\\b", kRefused, L"", {}},
      {kSymlink, kRelative, L"", kRefused, L"", {}},
      // a flag of unknown meaning, and other kinds of reparse point
      {kSymlink, 0x2, L"\\??\\D:\\Games", kRefused, L"", {}},
      {kSymlink, kRelative | 0x80000000, L"Velmora", kRefused, L"", {}},
      {0xA000001D, 0, L"\\??\\D:\\Games", kRefused, L"", {}},  // a WSL link
      {0x8000001B, 0, L"\\??\\D:\\Games", kRefused, L"", {}},  // an app execution alias
  };
  for (const TargetCase& c : cases) {
    WayText text;
    text.names.push_back(L"left over");
    ReadReparseTarget(c.tag, c.flags, c.substitute, &text);
    const std::string what = "tag " + std::to_string(c.tag) + " flags " + std::to_string(c.flags) +
                             " case " + std::to_string(&c - cases.data());
    EXPECT_EQ(text.start, c.start) << what;
    if (c.start == kRefused) {
      EXPECT_TRUE(text.names.empty()) << what;  // nothing of it is walked
      continue;
    }
    if (c.start == kRoot) {
      EXPECT_TRUE(text.root == c.root) << what;
    }
    EXPECT_TRUE(text.names == c.names) << what;
  }
}

}  // namespace
