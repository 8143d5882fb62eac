// The install folder's life: reached once per run, closed with its owner.

#include <optional>
#include <string>

#include "platform/platform.h"
#include "platform/system.h"

std::optional<InstallFolder> OpenInstallFolder(const std::string& recorded) {
  InstallFolder folder;
  folder.text = recorded;
  if (!WalkToInstallFolder(recorded, &folder)) {
    return std::nullopt;
  }
  return folder;
}
