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

#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "support/lines.h"
#include "support/support.h"
#include "support/windows/interposer.h"

namespace {

struct Listed {
  NativeName name;
  EntryKind kind;
  std::uint64_t identity;
};

std::vector<Listed> ListFolder(Folder folder) {
  std::vector<Listed> entries;
  OwnedListing listing;
  EXPECT_EQ(StartListing(folder, &listing), static_cast<DWORD>(ERROR_SUCCESS));
  FolderEntry entry;
  while (listing.IsOpen() && ReadListing(listing.Get(), &entry) == ERROR_SUCCESS) {
    const NativeName name(entry.name, entry.length);
    if (name != L"." && name != L"..") {
      entries.push_back({name, entry.kind, entry.identity});
    }
  }
  return entries;
}

Listed Find(Folder folder, const NativeName& name) {
  for (const Listed& entry : ListFolder(folder)) {
    if (entry.name == name) {
      return entry;
    }
  }
  ADD_FAILURE() << "not listed";
  return Listed{name, EntryKind::kFile, 0};
}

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

}  // namespace
