#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "files/files.h"
#include "platform/platform.h"
#include "report/report.h"

namespace {

void (*g_beforeOpenHook)(const std::string& path) = nullptr;

// The product's own folder name, matched with only A to Z folded: a locale's
// case rules must not widen what is protected or what is deleted.
bool IsProtectedName(const FolderEntry& entry) {
  return EqualsIgnoringAsciiCase(entry.name, entry.length, "velmora");
}

// One folder on the branch being emptied: its open handle and listing, and
// what its removal needs once the listing is done.
struct Level {
  OwnedFolder owned;  // none for the folder the purge started from: the caller's
  Folder folder;
  OwnedListing listing;    // ends before its folder closes
  NativeName name;         // its name in the level above
  std::uint64_t identity;  // as the level above listed it
  std::size_t pathLength;  // of the branch's path text while this level is listed
};

void RemoveSubfolder(Folder parent, const NativeName& name, std::uint64_t identity,
                     const std::string& path) {
  const DWORD code = RemoveFolderAt(parent, name, identity);
  if (code != ERROR_SUCCESS) {
    ReportFailure(kDirectoryPrefix, path, code);
  }
}

}  // namespace

void SetBeforeOpenHookForTesting(void (*hook)(const std::string& path)) {
  g_beforeOpenHook = hook;
}

void CallBeforeOpenHook(const std::string& path) {
  if (g_beforeOpenHook != nullptr) {
    g_beforeOpenHook(path);
  }
}

// Each file goes and each subfolder is emptied and removed as the listing
// reaches it. The branch is a list of levels, not a recursion, and one path
// text grows and shrinks with it: any depth costs the names on the branch and
// an open folder per level, never the machine stack. A subfolder that cannot
// be entered (descriptors run out, it was swapped for a link, it went away)
// stays as it is, and its removal tells.
void PurgeTree(Folder folder, const std::string& path) {
  OwnedListing first;
  if (StartListing(folder, &first) != ERROR_SUCCESS) {
    return;  // the caller's removal of the folder tells what is wrong
  }
  std::string branchPath = path;
  std::vector<Level> branch;
  branch.push_back({OwnedFolder(), folder, std::move(first), NativeName(), 0, branchPath.size()});
  while (!branch.empty()) {
    FolderEntry entry;
    if (ReadListing(branch.back().listing.Get(), &entry) != ERROR_SUCCESS) {
      Level done = std::move(branch.back());
      branch.pop_back();
      if (branch.empty()) {
        break;
      }
      done.listing.Reset(nullptr);
      done.owned.Reset(nullptr);
      branchPath.resize(done.pathLength);
      RemoveSubfolder(branch.back().folder, done.name, done.identity, branchPath);
      continue;
    }
    const Level& level = branch.back();
    const NativeName name(entry.name, entry.length);
    if (entry.kind == EntryKind::kFile || entry.kind == EntryKind::kLink) {
      const std::string text = TextFromNative(entry.name, entry.length);
      ReportDeleting(text.c_str());
      const DWORD code = DeleteFileAt(level.folder, name, entry.identity);
      if (code != ERROR_SUCCESS) {
        branchPath.resize(level.pathLength);
        branchPath += kPathSeparator;
        branchPath += text;
        ReportFailure(kFilePrefix, branchPath, code);
      }
      continue;
    }
    if (IsDotName(entry.name, entry.length) || IsProtectedName(entry)) {
      continue;
    }
    branchPath.resize(level.pathLength);
    branchPath += kPathSeparator;
    branchPath += TextFromNative(entry.name, entry.length);
    // A link is removed as itself: entering it would empty the folder it
    // points to, which may lie anywhere.
    if (entry.kind == EntryKind::kFolder) {
      CallBeforeOpenHook(branchPath);
      OwnedFolder child;
      OwnedListing listing;
      if (OpenSubfolder(level.folder, name, entry.identity, &child) == ERROR_SUCCESS &&
          StartListing(child.Get(), &listing) == ERROR_SUCCESS) {
        const Folder entered = child.Get();
        branch.push_back({std::move(child), entered, std::move(listing), name, entry.identity,
                          branchPath.size()});
        continue;
      }
    }
    RemoveSubfolder(level.folder, name, entry.identity, branchPath);
  }
}
