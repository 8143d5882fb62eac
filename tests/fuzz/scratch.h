// What the fuzz targets share: their scratch folders and checks.
#pragma once

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "support/posix/remove_all.h"

namespace fuzz {

using support::RemoveAll;

// A failed check is a finding: libFuzzer keeps the input that caused it.
inline void Check(bool holds) {
  if (!holds)
    std::abort();
}

// A folder of this process's own for the target's trees.
inline std::string ScratchFolder(const char* target) {
  const char* shm = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
  return std::string(shm) + "/velmora-fuzz-" + target + "-" + std::to_string(getpid());
}

}  // namespace fuzz
