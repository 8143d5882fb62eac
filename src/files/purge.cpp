#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "files/files.h"
#include "platform/platform.h"
#include "report/report.h"

namespace {

void (*g_beforeOpenHook)(const std::string& path) = nullptr;

bool IsDotEntry(const FolderEntry& entry) {
  return entry.name[0] == '.' && (entry.length == 1 || (entry.length == 2 && entry.name[1] == '.'));
}

// The product's own folder name, matched with only A to Z folded: a locale's
// case rules must not widen what is protected or what is deleted.
bool IsProtectedName(const FolderEntry& entry) {
  static const char kProtected[] = "velmora";
  if (entry.length != sizeof kProtected - 1) {
    return false;
  }
  for (std::size_t i = 0; i < entry.length; ++i) {
    NativeChar c = entry.name[i];
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<NativeChar>(c - 'A' + 'a');
    }
    if (c != static_cast<NativeChar>(kProtected[i])) {
      return false;
    }
  }
  return true;
}

// One folder on the branch being emptied: its open handle and listing, and
// what its removal needs once the listing is done.
struct Level {
  Folder folder;
  Listing* listing;
  NativeName name;         // its name in the level above
  std::uint64_t identity;  // as the level above listed it
  std::size_t pathLength;  // of the branch's path text while this level is listed
};

void RemoveSubfolder(Folder parent, const NativeName& name, std::uint64_t identity,
                     const std::string& path) {
  if (!RemoveFolderAt(parent, name, identity)) {
    const DWORD code = GetLastError();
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
  Listing* first = StartListing(folder);
  if (first == nullptr) {
    return;  // the caller's removal of the folder tells what is wrong
  }
  std::string branchPath = path;
  std::vector<Level> branch;
  branch.push_back({folder, first, NativeName(), 0, branchPath.size()});
  while (!branch.empty()) {
    FolderEntry entry;
    if (!ReadListing(branch.back().listing, &entry)) {
      EndListing(branch.back().listing);
      Level done = std::move(branch.back());
      branch.pop_back();
      if (branch.empty()) {
        break;  // the folder the purge started from is the caller's
      }
      CloseFolder(done.folder);
      branchPath.resize(done.pathLength);
      RemoveSubfolder(branch.back().folder, done.name, done.identity, branchPath);
      continue;
    }
    const Level& level = branch.back();
    const NativeName name(entry.name, entry.length);
    if ((entry.attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
      const std::string text = TextFromNative(entry.name, entry.length);
      ReportDeleting(text.c_str());
      if (!DeleteFileAt(level.folder, name, entry.identity)) {
        const DWORD code = GetLastError();
        branchPath.resize(level.pathLength);
        branchPath += kPathSeparator;
        branchPath += text;
        ReportFailure(kFilePrefix, branchPath, code);
      }
      continue;
    }
    if (IsDotEntry(entry) || IsProtectedName(entry)) {
      continue;
    }
    branchPath.resize(level.pathLength);
    branchPath += kPathSeparator;
    branchPath += TextFromNative(entry.name, entry.length);
    // A link is removed as itself: entering it would empty the folder it
    // points to, which may lie anywhere.
    if ((entry.attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
      CallBeforeOpenHook(branchPath);
      const Folder child = OpenSubfolder(level.folder, name, entry.identity);
      if (IsOpen(child)) {
        if (Listing* listing = StartListing(child)) {
          branch.push_back({child, listing, name, entry.identity, branchPath.size()});
          continue;
        }
        CloseFolder(child);
      }
    }
    RemoveSubfolder(level.folder, name, entry.identity, branchPath);
  }
}
