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
  const std::optional<NativeName> folder = FindInstallFolder();
  if (!folder) {
    return;
  }
  // A text that names no folder of its own (relative, "..", a magic link)
  // is a record failure like any other: silent.
  const std::optional<InstallFolder> install = OpenInstallFolder(*folder);
  if (!install) {
    return;
  }
  if (HasOption(tail, "-rename")) {
    BackUpReleaseFiles(*install);
  } else if (HasOption(tail, "-revert")) {
    RestoreReleaseFiles(*install);
  } else {
    RunCleanup(*install, tail);
  }
}
