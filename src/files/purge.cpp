#include <algorithm>
#include <cstdint>
#include <new>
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

// The files of a folder read from its listing and not yet deleted. A
// folder's files in the order the listing gives (a hash's order on ext4)
// reach the file system's inodes at random; in the order of where the file
// system keeps them, each inode block is met a few times in a row instead
// of once for each of its files, far apart. Files are gathered a window at
// a time, so memory stays bounded however wide the folder, and each window
// goes in that order: the whole folder where it fits in one (the most a
// sort can gain), a share of it at a time where it is wider. What comes
// before a subfolder goes, in the same order, before the subfolder is
// entered. Sorting costs no call: a file system whose listing gives no
// places loses nothing, the stable sort keeping the listing's order.
std::size_t g_windowEntries = kFileWindow;

// Deletes the file `name` in `folder` after its progress line, and reports
// a failure by its path: the branch's path text, cut back to `pathLength`,
// and the name.
void DeleteFileReported(Folder folder, const NativeName& name, std::uint64_t identity,
                        std::string* branchPath, std::size_t pathLength) {
  const std::string text = TextFromNative(name.c_str(), name.size());
  ReportDeleting(text.c_str());
  const DWORD code = DeleteFileAt(folder, name, identity);
  if (code != ERROR_SUCCESS) {
    branchPath->resize(pathLength);
    *branchPath += kPathSeparator;
    *branchPath += text;
    ReportFailure(kFilePrefix, *branchPath, code);
  }
}

class FileWindow {
 public:
  bool Full() const { return files_.size() >= g_windowEntries; }

  // Gathers the file `entry`; false, with nothing gathered, where the
  // memory for it cannot be had: a window that cannot grow is full as it
  // stands, so that a run short of memory still does all its work.
  bool Add(const FolderEntry& entry) {
    try {
      if (files_.size() == files_.capacity()) {
        files_.reserve(std::min(g_windowEntries, std::max<std::size_t>(256, files_.size() * 2)));
      }
      names_.append(entry.name, entry.length);
    } catch (const std::bad_alloc&) {
      return false;
    }
    files_.push_back({entry.place, entry.identity,
                      static_cast<std::uint32_t>(names_.size() - entry.length),
                      static_cast<std::uint32_t>(entry.length)});
    return true;
  }

  // Deletes the files gathered, each after its progress line, in the order
  // of their places, and forgets them. Each name is copied into one buffer
  // kept for the purpose, which no name outgrows after the first few: no
  // allocation per file.
  void DeleteAll(Folder folder, std::string* branchPath, std::size_t pathLength) {
    std::stable_sort(files_.begin(), files_.end(),
                     [](const File& a, const File& b) { return a.place < b.place; });
    for (const File& file : files_) {
      name_.assign(names_, file.offset, file.length);
      DeleteFileReported(folder, name_, file.identity, branchPath, pathLength);
    }
    files_.clear();
    names_.clear();
  }

 private:
  struct File {
    std::uint64_t place;
    std::uint64_t identity;  // as the listing gave it
    std::uint32_t offset;    // in names_, at most a window of 255-unit names
    std::uint32_t length;
  };
  std::vector<File> files_;
  NativeName names_;
  NativeName name_;  // the one being deleted
};

void RemoveSubfolder(Folder parent, const NativeName& name, std::uint64_t identity,
                     const std::string& path) {
  const DWORD code = RemoveFolderAt(parent, name, identity);
  if (code != ERROR_SUCCESS) {
    ReportFailure(kDirectoryPrefix, path, code);
  }
}

}  // namespace

void SetFileWindowForTesting(std::size_t entries) {
  g_windowEntries = entries == 0 ? kFileWindow : entries;
}

void SetBeforeOpenHookForTesting(void (*hook)(const std::string& path)) {
  g_beforeOpenHook = hook;
}

void CallBeforeOpenHook(const std::string& path) {
  if (g_beforeOpenHook != nullptr) {
    g_beforeOpenHook(path);
  }
}

// Each file goes, after the files gathered before it, once its window is
// full or the listing ends; each subfolder, once the files before it went,
// is emptied and removed as the listing reaches it. The branch is a list of
// levels, not a recursion, and one path text grows and shrinks with it: any
// depth costs the names on the branch, an open folder per level and one
// window, never the machine stack. A subfolder that cannot be entered
// (descriptors run out, it was swapped for a link, it went away) stays as
// it is, and its removal tells.
void PurgeTree(Folder folder, const std::string& path) {
  OwnedListing first;
  if (StartListing(folder, &first) != ERROR_SUCCESS) {
    return;  // the caller's removal of the folder tells what is wrong
  }
  std::string branchPath = path;
  std::vector<Level> branch;
  FileWindow window;
  branch.push_back({OwnedFolder(), folder, std::move(first), NativeName(), 0, branchPath.size()});
  while (!branch.empty()) {
    FolderEntry entry;
    if (ReadListing(branch.back().listing.Get(), &entry) != ERROR_SUCCESS) {
      window.DeleteAll(branch.back().folder, &branchPath, branch.back().pathLength);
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
    Level& level = branch.back();
    if (entry.kind == EntryKind::kFile || entry.kind == EntryKind::kLink) {
      if (!window.Add(entry)) {
        window.DeleteAll(level.folder, &branchPath, level.pathLength);
        if (!window.Add(entry)) {
          DeleteFileReported(level.folder, NativeName(entry.name, entry.length), entry.identity,
                             &branchPath, level.pathLength);
        }
      }
      if (window.Full()) {
        window.DeleteAll(level.folder, &branchPath, level.pathLength);
      }
      continue;
    }
    if (IsDotName(entry.name, entry.length) || IsProtectedName(entry)) {
      continue;
    }
    window.DeleteAll(level.folder, &branchPath, level.pathLength);
    const NativeName name(entry.name, entry.length);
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
