// What the fuzz targets share: their scratch folders and checks.
#pragma once

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace fuzz {

// A failed check is a finding: libFuzzer keeps the input that caused it.
inline void Check(bool holds) {
  if (!holds)
    std::abort();
}

// Removes `path` with all it holds, write-protected or not.
inline void RemoveAll(const std::string& path) {
  struct stat status;
  if (lstat(path.c_str(), &status) != 0)
    return;
  if (S_ISDIR(status.st_mode)) {
    chmod(path.c_str(), 0700);
    if (DIR* dir = opendir(path.c_str())) {
      while (const dirent* entry = readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
          RemoveAll(path + "/" + entry->d_name);
        }
      }
      closedir(dir);
    }
    rmdir(path.c_str());
  } else {
    unlink(path.c_str());
  }
}

// A folder of this process's own for the target's trees.
inline std::string ScratchFolder(const char* target) {
  const char* shm = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
  return std::string(shm) + "/velmora-fuzz-" + target + "-" + std::to_string(getpid());
}

}  // namespace fuzz
