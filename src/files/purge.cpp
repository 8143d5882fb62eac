#include <string>

#include "files/files.h"
#include "platform/platform.h"
#include "report/report.h"

namespace {

bool IsDotEntry(const char* name) {
  return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// The product's own folder name, matched with only A to Z folded: a locale's
// case rules must not widen what is protected or what is deleted.
bool IsProtectedName(const char* name) {
  static const char kProtected[] = "velmora";
  for (int i = 0; kProtected[i] != '\0'; ++i) {
    char c = name[i];
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
    if (c != kProtected[i]) {
      return false;
    }
  }
  return name[sizeof kProtected - 1] == '\0';
}

// Empties `folder` while listing it: each file goes and each subfolder is
// emptied and removed as the listing reaches it, so only one listing per
// level is open and memory grows with the depth alone. The root check is the
// caller's; below it a mounted volume shows as a reparse point and is not
// entered.
void EmptyFolder(const std::string& folder) {
  const std::string parent = folder + kPathSeparator;
  WIN32_FIND_DATAA entry;
  HANDLE find = FindFirstFileA((parent + "*.*").c_str(), &entry);
  if (find == INVALID_HANDLE_VALUE) {
    return;  // the caller's removal of the folder tells what is wrong
  }
  do {
    const char* name = entry.cFileName;
    const std::string path = parent + name;
    if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      if (IsDotEntry(name) || IsProtectedName(name)) {
        continue;
      }
      // A link is removed as itself: entering it would empty the folder it
      // points to, which may lie anywhere.
      if ((entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
        EmptyFolder(path);
      }
      if (!RemoveDirectoryA(path.c_str())) {
        const DWORD code = GetLastError();
        ReportFailure(kDirectoryPrefix, path, code);
      }
    } else {
      ReportDeleting(name);
      if (!DeleteFileA(path.c_str())) {
        const DWORD code = GetLastError();
        ReportFailure(kFilePrefix, path, code);
      }
    }
  } while (FindNextFileA(find, &entry));
  FindClose(find);
}

// Whether a folder named by `rel` below `base` is reached through a link:
// the purge would then empty a folder outside the tree, which it never
// enters when it meets the same link while listing. `base` itself, the
// install folder as recorded, is taken as it resolves.
bool IsReachedThroughLink(const std::string& base, const std::string& rel) {
  for (size_t end = rel.find(kPathSeparator[0]);; end = rel.find(kPathSeparator[0], end + 1)) {
    const std::string path = base + rel.substr(0, end);
    const DWORD attributes = GetFileAttributesA(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
      return true;
    }
    if (end == std::string::npos) {
      return false;
    }
  }
}

}  // namespace

void PurgeTree(const std::string& base, const std::string& rel) {
  const std::string folder = base + rel;
  if (IsVolumeRoot(folder) || (!rel.empty() && IsReachedThroughLink(base, rel))) {
    return;
  }
  EmptyFolder(folder);
}
