// The Windows folder layer on real trees (under Wine in CI): names exactly as
// the file system gives them, links never entered nor deleted through, swaps
// caught by identity, records judged before anything is opened. Every tree
// has a sentinel outside the folder that the layer works in.

#include <windows.h>
#include <aclapi.h>

#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "files/files.h"
#include "files/install_folder.h"
#include "platform/copies.h"
#include "platform/lock.h"
#include "platform/platform.h"
#include "platform/way.h"
#include "platform/windows_listing.h"
#include "support/lines.h"
#include "support/support.h"

namespace {

std::wstring Wide(const std::string& text) {
  return std::wstring(text.begin(), text.end());
}

// Below "\\?\" the wide calls take a name as it is: no trailing dot or blank
// dropped, no best fit.
std::wstring Verbatim(const std::wstring& path) {
  return L"\\\\?\\" + path;
}

void MakeFolderW(const std::wstring& path) {
  ASSERT_TRUE(CreateDirectoryW(Verbatim(path).c_str(), nullptr)) << GetLastError();
}

void WriteFileW(const std::wstring& path) {
  HANDLE file = CreateFileW(Verbatim(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE) << GetLastError();
  CloseHandle(file);
}

// Makes each of `names` in `folder`, in order: a name that ends in a
// backslash as a folder, any other as an empty file.
void MakeEntriesW(const std::wstring& folder, std::initializer_list<std::wstring> names) {
  for (const std::wstring& name : names) {
    if (name.back() == L'\\') {
      MakeFolderW(folder + L"\\" + name.substr(0, name.size() - 1));
    } else {
      WriteFileW(folder + L"\\" + name);
    }
  }
}

// Gives `path` and what it holds to another user: Wine shows a Unix file's
// owner as the running user only when the file is the running user's.
bool GiveToNobody(const std::string& path) {
  std::string unixPath = path.substr(2);
  for (char& c : unixPath) {
    c = c == '\\' ? '/' : c;
  }
  std::string line = "start.exe /wait /unix /bin/chown -R nobody \"" + unixPath + "\"";
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process = {};
  if (path.compare(0, 3, "Z:\\") != 0 || !CreateProcessA(nullptr, &line[0], nullptr, nullptr, FALSE,
                                                         0, nullptr, nullptr, &startup, &process)) {
    return false;
  }
  WaitForSingleObject(process.hProcess, 60000);
  CloseHandle(process.hProcess);
  CloseHandle(process.hThread);
  // start /wait may come back before the Unix program is done.
  for (int tries = 0; tries < 100; ++tries) {
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetNamedSecurityInfoA(path.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner,
                              nullptr, nullptr, nullptr, &descriptor) == ERROR_SUCCESS) {
      const bool given = IsWellKnownSid(owner, WinAnonymousSid);
      LocalFree(descriptor);
      if (given) {
        return true;
      }
    }
    Sleep(20);
  }
  return false;
}

bool ExistsW(const std::wstring& path) {
  return GetFileAttributesW(Verbatim(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

using windows_listing::Find;
using windows_listing::Listed;
using windows_listing::ListFolder;

// The subfolder, or none, with the code OpenSubfolder gave.
OwnedFolder Enter(Folder parent, const NativeName& name, std::uint64_t identity,
                  DWORD* code = nullptr) {
  OwnedFolder child;
  const DWORD got = OpenSubfolder(parent, name, identity, &child);
  if (code != nullptr) {
    *code = got;
  }
  return child;
}

bool IsAnyLink(EntryKind kind) {
  return kind == EntryKind::kLink || kind == EntryKind::kFolderLink;
}

// The record's folder as a run reaches it, or none.
bool OpenRecord(const std::string& text, InstallFolder* folder) {
  std::optional<InstallFolder> opened = OpenInstallFolder(support::NativePath(text));
  *folder = opened ? std::move(*opened) : InstallFolder();
  return opened.has_value();
}

// Empties `folder` through the layer alone, as a purge does: files deleted,
// folders entered by identity and removed, links removed as themselves. With
// `unprovable`, a file may also be refused as one Wine cannot prove to be
// the entry listed (its folder's name ends in a dot or a blank).
void EmptyThroughLayer(Folder folder, bool unprovable = false) {
  for (const Listed& entry : ListFolder(folder)) {
    if (entry.kind == EntryKind::kFile || entry.kind == EntryKind::kLink) {
      const DWORD code = DeleteFileAt(folder, entry.name, entry.identity);
      if (!unprovable || code != ERROR_CANT_RESOLVE_FILENAME) {
        EXPECT_EQ(code, ERROR_SUCCESS);
      }
      continue;
    }
    if (entry.kind == EntryKind::kFolder) {
      const OwnedFolder child = Enter(folder, entry.name, entry.identity);
      if (child.IsOpen()) {
        EmptyThroughLayer(child.Get());
      }
    }
    RemoveFolderAt(folder, entry.name, entry.identity);
  }
}

// A scratch tree: `outside` holds the sentinel, `install` is where the layer
// works, opened as the install folder.
class FoldersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    scratch_ = support::ScratchFolder();
    outside_ = support::Join(scratch_, "outside");
    installText_ = support::Join(scratch_, "install");
    support::MakeFolder(outside_);
    support::MakeFolder(installText_);
    support::WriteFile(support::Join(outside_, "sentinel.txt"), "keep");
    install_ = Wide(installText_);
  }
  void TearDown() override {
    folder_ = InstallFolder();
    EXPECT_EQ(support::ReadFile(support::Join(outside_, "sentinel.txt")), "keep");
  }
  Folder OpenInstall() {
    EXPECT_TRUE(OpenRecord(installText_ + "\\", &folder_));
    EXPECT_TRUE(folder_.self.IsOpen()) << folder_.error;
    return folder_.self.Get();
  }

  std::string scratch_;
  std::string outside_;
  std::string installText_;
  std::wstring install_;
  InstallFolder folder_;
};

// Names that the ANSI calls turn into separators and dots by best fit: as
// themselves, listed, entered and deleted, nothing outside reached.
TEST_F(FoldersTest, BestFitNamesStayThemselves) {
  // install\deep\er: "..＼..＼victim" there would be scratch\victim by best fit.
  const std::wstring deep = install_ + L"\\deep";
  MakeFolderW(deep);
  MakeFolderW(deep + L"\\er");
  const std::wstring victim = Wide(scratch_) + L"\\victim";
  MakeFolderW(victim);
  WriteFileW(victim + L"\\precious.txt");
  const std::wstring names[] = {L"..\xFF3C..\xFF3Cvictim", L"..\xFF0Fvictim", L"\xFF0E\xFF0E",
                                L"..\x2215victim"};
  for (const std::wstring& name : names) {
    MakeFolderW(deep + L"\\er\\" + name);
    WriteFileW(deep + L"\\er\\" + name + L"\\precious.txt");
  }
  WriteFileW(deep + L"\\er\\..\xFF3C..\xFF3C..\xFF3Cvictim\xFF3Cprecious.txt");

  const Folder self = OpenInstall();
  const OwnedFolder deepFolder = Enter(self, L"deep", 0);
  const OwnedFolder erFolder = Enter(deepFolder.Get(), L"er", 0);
  const Folder er = erFolder.Get();
  ASSERT_TRUE(IsOpen(er));
  const std::vector<Listed> entries = ListFolder(er);
  ASSERT_EQ(entries.size(), 5u);
  for (const std::wstring& name : names) {
    const Listed* entry = Find(entries, name);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->kind, EntryKind::kFolder);
  }
  // For the output lines: look-alikes show as "?", never as a separator.
  const std::string text = TextFromNative(names[0].data(), names[0].size());
  EXPECT_EQ(text.find('\\'), std::string::npos) << text;
  EmptyThroughLayer(er);
  EXPECT_TRUE(ListFolder(er).empty());
  EXPECT_TRUE(ExistsW(victim + L"\\precious.txt"));
  EXPECT_TRUE(ExistsW(install_ + L"\\deep\\er"));
}

// Win32 drops a trailing "." or " " from a name; here "x." is "x." and the
// link "x" beside it is neither entered nor deleted through, and "velmora."
// is not "velmora".
TEST_F(FoldersTest, TrailingDotsAndBlanksAreTheirOwnEntries) {
  MakeEntriesW(install_, {L"x.\\", L"x.\\in-dot.txt", L"x \\", L"x \\in-blank.txt"});
  if (!support::MakeFolderLink(support::Join(installText_, "x"), outside_)) {
    GTEST_SKIP() << "cannot make a folder link here";
  }
  MakeEntriesW(install_,
               {L"velmora\\", L"velmora\\own.dll", L"velmora.\\", L"velmora.\\other.dll"});

  const Folder self = OpenInstall();
  const std::vector<Listed> entries = ListFolder(self);
  const Listed* link = Find(entries, L"x");
  ASSERT_NE(link, nullptr);
  EXPECT_EQ(link->kind, EntryKind::kFolderLink);
  for (const wchar_t* name : {L"x.", L"x ", L"velmora."}) {
    const Listed* entry = Find(entries, name);
    ASSERT_NE(entry, nullptr) << name;
    DWORD code = ERROR_SUCCESS;
    OwnedFolder child = Enter(self, entry->name, entry->identity, &code);
    ASSERT_TRUE(child.IsOpen()) << code;
    const bool unprovable = !support::ReportsTrailingDotsInPaths();
    EmptyThroughLayer(child.Get(), unprovable);
    const bool emptied = ListFolder(child.Get()).size() == 2;  // "." and ".."
    child.Reset(nullptr);
    if (!unprovable || emptied) {
      EXPECT_EQ(RemoveFolderAt(self, entry->name, entry->identity), ERROR_SUCCESS);
    }
  }
  DWORD code = ERROR_SUCCESS;
  EXPECT_FALSE(Enter(self, L"x", 0, &code).IsOpen());
  EXPECT_EQ(code, static_cast<DWORD>(ERROR_CANT_RESOLVE_FILENAME));
  EXPECT_FALSE(Enter(self, L"x", link->identity).IsOpen());
  EXPECT_NE(DeleteFileAt(self, L"x", 0), ERROR_SUCCESS);
  EXPECT_TRUE(ExistsW(install_ + L"\\velmora\\own.dll"));
  // Wine reports "x." by the path of "x": what lies in it stays, unproven.
  const bool gone = support::ReportsTrailingDotsInPaths();
  EXPECT_NE(ExistsW(install_ + L"\\velmora."), gone);
  EXPECT_NE(ExistsW(install_ + L"\\x."), gone);
  EXPECT_NE(ExistsW(install_ + L"\\x "), gone);
}

// A folder listed, then swapped for a link or another folder before it is
// opened or removed: the identity the listing gave no longer matches.
TEST_F(FoldersTest, FolderSwappedAfterListingIsNotEntered) {
  MakeEntriesW(install_, {L"players\\", L"players\\save.dat", L"other\\", L"lone.txt"});
  const Folder self = OpenInstall();
  const std::vector<Listed> entries = ListFolder(self);
  const Listed players = *Find(entries, L"players");
  const Listed lone = *Find(entries, L"lone.txt");

  ASSERT_TRUE(MoveFileW(Verbatim(install_ + L"\\players").c_str(),
                        Verbatim(install_ + L"\\moved").c_str()));
  ASSERT_TRUE(MoveFileW(Verbatim(install_ + L"\\other").c_str(),
                        Verbatim(install_ + L"\\players").c_str()));
  DWORD code = ERROR_SUCCESS;
  EXPECT_FALSE(Enter(self, L"players", players.identity, &code).IsOpen());
  EXPECT_EQ(code, static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
  EXPECT_EQ(RemoveFolderAt(self, L"players", players.identity),
            static_cast<DWORD>(ERROR_FILE_NOT_FOUND));

  ASSERT_EQ(RemoveFolderAt(self, L"players", 0), ERROR_SUCCESS);
  if (support::MakeFolderLink(support::Join(installText_, "players"), outside_)) {
    EXPECT_FALSE(Enter(self, L"players", players.identity).IsOpen());
    EXPECT_FALSE(Enter(self, L"players", 0).IsOpen());
  }

  // Kept, so that the new file cannot be given the old one's number again.
  ASSERT_TRUE(MoveFileW(Verbatim(install_ + L"\\lone.txt").c_str(),
                        Verbatim(install_ + L"\\kept.txt").c_str()));
  WriteFileW(install_ + L"\\lone.txt");
  // Under Wine, which opens a Unix link as its target, a file is deleted only
  // as the very entry listed. On Windows the name is opened as itself, so the
  // new file of that name goes as the listed one would have, in this folder.
  const bool checksIdentity = !support::DeletesFileLinksAsLinks();
  EXPECT_EQ(DeleteFileAt(self, L"lone.txt", lone.identity),
            checksIdentity ? static_cast<DWORD>(ERROR_FILE_NOT_FOUND) : ERROR_SUCCESS);
  EXPECT_EQ(ExistsW(install_ + L"\\lone.txt"), checksIdentity);
  EXPECT_TRUE(ExistsW(install_ + L"\\kept.txt"));
  EXPECT_TRUE(ExistsW(install_ + L"\\moved\\save.dat"));
}

// Links to folders and files made on the Unix side under Wine (junctions and
// symbolic links on Windows): what they point to is never emptied, removed
// or deleted, whatever the layer is asked.
TEST_F(FoldersTest, LinksAreNotFollowed) {
  support::MakeFolder(support::Join(outside_, "empty"));
  if (!support::MakeFolderLink(support::Join(installText_, "full"), outside_) ||
      !support::MakeFolderLink(support::Join(installText_, "empty"),
                               support::Join(outside_, "empty")) ||
      !support::MakeRawLink(support::Join(installText_, "file.txt"),
                            support::Join(outside_, "sentinel.txt"))) {
    GTEST_SKIP() << "cannot make links here";
  }
  const Folder self = OpenInstall();
  const std::vector<Listed> entries = ListFolder(self);
  for (const wchar_t* name : {L"full", L"empty"}) {
    const Listed* link = Find(entries, name);
    ASSERT_NE(link, nullptr);
    EXPECT_TRUE(IsAnyLink(link->kind)) << name;
    EXPECT_FALSE(Enter(self, link->name, link->identity).IsOpen()) << name;
    EXPECT_FALSE(Enter(self, link->name, 0).IsOpen()) << name;
    EXPECT_NE(DeleteFileAt(self, link->name, link->identity), ERROR_SUCCESS) << name;
  }
  const bool removesLinks = support::RemovesFolderLinks();
  EXPECT_EQ(RemoveFolderAt(self, L"empty", Find(entries, L"empty")->identity) == ERROR_SUCCESS,
            removesLinks);
  EXPECT_EQ(RemoveFolderAt(self, L"full", 0) == ERROR_SUCCESS, removesLinks);
  EXPECT_TRUE(support::Exists(support::Join(outside_, "empty")));
  const Listed* file = Find(entries, L"file.txt");
  ASSERT_NE(file, nullptr);
  const DWORD deleted = DeleteFileAt(self, file->name, file->identity);
  EXPECT_EQ(deleted == ERROR_SUCCESS, removesLinks);
  if (!removesLinks) {
    EXPECT_EQ(deleted, static_cast<DWORD>(ERROR_CANT_RESOLVE_FILENAME));
    EXPECT_NE(DeleteFileAt(self, L"file.txt", 0), ERROR_SUCCESS);
  }
}

TEST_F(FoldersTest, RefusalsCarryTheirCodes) {
  support::WriteFile(support::Join(installText_, "locked.txt"), "x");
  support::SetReadOnly(support::Join(installText_, "locked.txt"), true);
  MakeEntriesW(install_, {L"full\\", L"full\\f"});
  const Folder self = OpenInstall();
  struct Case {
    const char* what;
    std::function<DWORD()> call;
    DWORD code;
  };
  const Folder none = nullptr;
  const auto enter = [](Folder parent, const NativeName& name) {
    DWORD code = ERROR_SUCCESS;
    const OwnedFolder child = Enter(parent, name, 0, &code);
    return child.IsOpen() ? ERROR_SUCCESS : code;
  };
  const auto list = [](Folder folder) {
    OwnedListing listing;
    return StartListing(folder, &listing);
  };
  const Case cases[] = {
      {"read-only file", [&] { return DeleteFileAt(self, L"locked.txt", 0); }, ERROR_ACCESS_DENIED},
      {"folder as file", [&] { return DeleteFileAt(self, L"full", 0); }, ERROR_ACCESS_DENIED},
      {"file as folder", [&] { return RemoveFolderAt(self, L"locked.txt", 0); }, ERROR_DIRECTORY},
      {"not empty", [&] { return RemoveFolderAt(self, L"full", 0); }, ERROR_DIR_NOT_EMPTY},
      {"missing file", [&] { return DeleteFileAt(self, L"gone.txt", 0); }, ERROR_FILE_NOT_FOUND},
      {"missing folder", [&] { return RemoveFolderAt(self, L"gone", 0); }, ERROR_FILE_NOT_FOUND},
      {"enter missing", [&] { return enter(self, L"gone"); }, ERROR_FILE_NOT_FOUND},
      {"below no folder", [&] { return DeleteFileAt(none, L"f", 0); }, ERROR_PATH_NOT_FOUND},
      {"enter below no folder", [&] { return enter(none, L"full"); }, ERROR_PATH_NOT_FOUND},
      {"list no folder", [&] { return list(none); }, ERROR_PATH_NOT_FOUND},
      {"a path for a name", [&] { return DeleteFileAt(self, L"full\\f", 0); }, ERROR_INVALID_NAME},
      {"dot dot", [&] { return enter(self, L".."); }, ERROR_INVALID_NAME},
      {"a stream", [&] { return DeleteFileAt(self, L"locked.txt:s", 0); }, ERROR_INVALID_NAME},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.call(), c.code) << c.what;
  }
  EXPECT_TRUE(support::Exists(support::Join(installText_, "locked.txt")));
  EXPECT_TRUE(ExistsW(install_ + L"\\full\\f"));
  support::SetReadOnly(support::Join(installText_, "locked.txt"), false);
  EXPECT_EQ(DeleteFileAt(self, L"LOCKED.TXT", 0), ERROR_SUCCESS);  // the system's own case rule
}

// Records that are no fully qualified path, or that climb, give no folder at
// all; the "\\?\" forms and doubled separators are read as Windows reads
// them.
TEST_F(FoldersTest, RecordsAreJudgedBeforeAnythingIsOpened) {
  const std::string drive = installText_.substr(0, 2);  // "Z:"
  const std::string rest = installText_.substr(2);      // "\...\install"
  for (const std::string& bad :
       {drive, drive + "install", rest + "\\", std::string("install\\"), std::string(".\\"),
        std::string("..\\install\\"), installText_ + "\\..\\install\\", installText_ + "\\.\\",
        std::string("\\\\.\\") + installText_ + "\\", std::string("\\\\?\\") + drive,
        installText_ + "\\x.\\", installText_ + "\\x \\",
        std::string("\\\\?\\") + installText_ + "\\..\\", installText_ + "\\\\sub\\..\\",
        std::string()}) {
    InstallFolder folder;
    EXPECT_FALSE(OpenRecord(bad, &folder)) << bad;
    EXPECT_FALSE(folder.self.IsOpen()) << bad;
    EXPECT_FALSE(folder.parent.IsOpen()) << bad;
  }
  MakeFolderW(install_ + L"\\sub");
  for (const std::string& good :
       {installText_ + "\\", installText_, std::string("\\\\?\\") + installText_ + "\\",
        std::string("\\\\?\\") + drive + "\\" + rest + "\\\\",
        drive + "/" + rest.substr(1) + "/"}) {
    InstallFolder folder;
    ASSERT_TRUE(OpenRecord(good, &folder)) << good;
    EXPECT_TRUE(folder.self.IsOpen()) << good << ": " << folder.error;
    EXPECT_TRUE(folder.parent.IsOpen()) << good;
    EXPECT_EQ(folder.name, L"install") << good;
    EXPECT_FALSE(folder.isRoot) << good;
    EXPECT_EQ(folder.text, good);
    EXPECT_NE(Find(ListFolder(folder.self.Get()), L"sub"), nullptr) << good;
    folder = InstallFolder();
  }
}

TEST_F(FoldersTest, MissingInstallFolderLeavesItsParentOrNothing) {
  InstallFolder folder;
  ASSERT_TRUE(OpenRecord(installText_ + "\\gone\\", &folder));
  EXPECT_FALSE(folder.self.IsOpen());
  EXPECT_TRUE(folder.parent.IsOpen());
  EXPECT_EQ(folder.name, L"gone");
  EXPECT_EQ(folder.error, static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(RemoveFolderAt(folder.parent.Get(), folder.name, 0),
            static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  folder = InstallFolder();

  ASSERT_TRUE(OpenRecord(installText_ + "\\gone\\deeper\\", &folder));
  EXPECT_FALSE(folder.self.IsOpen());
  EXPECT_FALSE(folder.parent.IsOpen());
  EXPECT_EQ(folder.error, static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
  folder = InstallFolder();

  support::WriteFile(support::Join(installText_, "file"), "x");
  ASSERT_TRUE(OpenRecord(installText_ + "\\file\\", &folder));
  EXPECT_FALSE(folder.self.IsOpen());
  EXPECT_EQ(folder.error, static_cast<DWORD>(ERROR_DIRECTORY));
  folder = InstallFolder();
}

TEST_F(FoldersTest, RootsAreRecognised) {
  InstallFolder folder;
  ASSERT_TRUE(OpenRecord(support::VolumeRoot(), &folder));
  EXPECT_TRUE(folder.self.IsOpen());
  EXPECT_TRUE(folder.isRoot);
  EXPECT_FALSE(folder.parent.IsOpen());
  folder = InstallFolder();

  ASSERT_TRUE(OpenRecord("\\\\?\\" + support::VolumeRoot(), &folder));
  EXPECT_TRUE(folder.isRoot);
  folder = InstallFolder();

  // A link at the install folder's own name, here to a root, is never
  // followed: its parent stays open, so that a removal of the install
  // folder removes the link itself.
  const std::string drive = installText_.substr(0, 3);  // "Z:\"
  if (support::MakeFolderLink(support::Join(installText_, "top"), drive)) {
    ASSERT_TRUE(OpenRecord(installText_ + "\\top\\", &folder));
    EXPECT_FALSE(folder.self.IsOpen());
    EXPECT_FALSE(folder.isRoot);
    EXPECT_EQ(folder.error, static_cast<DWORD>(ERROR_CANT_RESOLVE_FILENAME));
    EXPECT_EQ(folder.belowError, static_cast<DWORD>(ERROR_CANT_RESOLVE_FILENAME));
    EXPECT_TRUE(folder.parent.IsOpen());
    EXPECT_EQ(folder.name, L"top");
    folder = InstallFolder();
  }

  ASSERT_TRUE(OpenRecord(installText_ + "\\", &folder));
  EXPECT_FALSE(folder.isRoot);
  folder = InstallFolder();

  // "C:" alone is the drive's current folder, which is not its root.
  ASSERT_TRUE(SetCurrentDirectoryA((support::VolumeRoot() + "windows").c_str()));
  EXPECT_FALSE(OpenRecord(support::VolumeRoot().substr(0, 2), &folder));
  EXPECT_FALSE(folder.self.IsOpen());
  SetCurrentDirectoryA(scratch_.c_str());
}

// A link on the way to the install folder is followed when a trusted owner
// made it.
TEST_F(FoldersTest, LinkOnTheWayFollowedOnlyForATrustedOwner) {
  support::MakeFolder(support::Join(outside_, "game"));
  support::WriteFile(support::Join(outside_, "game\\v.dat"), "x");
  if (!support::MakeFolderLink(support::Join(installText_, "moved"), outside_)) {
    GTEST_SKIP() << "cannot make a folder link here";
  }
  InstallFolder folder;
  ASSERT_TRUE(OpenRecord(installText_ + "\\moved\\game\\", &folder));
  if (!support::ReadsLinkOwners()) {
    // Wine reads a Unix link's owner from its target: no link's own owner
    // is known there, so none is followed, and the refusal is every step's.
    EXPECT_FALSE(folder.self.IsOpen());
    EXPECT_FALSE(folder.parent.IsOpen());
    EXPECT_EQ(folder.error, static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_EQ(folder.belowError, static_cast<DWORD>(ERROR_ACCESS_DENIED));
    return;
  }
  ASSERT_TRUE(folder.self.IsOpen()) << folder.error;
  EXPECT_NE(Find(ListFolder(folder.self.Get()), L"v.dat"), nullptr);
  EXPECT_EQ(folder.name, L"game");
  folder = InstallFolder();

  // The same link as the install folder itself is not followed.
  ASSERT_TRUE(OpenRecord(installText_ + "\\moved\\", &folder));
  EXPECT_FALSE(folder.self.IsOpen());
  EXPECT_EQ(folder.error, static_cast<DWORD>(ERROR_CANT_RESOLVE_FILENAME));
  EXPECT_EQ(folder.name, L"moved");
  folder = InstallFolder();

  if (!GiveToNobody(outside_)) {
    GTEST_SKIP() << "cannot give a folder to another user here";
  }
  ASSERT_TRUE(OpenRecord(installText_ + "\\moved\\game\\", &folder));
  EXPECT_FALSE(folder.self.IsOpen());
  EXPECT_EQ(folder.error, static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_FALSE(folder.parent.IsOpen());
  folder = InstallFolder();
}

// What the link rule reads of a folder on the way: a folder that another
// user owns counts as changeable, whatever its access list says, since its
// owner may always rewrite that list. Under Wine no link is followed at all,
// so the rule is seen here on what it reads, the parent of the folder a
// record names.
TEST_F(FoldersTest, AFolderOfAnotherOwnerIsNoSafeStepOnTheWay) {
  const std::string theirs = support::Join(outside_, "theirs");
  support::MakeFolder(theirs);
  support::MakeFolder(support::Join(theirs, "game"));
  const std::string record = support::Join(theirs, "game") + "\\";
  WayGuard trusted;
  trusted.ownerTrusted = true;
  trusted.othersMayRewrite = trusted.othersMayRetarget = trusted.othersMayRemove = false;
  trusted.othersMayAdd = trusted.othersMayRemoveAny = false;

  InstallFolder folder;
  ASSERT_TRUE(OpenRecord(record, &folder));
  ASSERT_TRUE(folder.parent.IsOpen()) << folder.error;
  WayGuard guard;
  ASSERT_EQ(JudgeOnTheWay(folder.parent.Get(), WayKind::kFolder, &guard),
            static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_TRUE(guard.ownerTrusted);
  folder = InstallFolder();

  if (!GiveToNobody(theirs)) {
    GTEST_SKIP() << "cannot give a folder to another user here";
  }
  ASSERT_TRUE(OpenRecord(record, &folder));
  ASSERT_TRUE(folder.parent.IsOpen()) << folder.error;
  ASSERT_EQ(JudgeOnTheWay(folder.parent.Get(), WayKind::kFolder, &guard),
            static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_FALSE(guard.ownerTrusted);
  EXPECT_FALSE(IsStepUnchangeable(guard, trusted));
  folder = InstallFolder();
}

// A copy's temporary, made by the copy step itself with the install
// folder's lock out of the way: a file planted at its name is not opened,
// and a second run of the same token meets a live run's temporary, which
// it neither opens nor deletes.
TEST_F(FoldersTest, ATemporaryIsNewAndSharedWithNobody) {
  support::WriteFile(support::Join(installText_, "Velmora.exe"), "new");
  const std::string planted = support::Join(installText_, "Velmora.0000000000000001.partial");
  support::WriteFile(planted, "planted");
  const Folder self = OpenInstall();
  OwnedFile source;
  ASSERT_EQ(OpenSourceAt(self, L"Velmora.exe", &source), ERROR_SUCCESS);
  OwnedFile file;
  // The NT call's name collision, as Win32 reports it.
  const DWORD code = CreateTemporaryAt(self, L"Velmora.0000000000000001.partial", source, &file);
  EXPECT_TRUE(code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS) << code;
  EXPECT_FALSE(file.IsOpen());
  EXPECT_EQ(support::ReadFile(planted), "planted");

  const NativeName own = L"Velmora.0000000000000002.partial";
  ASSERT_EQ(CreateTemporaryAt(self, own, source, &file), ERROR_SUCCESS);
  EXPECT_EQ(RemoveLeftoverAt(self, own, 0), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  OwnedFile second;
  EXPECT_NE(OpenSourceAt(self, own, &second), ERROR_SUCCESS);
  EXPECT_TRUE(ExistsW(install_ + L"\\" + own));
  DiscardTemporary(self, std::move(file), own);
  EXPECT_FALSE(ExistsW(install_ + L"\\" + own));
}

struct Holder {
  std::string folder;
  HANDLE taken;            // set once the holder has the lock
  HANDLE release;          // set by the test to make it let go
  bool abandon;            // end without letting go
  volatile LONG released;  // 1 once it has let go
};

DWORD WINAPI HoldTheLock(void* argument) {
  Holder* holder = static_cast<Holder*>(argument);
  std::optional<InstallFolder> folder = OpenInstallFolder(support::NativePath(holder->folder));
  InstallLock lock;
  if (LockInstallFolder(folder ? folder->self.Get() : nullptr, &lock) != ERROR_SUCCESS ||
      !lock.IsOpen()) {
    return 1;
  }
  SetEvent(holder->taken);
  if (holder->abandon) {
    lock.Release();  // the thread ends holding it: the mutex is abandoned
    return 0;
  }
  WaitForSingleObject(holder->release, INFINITE);
  InterlockedExchange(&holder->released, 1);
  return 0;
}

// The install folder's lock, met by a second holder in this process: a run
// never takes it while another holds it, nor waits for it, and one whose
// holder ended without letting go (killed) is taken as it is.
TEST_F(FoldersTest, TheLockIsHeldByOneRunAtATime) {
  const Folder self = OpenInstall();
  for (const bool abandon : {false, true}) {
    SCOPED_TRACE(abandon ? "abandoned" : "held");
    Holder holder = {installText_ + "\\", CreateEventW(nullptr, TRUE, FALSE, nullptr),
                     CreateEventW(nullptr, TRUE, FALSE, nullptr), abandon, 0};
    const HANDLE thread = CreateThread(nullptr, 0, HoldTheLock, &holder, 0, nullptr);
    ASSERT_NE(thread, nullptr);
    ASSERT_EQ(WaitForSingleObject(holder.taken, 30000), WAIT_OBJECT_0);
    if (abandon) {
      ASSERT_EQ(WaitForSingleObject(thread, 30000), WAIT_OBJECT_0);
    }
    InstallLock lock;
    const DWORD code = LockInstallFolder(self, &lock);
    if (abandon) {
      EXPECT_EQ(code, static_cast<DWORD>(ERROR_SUCCESS));
      EXPECT_TRUE(lock.IsOpen());
    } else {
      EXPECT_EQ(code, static_cast<DWORD>(ERROR_SHARING_VIOLATION));
      EXPECT_FALSE(lock.IsOpen()) << "taken while another run held it";
      EXPECT_EQ(holder.released, 0);
      SetEvent(holder.release);
    }
    WaitForSingleObject(thread, 30000);
    CloseHandle(thread);
    CloseHandle(holder.taken);
    CloseHandle(holder.release);
  }
}

}  // namespace
