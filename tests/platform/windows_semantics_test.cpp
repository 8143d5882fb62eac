// The Windows layer on real trees, with the answers Windows gives where Wine
// gives others (support/windows/interposer.cpp): junctions and mount points,
// other volumes, swaps between a listing and an open, links to other hosts,
// pipes, sharing, the UTF-8 code page. The layer runs here as on Windows,
// without Wine's workarounds. Every tree has a sentinel outside the folder
// the layer works in.

#define WIN32_NO_STATUS
#include <windows.h>
#undef WIN32_NO_STATUS
#include <ntstatus.h>
#include <winternl.h>

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "files/files.h"
#include "files/install_folder.h"
#include "run/run.h"
#include "platform/copies.h"
#include "platform/windows/exact_text.h"
#include "platform/platform.h"
#include "platform/windows_listing.h"
#include "folder_state.h"
#include "support/lines.h"
#include "support/support.h"
#include "support/windows/interposer.h"

namespace {

using windows_listing::Find;
using windows_listing::Listed;
using windows_listing::ListFolder;

interposer::Entry Junction(const wchar_t* name, const wchar_t* target) {
  interposer::Entry entry;
  entry.name = name;
  entry.attributes = FILE_ATTRIBUTE_REPARSE_POINT;
  entry.tag = IO_REPARSE_TAG_MOUNT_POINT;
  entry.reparseData = interposer::MountPointData(target);
  return entry;
}

// A scratch tree: `outside` holds the sentinel; `install` is where the layer
// works, holding the folder "data" with a file in it.
class WindowsSemantics : public ::testing::Test {
 protected:
  void SetUp() override {
    interposer::Reset();
    scratch_ = support::ScratchFolder();
    outside_ = support::Join(scratch_, "outside");
    installText_ = support::Join(scratch_, "install");
    support::MakeFolder(outside_);
    support::WriteFile(support::Join(outside_, "sentinel.txt"), "keep");
    support::MakeFolder(support::Join(installText_, "data"));
    support::WriteFile(support::Join(installText_, "data\\save.dat"), "save");
  }
  void TearDown() override {
    folder_ = InstallFolder();
    interposer::Reset();
    EXPECT_EQ(support::ReadFile(support::Join(outside_, "sentinel.txt")), "keep");
  }
  Folder OpenInstall() {
    std::optional<InstallFolder> opened =
        OpenInstallFolder(support::NativePath(installText_ + "\\"));
    EXPECT_TRUE(opened && opened->self.IsOpen()) << (opened ? opened->error : 0);
    folder_ = opened ? std::move(*opened) : InstallFolder();
    return folder_.self.Get();
  }

