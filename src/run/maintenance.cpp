#include <optional>
#include <string>

#include "files/files.h"
#include "files/install_folder.h"
#include "platform/lock.h"
#include "report/report.h"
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
  // Every mode changes files in the folder: two runs on it at once would
  // spoil each other's copies. A run that finds the folder's lock held
  // changes nothing, and says so in the one line a caller looks for, on the
  // install folder itself: "in use", to run again later. It never waits,
  // since the holder may be anyone, for ever.
  InstallLock lock;
  const DWORD locked = LockInstallFolder(install->self.Get(), &lock);
  if (locked != ERROR_SUCCESS) {
    ReportFailure(kDirectoryPrefix, install->text, locked);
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
