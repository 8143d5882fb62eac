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

struct WalkedCase {
  ULONG tag;
  ULONG flags;
  const wchar_t* substitute;
  WayText::Start start;
  const wchar_t* root;  // for kRoot
  std::vector<NativeName> names;
};

// The text a target is read into, with a name left over from an earlier
// read: a refused target must not leave it to be walked.
WayText ReadTarget(ULONG tag, ULONG flags, const wchar_t* substitute) {
  WayText text;
  text.names.push_back(L"left over");
  ReadReparseTarget(tag, flags, substitute, &text);
  return text;
}

std::string Described(ULONG tag, ULONG flags, std::size_t row) {
  return "tag " + std::to_string(tag) + " flags " + std::to_string(flags) + " case " +
         std::to_string(row);
}

TEST(ReparseTargets, AreWalkedOnlyAsTheSystemResolvesThem) {
  const wchar_t* const kVolume = L"\\??\\Volume{0b1e2c3d-4a5b-6c7d-8e9f-a0b1c2d3e4f5}\\";
  const std::vector<WalkedCase> cases = {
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
      // Absolute symbolic links: the same forms.
      {kSymlink, 0, L"\\??\\D:\\Games\\Velmora", kRoot, L"\\??\\D:\\", {L"Games", L"Velmora"}},
      // Relative symbolic links: names below the link's folder, ".." included.
      {kSymlink, kRelative, L"Velmora", kHere, L"", {L"Velmora"}},
      {kSymlink, kRelative, L"..\\Velmora\\.\\x", kHere, L"", {L"..", L"Velmora", L".", L"x"}},
      {kSymlink, kRelative, L"Velmora\\", kHere, L"", {L"Velmora"}},
  };
  for (const WalkedCase& c : cases) {
    const WayText text = ReadTarget(c.tag, c.flags, c.substitute);
    const std::string what = Described(c.tag, c.flags, &c - cases.data());
    EXPECT_EQ(text.start, c.start) << what;
    if (c.start == kRoot) {
      EXPECT_TRUE(text.root == c.root) << what;
    }
    EXPECT_TRUE(text.names == c.names) << what;
  }
}

TEST(ReparseTargets, ThatTheSystemReadsOtherwiseAreRefused) {
  struct RefusedCase {
    ULONG tag;
    ULONG flags;
    const wchar_t* substitute;
  };
  const std::vector<RefusedCase> cases = {
      // never relative to the junction's folder, which the system never reads it as
      {kJunction, 0, L"Velmora"},
      {kJunction, 0, L"..\\Velmora"},
      // no dot names in a mount point's target
      {kJunction, 0, L"\\??\\D:\\Games\\..\\Windows"},
      {kJunction, 0, L"\\??\\D:\\Games\\.\\Velmora"},
      // a volume's name exactly as the mount manager spells it, with its root's separator
      {kJunction, 0, L"\\??\\Volume{0b1e2c3d-4a5b-6c7d-8e9f-a0b1c2d3e4f5}"},
      {kJunction, 0, L"\\??\\Volume{0b1e2c3d}\\Games"},
      {kJunction, 0, L"\\??\\Volume{0b1e2c3d-4a5b-6c7d-8e9f-a0b1c2d3e4fz}\\Games"},
      {kJunction, 0, L"\\??\\Volume{..\\..\\C:\\Windows}\\"},
      {kJunction, 0, L"\\??\\Volume{0b1e2c3d-4a5b-6c7d-8e9f-a0b1c2d3e4f5}x\\Games"},
      // the volume device itself, another host, any other device, an empty name
      {kJunction, 0, L"\\??\\D:"},
      {kJunction, 0, L"\\??\\D:Games"},
      {kJunction, 0, L"\\??\\UNC\\host\\share\\Velmora"},
      {kJunction, 0, L"\\Device\\Mup\\host\\share"},
      {kJunction, 0, L"\\??\\GLOBALROOT\\Device\\HarddiskVolume3\\x"},
      {kJunction, 0, L"\\Games\\Velmora"},
      {kJunction, 0, L"\\??\\D:\\Games\\\\Velmora"},
      {kJunction, 0, L""},
      // Absolute symbolic links: the same forms; their dot names are not guessed at.
      {kSymlink, 0, L"\\??\\D:\\Games\\..\\Velmora"},
      {kSymlink, 0, L"\\??\\UNC\\host\\share"},
      {kSymlink, 0, L"Velmora"},  // not absolute, though not flagged relative
      // Relative, spelt as a root: the system reads it against the link's
      // folder, not as that root
      {kSymlink, kRelative, L"\\??\\C:\\Windows"},
      {kSymlink, kRelative, L"\\Windows"},
      {kSymlink, kRelative, L"a\\\\b"},
      {kSymlink, kRelative, L""},
      // a flag of unknown meaning, and other kinds of reparse point
      {kSymlink, 0x2, L"\\??\\D:\\Games"},
      {kSymlink, kRelative | 0x80000000, L"Velmora"},
      {0xA000001D, 0, L"\\??\\D:\\Games"},  // a WSL link
      {0x8000001B, 0, L"\\??\\D:\\Games"},  // an app execution alias
  };
  for (const RefusedCase& c : cases) {
    const WayText text = ReadTarget(c.tag, c.flags, c.substitute);
    const std::string what = Described(c.tag, c.flags, &c - cases.data());
    EXPECT_EQ(text.start, kRefused) << what;
    EXPECT_TRUE(text.names.empty()) << what;  // nothing of it is walked
  }
}

}  // namespace
