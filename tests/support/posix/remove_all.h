// Removes a scratch tree, for the tests and the fuzz targets alike.
#pragma once

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

namespace support {

// Removes `path` with all it holds, write-protected or not; links are
// removed, never followed.
inline void RemoveAll(const std::string& path) {
  struct stat status;
  if (lstat(path.c_str(), &status) != 0) {
    return;
  }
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
    if (rmdir(path.c_str()) != 0 && errno == ENOTEMPTY && lstat(path.c_str(), &status) == 0) {
      // Deeper than a path can name: rm walks by descriptor.
      const std::string command = "rm -rf --one-file-system '" + path + "'";
      if (std::system(command.c_str()) != 0) {
        return;
      }
    }
  } else {
    unlink(path.c_str());
  }
}

}  // namespace support
