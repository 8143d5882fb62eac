#include <optional>
#include <string>

#include "run/run.h"

// One decision, top to bottom. "-delreg" stands alone; everything else needs
// "-g"; "-rename" wins over "-revert", and either excludes the cleanup run.
void RunMaintenance(const std::string& tail) {
  if (HasOption(tail, "-delreg")) {
    DeleteUninstallEntry();
    return;
  }
  if (!HasOption(tail, "-g")) {
    return;
  }
  const std::optional<std::string> folder = FindInstallFolder();
  if (!folder) {
    return;
  }
  if (HasOption(tail, "-rename")) {
    BackUpReleaseFiles(*folder);
  } else if (HasOption(tail, "-revert")) {
    RestoreReleaseFiles(*folder);
  } else {
    RunCleanup(*folder, tail);
  }
}
