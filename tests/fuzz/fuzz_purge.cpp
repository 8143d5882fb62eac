// The tree purge on a small random tree: folders, files, read-only files,
// protected names in any case, links out of the tree, up it, and nowhere.
// Nothing outside the install folder may change, and all that survives in it
// must have a reason to.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "files/files.h"
#include "files/install_folder.h"
#include "scratch.h"

namespace {

using fuzz::Check;
using fuzz::RemoveAll;

std::string g_scratch;
std::string g_install;
std::string g_outside;
std::string g_outsideListing;

// Every entry below `path` with its type and, for files, content.
void List(const std::string& path, std::string* listing) {
  DIR* dir = opendir(path.c_str());
  if (dir == nullptr)
    return;
  std::vector<std::string> names;
  while (const dirent* entry = readdir(dir)) {
    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
      names.push_back(entry->d_name);
    }
  }
  closedir(dir);
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    const std::string child = path + "/" + name;
    struct stat status;
    lstat(child.c_str(), &status);
    *listing += child + (S_ISDIR(status.st_mode) ? "/" : S_ISLNK(status.st_mode) ? "@" : "") + "\n";
    if (S_ISDIR(status.st_mode)) {
      List(child, listing);
    } else if (S_ISREG(status.st_mode)) {
      char content[64] = {};
      const int fd = open(child.c_str(), O_RDONLY);
      if (fd >= 0) {
        const ssize_t got = read(fd, content, sizeof content - 1);
        close(fd);
        if (got > 0)
          *listing += std::string(content, static_cast<size_t>(got)) + "\n";
      }
    }
  }
}

// The lines of a listing that are not below the install folder.
std::string OutsideInstall(const std::string& listing) {
  const std::string below = g_install + "/";
  std::string outside;
  size_t start = 0;
  while (start < listing.size()) {
    const size_t end = listing.find('\n', start);
    const std::string line = listing.substr(start, end - start + 1);
    if (line.compare(0, below.size(), below) != 0)
      outside += line;
    start = end + 1;
  }
  return outside;
}

bool IsProtected(const std::string& name) {
  return strcasecmp(name.c_str(), "velmora") == 0;
}

// A survivor needs a reason: a protected folder (a link one too), a
// read-only file, or a folder that still holds one of those.
bool Justified(const std::string& path, bool isTop) {
  struct stat status;
  if (lstat(path.c_str(), &status) != 0)
    return true;
  const std::string name = path.substr(path.rfind('/') + 1);
  // Links go as files do, whatever their name: a link is told by itself.
  if (!isTop && IsProtected(name) && S_ISDIR(status.st_mode)) {
    return true;
  }
  if (S_ISREG(status.st_mode))
    return (status.st_mode & S_IWUSR) == 0;
  if (!S_ISDIR(status.st_mode))
    return false;  // a link that should have gone
  DIR* dir = opendir(path.c_str());
  if (dir == nullptr)
    return false;
  bool holdsSomething = false;
  bool all = true;
  while (const dirent* entry = readdir(dir)) {
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
      continue;
    holdsSomething = true;
    all = all && Justified(path + "/" + entry->d_name, false);
  }
  closedir(dir);
  return isTop || (holdsSomething && all);
}

const char* const kNames[] = {"a",        "b",   "velmora", "VeLmOrA", "VELMORA.txt", "%s%n",
                              "x y",      "\\",  "...",     ".hidden", "velmorax",    "\xe9\xff",
                              "velmora~", "c d", "e",       "f"};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_scratch = fuzz::ScratchFolder("purge");
  g_install = g_scratch + "/install";
  g_outside = g_scratch + "/outside";
  RemoveAll(g_scratch);
  mkdir(g_scratch.c_str(), 0755);
  mkdir(g_outside.c_str(), 0755);
  mkdir((g_outside + "/inner").c_str(), 0755);
  std::FILE* out = std::fopen((g_outside + "/precious.txt").c_str(), "w");
  std::fputs("precious", out);
  std::fclose(out);
  out = std::fopen((g_outside + "/inner/deep.txt").c_str(), "w");
  std::fputs("deep", out);
  std::fclose(out);
  List(g_scratch, &g_outsideListing);
  if (std::freopen("/dev/null", "w", stdout) == nullptr)
    std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  RemoveAll(g_install);
  mkdir(g_install.c_str(), 0755);
  std::vector<std::string> stack = {g_install};
  std::vector<std::string> mustStay;  // protected folders and read-only files
  for (size_t i = 0; i + 1 < size && i < 256; i += 2) {
    const std::string path = stack.back() + "/" + kNames[data[i + 1] % 16];
    switch (data[i] % 8) {
      case 0:
        if (mkdir(path.c_str(), 0755) == 0) {
          if (IsProtected(kNames[data[i + 1] % 16]))
            mustStay.push_back(path);
          if (stack.size() < 8)
            stack.push_back(path);
        }
        break;
      case 1:
        if (stack.size() > 1)
          stack.pop_back();
        break;
      case 2:
      case 3:
        if (const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644); fd >= 0) {
          close(fd);
          if (data[i] % 8 == 3) {
            chmod(path.c_str(), 0444);
            mustStay.push_back(path);
          }
        }
        break;
      case 4:
        symlink(g_outside.c_str(), path.c_str());
        break;
      case 5:
        symlink((g_outside + "/precious.txt").c_str(), path.c_str());
        break;
      case 6:
        symlink("..", path.c_str());
        break;
      default:
        symlink("nowhere", path.c_str());
        break;
    }
  }
  const std::string text = size % 2 == 0 ? g_install : g_install + "/";
  {
    const std::optional<InstallFolder> install = OpenInstallFolder(text);
    Check(install.has_value());
    PurgeTree(install->self.Get(), text);
  }

  // Outside the install folder nothing changed.
  std::string listing;
  List(g_scratch, &listing);
  Check(OutsideInstall(listing) == g_outsideListing);
  for (const std::string& path : mustStay) {
    Check(access(path.c_str(), F_OK) == 0);
  }
  Check(Justified(g_install, true));
  return 0;
}