  std::string scratch_;
  std::string outside_;
  std::string installText_;
  InstallFolder folder_;
};

// What a subfolder turns out to be on its own handle, as Windows shows it
// between the listing and the open: each such folder is not entered, with
// the code that says why, and every open below the install folder names its
// entry without following it.
TEST_F(WindowsSemantics, ASubfolderIsEnteredOnlyAsItselfOnItsVolume) {
  support::MakeFolder(support::Join(installText_, "empty"));
  struct Case {
    const char* what;
    interposer::Entry entry;
    DWORD code;
  };
  interposer::Entry swapped = Junction(L"data", L"\\??\\C:\\Windows");
  swapped.inListing = false;  // made a junction after it was listed, keeping its file id
  interposer::Entry symlink;
  symlink.name = L"data";
  symlink.attributes = FILE_ATTRIBUTE_REPARSE_POINT;
  symlink.tag = IO_REPARSE_TAG_SYMLINK;
  symlink.inListing = false;
  interposer::Entry otherVolume;
  otherVolume.name = L"data";
  otherVolume.volumeSerial = 0x5eedf00d5eedf00dULL;
  interposer::Entry otherEntry;
  otherEntry.name = L"data";
  otherEntry.openedIdentity = 0x0123456789abcdefULL;
  const Case cases[] = {
      {"a junction on the handle", swapped, ERROR_CANT_RESOLVE_FILENAME},
      {"a symbolic link on the handle", symlink, ERROR_CANT_RESOLVE_FILENAME},
      {"another volume", otherVolume, ERROR_NOT_SAME_DEVICE},
      {"another entry than listed", otherEntry, ERROR_PATH_NOT_FOUND},
  };
  const Folder self = OpenInstall();
  ASSERT_TRUE(IsOpen(self));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Listed listed = Find(self, L"data");
    ASSERT_EQ(listed.kind, EntryKind::kFolder);
    interposer::Present(c.entry);
    OwnedFolder child;
    EXPECT_EQ(OpenSubfolder(self, L"data", listed.identity, &child), c.code);
    EXPECT_FALSE(child.IsOpen());
    interposer::Reset();
  }
  // Nor removed: an empty folder that is another entry than listed stays.
  const Listed empty = Find(self, L"empty");
  interposer::Entry otherEmpty = otherEntry;
  otherEmpty.name = L"empty";
  interposer::Present(otherEmpty);
  EXPECT_EQ(RemoveFolderAt(self, L"empty", empty.identity),
            static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_TRUE(support::Exists(support::Join(installText_, "empty")));
  interposer::Reset();
  // Nothing presented: entered.
  OwnedFolder child;
  EXPECT_EQ(OpenSubfolder(self, L"data", Find(self, L"data").identity, &child),
            static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_TRUE(child.IsOpen());
}

// A listing shows what Windows lists: a junction and a folder symbolic link
// as folder links, a file symbolic link as a link, whatever their targets.
TEST_F(WindowsSemantics, ListingsTellLinksByTheirTags) {
  support::WriteFile(support::Join(installText_, "file.lnk"), "x");
  interposer::Entry fileLink;
  fileLink.name = L"file.lnk";
  fileLink.attributes = FILE_ATTRIBUTE_REPARSE_POINT;
  fileLink.tag = IO_REPARSE_TAG_SYMLINK;
  const Folder self = OpenInstall();
  ASSERT_TRUE(IsOpen(self));
  interposer::Present(Junction(L"data", L"\\??\\C:\\Windows"));
  interposer::Present(fileLink);
  EXPECT_EQ(Find(self, L"data").kind, EntryKind::kFolderLink);
  EXPECT_EQ(Find(self, L"file.lnk").kind, EntryKind::kLink);
  // A reparse point that is no name surrogate (a cloud placeholder, a
  // deduplicated file) is the entry itself.
  interposer::Reset();
  interposer::Entry placeholder;
  placeholder.name = L"data";
  placeholder.attributes = FILE_ATTRIBUTE_REPARSE_POINT;
  placeholder.tag = 0x9000001AU;  // IO_REPARSE_TAG_CLOUD_A
  interposer::Present(placeholder);
  EXPECT_EQ(Find(self, L"data").kind, EntryKind::kFolder);
}

interposer::Entry Tagged(const wchar_t* name, DWORD tag) {
  interposer::Entry entry;
  entry.name = name;
  entry.attributes = FILE_ATTRIBUTE_REPARSE_POINT;
  entry.tag = tag;
  return entry;
}

// Every open that names an entry below a folder's handle opens the entry
// itself, never what a link there points to.
void ExpectEveryNamedOpenAsItself() {
  for (const interposer::Open& open : interposer::Opens()) {
    if (open.root != nullptr && !open.name.empty()) {
      EXPECT_NE(open.options & FILE_OPEN_REPARSE_POINT, 0u) << "opened through: " << open.name;
    }
  }
}

// The NT path of a folder of the scratch tree ("Z:\..." as "\??\Z:\...").
std::wstring NtPath(const std::string& path) {
  return L"\\??\\" + support::NativePath(path);
}

// A mounted folder and a share's root are volume roots, judged on the
// walked folder itself: never emptied.
TEST_F(WindowsSemantics, AMountedFolderIsARoot) {
  OpenInstall();
  EXPECT_FALSE(folder_.isRoot);
  interposer::Entry mounted;
  mounted.name = L"install";
  mounted.volumeRoot = true;
  interposer::Present(mounted);
  OpenInstall();
  EXPECT_TRUE(folder_.isRoot);
}

// A link on the way to the install folder (a junction or a symbolic link,
// read from its reparse data) is followed to a folder on this machine, and
// never to one on another host, nor when the link itself lies on another
// machine's volume; its target is read as the system reads it, and one the
// system would resolve otherwise is not walked. A folder listed as one entry
// and opened as another is not passed through. The walk's handles share no
// deletion: while the run holds them, nobody renames what it judged.
TEST_F(WindowsSemantics, TheWayFollowsLinksOnlyOnThisMachine) {
  support::MakeFolder(support::Join(scratch_, "way"));
  // "way" stands for the install folder's own "install", so the install
  // folder is its "data": the link is on the way, not the install folder.
  const std::string record = support::Join(scratch_, "way\\data") + "\\";
  struct Case {
    const char* what;
    interposer::Entry entry;
    bool reached;
  };
  interposer::Entry junction = Junction(L"way", NtPath(installText_).c_str());
  interposer::Entry relative = Tagged(L"way", IO_REPARSE_TAG_SYMLINK);
  relative.reparseData = interposer::SymlinkData(L"install", true);
  interposer::Entry absolute = Tagged(L"way", IO_REPARSE_TAG_SYMLINK);
  absolute.reparseData = interposer::SymlinkData(NtPath(installText_), false);
  interposer::Entry share = Junction(L"way", L"\\??\\UNC\\host\\share\\install");
  interposer::Entry shareLink = Tagged(L"way", IO_REPARSE_TAG_SYMLINK);
  shareLink.reparseData = interposer::SymlinkData(L"\\??\\UNC\\host\\share\\install", false);
  interposer::Entry device = Junction(L"way", L"\\Device\\Mup\\host\\share\\install");
  // A name surrogate of another kind (a WSL symbolic link) whose data would
  // read as a junction to the install folder: not walked.
  interposer::Entry otherKind = Junction(L"way", NtPath(installText_).c_str());
  otherKind.tag = 0xA000001DU;  // IO_REPARSE_TAG_LX_SYMLINK
  std::memcpy(otherKind.reparseData.data(), &otherKind.tag, sizeof otherKind.tag);
  interposer::Entry shareOnHandle = share;
  shareOnHandle.inListing = false;  // made a junction after the walk looked it up
  interposer::Entry swapped;
  swapped.name = L"way";
  swapped.listedIdentity = 0x00ddba11ULL;
  interposer::Entry remoteJunction = junction;
  remoteJunction.remoteDevice = true;
  interposer::Entry remoteRelative = relative;
  remoteRelative.remoteDevice = true;
  interposer::Entry remoteAbsolute = absolute;
  remoteAbsolute.remoteDevice = true;
  // Targets the system would resolve otherwise than they read.
  interposer::Entry relativeJunction = Junction(L"way", L"install");
  interposer::Entry relativeSpeltAbsolute = Tagged(L"way", IO_REPARSE_TAG_SYMLINK);
  relativeSpeltAbsolute.reparseData = interposer::SymlinkData(NtPath(installText_), true);
  interposer::Entry dottedJunction =
      Junction(L"way", NtPath(support::Join(outside_, "..\\install")).c_str());
  interposer::Entry dottedSymlink = Tagged(L"way", IO_REPARSE_TAG_SYMLINK);
  dottedSymlink.reparseData =
      interposer::SymlinkData(NtPath(support::Join(scratch_, ".\\install")), false);
  const Case cases[] = {
      {"a junction", junction, true},
      {"a relative symbolic link", relative, true},
      {"an absolute symbolic link", absolute, true},
      {"a junction to another host", share, false},
      {"a symbolic link to another host", shareLink, false},
      {"a junction to a device path", device, false},
      {"a link of another kind", otherKind, false},
      {"a junction to another host shown on its handle alone", shareOnHandle, false},
      {"a folder swapped since it was listed", swapped, false},
      {"a junction on a remote volume", remoteJunction, false},
      {"a relative symbolic link on a remote volume", remoteRelative, false},
      {"an absolute symbolic link on a remote volume", remoteAbsolute, false},
      {"a junction to a relative name", relativeJunction, false},
      {"a relative symbolic link spelt from a root", relativeSpeltAbsolute, false},
      {"a junction to a path with \"..\"", dottedJunction, false},
      {"an absolute symbolic link to a path with \".\"", dottedSymlink, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    interposer::Reset();
    interposer::Present(c.entry);
    std::optional<InstallFolder> opened = OpenInstallFolder(support::NativePath(record));
    ASSERT_TRUE(opened.has_value());
    EXPECT_EQ(opened->self.IsOpen(), c.reached) << opened->error;
    if (!opened->self.IsOpen()) {
      continue;
    }
    // Reached the real install folder's "data": it holds the save.
    EXPECT_EQ(Find(opened->self.Get(), L"save.dat").kind, EntryKind::kFile);
    ExpectEveryNamedOpenAsItself();
    int held = 0;
    for (const interposer::Open& open : interposer::Opens()) {
      if (open.open && open.handle != HandleOf(opened->self.Get())) {
        ++held;
        EXPECT_EQ(open.share & FILE_SHARE_DELETE, 0u) << "held, sharing deletion: " << open.name;
      }
    }
    EXPECT_GT(held, 0);
  }
}

// The report lines of a cleanup run, each checked to end with `code`.
std::vector<std::string> ReportsOfCleanup(const InstallFolder& folder, DWORD code) {
  const std::string output =
      support::CaptureStdout([&] { RunCleanup(folder, "-g -save -mod -proto -root"); });
  const std::vector<std::string> lines = support::Lines(output);
  const std::string ending = "(" + std::to_string(code) + ")";
  for (const std::string& line : lines) {
    EXPECT_TRUE(line.size() > ending.size() &&
                line.compare(line.size() - ending.size(), ending.size(), ending) == 0)
        << line;
  }
  return lines;
}

// An installer that grants its users Full control on the install folder
// hands them its reparse data: a user empties it and makes it a junction to
// a folder he wants emptied, then leaves an access list and an owner that
// show only the administrators. Nothing the run can read tells who set the
// junction, so the install folder itself is never followed as a link: every
// step reports the refusal, and the removal of the install folder removes
// the junction itself, never its target. The same junction further up the
// way, in a folder nobody else may change, is followed as before.
TEST_F(WindowsSemantics, TheInstallFolderItselfIsNeverFollowedAsALink) {
  support::MakeFolder(support::Join(outside_, "data"));
  support::WriteFile(support::Join(outside_, "data\\victim.dat"), "victim");
  const std::string game = support::Join(scratch_, "Game");
  support::MakeFolder(game);  // empty, as a junction is
  interposer::Present(Junction(L"Game", NtPath(outside_).c_str()));
  std::optional<InstallFolder> opened = OpenInstallFolder(support::NativePath(game + "\\"));
  ASSERT_TRUE(opened.has_value());
  EXPECT_FALSE(opened->self.IsOpen());
  EXPECT_EQ(opened->error, static_cast<DWORD>(ERROR_CANT_RESOLVE_FILENAME));
  EXPECT_EQ(opened->belowError, static_cast<DWORD>(ERROR_CANT_RESOLVE_FILENAME));
  EXPECT_EQ(ReportsOfCleanup(*opened, ERROR_CANT_RESOLVE_FILENAME).size(), 7u);
  opened.reset();
  EXPECT_FALSE(support::Exists(game)) << "the junction itself stays";
  EXPECT_EQ(support::ReadFile(support::Join(outside_, "data\\victim.dat")), "victim");

  // One level up: the install folder is the junction's "data".
  interposer::Reset();
  support::MakeFolder(game);
  interposer::Present(Junction(L"Game", NtPath(outside_).c_str()));
  opened = OpenInstallFolder(support::NativePath(game + "\\data\\"));
  ASSERT_TRUE(opened.has_value());
  ASSERT_TRUE(opened->self.IsOpen()) << opened->error;
  // The steps' folders are missing there and say so; the install folder goes.
  support::CaptureStdout([&] { RunCleanup(*opened, "-g -save -mod -proto -root"); });
  opened.reset();
  EXPECT_FALSE(support::Exists(support::Join(outside_, "data")));
  EXPECT_TRUE(support::Exists(game));
}

// The install folder as the run reopens it for its listing and removal, and
// each folder on the way as a look-up reopens it: made a mount point or
// swapped for another folder since the walk judged it, it is refused; the
// same folder, still plain, goes on.
TEST_F(WindowsSemantics, AFolderReopenedAsItselfMustStillBeTheOneWalked) {
  struct Case {
    const char* what;
    std::uint64_t identity;
    DWORD attributes;
    DWORD tag;
    bool proceeds;
  };
  const Case cases[] = {
      {"another file id", 0x0badf00dULL, 0, 0, false},
      {"the same file id, a mount point now", 0, FILE_ATTRIBUTE_REPARSE_POINT,
       IO_REPARSE_TAG_MOUNT_POINT, false},
      {"the same file id, a symbolic link now", 0, FILE_ATTRIBUTE_REPARSE_POINT,
       IO_REPARSE_TAG_SYMLINK, false},
      {"the same folder, plain", 0, 0, 0, true},
  };
  for (const Case& c : cases) {
    for (const char* record : {"install\\", "install\\data\\"}) {
      SCOPED_TRACE(std::string(c.what) + ", " + record);
      interposer::Reset();
      interposer::Entry install;
      install.name = L"install";
      install.reopenedIdentity = c.identity;
      install.reopenedAttributes = c.attributes;
      install.reopenedTag = c.tag;
      interposer::Present(install);
      std::optional<InstallFolder> opened =
          OpenInstallFolder(support::NativePath(support::Join(scratch_, record)));
      ASSERT_TRUE(opened.has_value());
      EXPECT_EQ(opened->self.IsOpen(), c.proceeds) << opened->error;
      if (!c.proceeds) {
        EXPECT_EQ(opened->error, static_cast<DWORD>(ERROR_CANT_RESOLVE_FILENAME));
        for (const interposer::Open& open : interposer::Opens()) {
          if (open.name.empty()) {
            EXPECT_NE(open.options & FILE_OPEN_REPARSE_POINT, 0u) << "reopened through a link";
          }
        }
      }
    }
  }
  EXPECT_EQ(support::ReadFile(support::Join(installText_, "data\\save.dat")), "save");
}

// A case-sensitive folder holding "Game" and "game", whose search for
// "game" lists "Game" first: the record's own spelling is the folder the
// walk reaches, and a short name counts only where no long name matches.
TEST_F(WindowsSemantics, TheRecordsOwnSpellingWinsOverACaseTwinListedFirst) {
  const std::string twins = support::Join(scratch_, "Twins");
  support::MakeFolder(twins);
  support::MakeFolder(support::Join(twins, "laid-own"));
  support::WriteFile(support::Join(twins, "laid-own\\own.txt"), "own");
  support::MakeFolder(support::Join(twins, "laid-twin"));
  support::WriteFile(support::Join(twins, "laid-twin\\twin.txt"), "twin");
  // Renamed exactly, below Wine: Wine would take one name for the other.
  if (!support::RenameExactly(support::Join(twins, "laid-twin"), support::Join(twins, "Game")) ||
      !support::RenameExactly(support::Join(twins, "laid-own"), support::Join(twins, "game"))) {
    GTEST_SKIP() << "cannot lay case twins here";
  }
  interposer::Entry own;
  own.name = L"game";
  own.twinListedFirst = L"Game";
  interposer::Present(own);
  std::optional<InstallFolder> opened =
      OpenInstallFolder(support::NativePath(support::Join(twins, "game") + "\\"));
  ASSERT_TRUE(opened.has_value());
  ASSERT_TRUE(opened->self.IsOpen()) << opened->error;
  EXPECT_TRUE(opened->name == L"game");
  EXPECT_EQ(Find(opened->self.Get(), L"own.txt").kind, EntryKind::kFile);
}

// The swap itself, made at the moment between the walk's look-up of a name
// and its open: the folder opened is not the one judged, and is not passed.
TEST_F(WindowsSemantics, AFolderSwappedBetweenLookUpAndOpenIsNotPassed) {
  const std::string other = support::Join(scratch_, "other");
  support::MakeFolder(other);
  const std::wstring install = support::NativePath(installText_);
  const std::wstring moved = support::NativePath(support::Join(scratch_, "moved"));
  interposer::BeforeOpen(L"install", [&] {
    EXPECT_TRUE(MoveFileW(install.c_str(), moved.c_str()));
    EXPECT_TRUE(MoveFileW(support::NativePath(other).c_str(), install.c_str()));
  });
  std::optional<InstallFolder> opened = OpenInstallFolder(support::NativePath(installText_ + "\\"));
  ASSERT_TRUE(opened.has_value());
  EXPECT_FALSE(opened->self.IsOpen());
  EXPECT_EQ(opened->error, static_cast<DWORD>(ERROR_FILE_NOT_FOUND));  // not the one listed
}

// What stands at a release file's name as Windows shows it: a symbolic
// link is refused as a link, a pipe or device as no file; a placeholder
// (a reparse point that is no link) is copied by its data; a file the game
// holds open for writing is read all the same. The copy names every entry
// as itself, and its temporary is a new file that it shares with nobody.
TEST_F(WindowsSemantics, ACopyReadsOnlyARegularFileAndWritesANewTemporary) {
  struct Case {
    const char* what;
    interposer::Entry entry;
    CopyOutcome outcome;
    DWORD error;
  };
  interposer::Entry pipe;
  pipe.name = L"Velmora.exe";
  pipe.fileType = FILE_TYPE_PIPE;
  interposer::Entry device;
  device.name = L"Velmora.exe";
  device.fileType = FILE_TYPE_CHAR;
  interposer::Entry elsewhere = Tagged(L"Velmora.exe", 0x9000001AU);
  elsewhere.reopenedIdentity = 0x0e15e0e1ULL;
  interposer::Entry held;
  held.name = L"Velmora.exe";
  held.othersAccess = FILE_READ_DATA | FILE_WRITE_DATA;
  held.othersShare = FILE_SHARE_READ | FILE_SHARE_WRITE;
  const Case cases[] = {
      {"a file symbolic link", Tagged(L"Velmora.exe", IO_REPARSE_TAG_SYMLINK),
       CopyOutcome::kSourceNotOpened, ERROR_CANT_RESOLVE_FILENAME},
      {"a junction", Tagged(L"Velmora.exe", IO_REPARSE_TAG_MOUNT_POINT),
       CopyOutcome::kSourceNotOpened, ERROR_CANT_RESOLVE_FILENAME},
      {"a pipe", pipe, CopyOutcome::kSourceNotOpened, ERROR_ACCESS_DENIED},
      {"a device", device, CopyOutcome::kSourceNotOpened, ERROR_ACCESS_DENIED},
      {"a cloud placeholder", Tagged(L"Velmora.exe", 0x9000001AU), CopyOutcome::kCompleted,
       ERROR_SUCCESS},
      {"a placeholder whose data is another file", elsewhere, CopyOutcome::kSourceNotOpened,
       ERROR_CANT_RESOLVE_FILENAME},
      {"held for writing by the game", held, CopyOutcome::kCompleted, ERROR_SUCCESS},
  };
  const Folder self = OpenInstall();
  ASSERT_TRUE(IsOpen(self));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    support::WriteFile(support::Join(installText_, "Velmora.exe"), "current");
    support::WriteFile(support::Join(installText_, "Velmora.old"), "earlier");
    interposer::Reset();
    interposer::Present(c.entry);
    DWORD error = ERROR_SUCCESS;
    EXPECT_EQ(CopyWithExtension(self, "Velmora.exe", "old", &error), c.outcome);
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(support::ReadFile(support::Join(installText_, "Velmora.old")),
              c.outcome == CopyOutcome::kCompleted ? "current" : "earlier");
    ExpectEveryNamedOpenAsItself();
    for (const interposer::Open& open : interposer::Opens()) {
      if (open.name.find(L".partial") != std::wstring::npos) {
        EXPECT_EQ(open.disposition, static_cast<ULONG>(FILE_CREATE)) << open.name;
        EXPECT_EQ(open.share, 0u) << open.name;
      }
    }
  }
  for (const std::string& entry : support::ListTree(installText_)) {
    EXPECT_EQ(entry.find(".partial"), std::string::npos) << entry << " left";
  }
}

// A purge never opens anything below a junction that Windows lists in the
// tree, and names every entry it opens as itself.
TEST_F(WindowsSemantics, APurgeNeverEntersAJunction) {
  support::MakeFolder(support::Join(installText_, "keep\\deep"));
  support::WriteFile(support::Join(installText_, "keep\\deep\\f.txt"), "x");
  support::WriteFile(support::Join(installText_, "top.txt"), "x");
  const Folder self = OpenInstall();
  ASSERT_TRUE(IsOpen(self));
  interposer::Reset();
  interposer::Present(Junction(L"data", L"\\??\\C:\\Windows"));
  support::CaptureStdout([&] { PurgeTree(self, installText_); });
  for (const interposer::Open& open : interposer::Opens()) {
    EXPECT_NE(open.name, L"save.dat") << "entered the junction";
  }
  ExpectEveryNamedOpenAsItself();
  EXPECT_TRUE(support::Exists(support::Join(installText_, "data\\save.dat")));
  EXPECT_FALSE(support::Exists(support::Join(installText_, "keep")));
  EXPECT_FALSE(support::Exists(support::Join(installText_, "top.txt")));
}

// The UTF-8 code page takes no flag but WC_ERR_INVALID_CHARS and no default
// character: names are shown as they are all the same, for the output lines
// and for the switch test.
TEST_F(WindowsSemantics, TheUtf8CodePageShowsNamesAsTheyAre) {
  interposer::PresentCodePage(CP_UTF8);
  const std::wstring name = L"Caf\u00e9 \u65e5\u672c";
  const std::string utf8 = "Caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac";
  EXPECT_EQ(TextFromNative(name.data(), name.size()), utf8);
  EXPECT_EQ(ExactText(name.data(), name.size(), CP_ACP), utf8);
  // A lone surrogate has no UTF-8 form.
  const std::wstring lone = L"a\xd800z";
  EXPECT_EQ(ExactText(lone.data(), lone.size(), CP_ACP), "a?z");
  // A code page of look-alikes still refuses them.
  interposer::PresentCodePage(1252);
  const std::wstring fullwidth = L"..\xff3cx";
  EXPECT_EQ(ExactText(fullwidth.data(), fullwidth.size(), CP_ACP), "..?x");
  EXPECT_EQ(TextFromNative(fullwidth.data(), fullwidth.size()).find('\\'), std::string::npos);
}

// A hard link to a file outside, planted at the very name the copy is about
// to create its temporary at: the temporary is made new under another
// name, and nothing is written through the link.
TEST_F(WindowsSemantics, ATemporaryPlantedAtTheMomentOfCreationIsNotWrittenThrough) {
  const std::string victim = support::Join(outside_, "victim.txt");
  support::WriteFile(victim, "victim");
  support::WriteFile(support::Join(installText_, "Velmora.exe"), "current");
  const Folder self = OpenInstall();
  ASSERT_TRUE(IsOpen(self));
  std::wstring planted;
  interposer::BeforeOpenEnding(L".partial", [&](const std::wstring& name) {
    planted = name;
    EXPECT_TRUE(CreateHardLinkW((support::NativePath(installText_) + L"\\" + name).c_str(),
                                support::NativePath(victim).c_str(), nullptr));
  });
  DWORD error = ERROR_SUCCESS;
  EXPECT_EQ(CopyWithExtension(self, "Velmora.exe", "old", &error), CopyOutcome::kCompleted);
  ASSERT_FALSE(planted.empty());
  EXPECT_EQ(support::ReadFile(victim), "victim");
  EXPECT_EQ(support::ReadFile(support::Join(installText_, "Velmora.old")), "current");
  int temporaries = 0;
  for (const std::string& entry : support::ListTree(installText_)) {
    temporaries += entry.find(".partial") != std::string::npos;
  }
  EXPECT_EQ(temporaries, 1);  // the planted link alone
}

}  // namespace
