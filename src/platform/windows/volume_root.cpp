#include <cstring>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace {

// The folder's final path with links and junctions resolved, in the DOS form
// ("C:\..." or "\\server\share\..."), or false when it cannot be found out.
bool ResolveFinalPath(const std::string& folder, std::string* resolved) {
  HANDLE handle = CreateFileA(folder.c_str(), FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    return false;
  }
  std::vector<char> buffer(MAX_PATH + 1);
  DWORD length = GetFinalPathNameByHandleA(handle, buffer.data(), static_cast<DWORD>(buffer.size()),
                                           FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  if (length >= buffer.size()) {
    buffer.resize(length + 1);
    length = GetFinalPathNameByHandleA(handle, buffer.data(), static_cast<DWORD>(buffer.size()),
                                       FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  }
  CloseHandle(handle);
  if (length == 0 || length >= buffer.size()) {
    return false;
  }
  std::string path(buffer.data(), length);
  if (path.compare(0, 8, "\\\\?\\UNC\\") == 0) {
    path = "\\\\" + path.substr(8);
  } else if (path.compare(0, 4, "\\\\?\\") == 0) {
    path = path.substr(4);
  }
  *resolved = path;
  return true;
}

}  // namespace

// A folder that cannot be resolved counts as a root: the purge then does
// nothing, which is also all it could have done with it.
bool IsVolumeRoot(const std::string& folder) {
  std::string resolved;
  if (!ResolveFinalPath(folder, &resolved)) {
    return true;
  }
  if (resolved.empty() || resolved.back() != '\\') {
    resolved += '\\';
  }
  std::vector<char> volume(resolved.size() + 2);
  if (!GetVolumePathNameA(resolved.c_str(), volume.data(), static_cast<DWORD>(volume.size()))) {
    return true;
  }
  return _stricmp(volume.data(), resolved.c_str()) == 0;
}
