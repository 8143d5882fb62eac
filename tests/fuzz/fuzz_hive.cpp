// The registry stand-in and the install record on any hive content: the
// record gives a folder only when well formed, and no key name leads out of
// the hive.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/platform.h"
#include "run/run.h"
#include "scratch.h"

namespace {

using fuzz::Check;
using fuzz::RemoveAll;

std::string g_scratch;  // holds the hive and nothing else
std::string g_hive;

// The names in the scratch folder: only the hive may be there.
void CheckNothingOutsideTheHive() {
  DIR* dir = opendir(g_scratch.c_str());
  Check(dir != nullptr);
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    Check(name == "." || name == ".." || name == "hive");
  }
  closedir(dir);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_scratch = fuzz::ScratchFolder("hive");
  g_hive = g_scratch + "/hive";
  mkdir(g_scratch.c_str(), 0755);
  setenv("VELMORA_REGISTRY", g_hive.c_str(), 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  if (size < 1)
    return 0;
  RemoveAll(g_hive);
  const std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
  if (data[0] % 2 == 0) {
    // A value file of any content under the record's key.
    const std::string key = g_hive + "/HKEY_LOCAL_MACHINE/Software/Morlek/Velmora";
    for (size_t slash = g_hive.size(); slash != std::string::npos;
         slash = key.find('/', slash + 1)) {
      mkdir(key.substr(0, slash).c_str(), 0755);
    }
    mkdir(key.c_str(), 0755);
    if (std::FILE* out = std::fopen((key + "/installed_to").c_str(), "wb")) {
      std::fwrite(rest.data(), 1, rest.size(), out);
      std::fclose(out);
    }
    const std::optional<std::string> folder = FindInstallFolder();
    if (folder) {
      Check(!folder->empty() && folder->size() < 260);
      Check(folder->find('\0') == std::string::npos);
      // Only a plain string value gives a folder, and only its own text.
      const std::string typeLine = rest.substr(0, rest.find('\n'));
      Check(typeLine == "REG_SZ" ||
            (typeLine.find_first_not_of("0123456789") == std::string::npos &&
             std::strtoul(typeLine.c_str(), nullptr, 10) == 1));
      Check(rest.compare(typeLine.size() + 1, folder->size() + 1, folder->c_str(),
                         folder->size() + 1) == 0);
    }
  } else {
    // A key path of any bytes up to the first NUL.
    const std::string path = rest.c_str();
    HKEY key;
    DWORD disposition = 0;
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                        KEY_ALL_ACCESS, nullptr, &key, &disposition) == ERROR_SUCCESS) {
      RegCloseKey(key);
      RegDeleteKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, 0);
    }
    DeleteUninstallEntry();
  }
  CheckNothingOutsideTheHive();
  return 0;
}
