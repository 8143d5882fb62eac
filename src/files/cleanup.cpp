#include <string>
#include <vector>

#include "files/files.h"
#include "files/install_folder.h"
#include "platform/platform.h"
#include "report/report.h"
#include "run/run.h"

namespace {

// One row of the cleanup run. A row without a switch always runs. A folder
// row names its folder by up to two names below the install folder (none:
// the install folder itself); a file row names one file in it.
struct CleanupStep {
  const char* option;
  std::vector<const char*> names;
  bool isFolder;
  const char* prefix;
};

// The step's path as the output lines show it: the install folder text as
// stored, then the names with the separator between them.
std::string StepPath(const InstallFolder& install, const CleanupStep& step) {
  std::string path = install.text;
  for (std::size_t i = 0; i < step.names.size(); ++i) {
    if (i > 0) {
      path += kPathSeparator;
    }
    path += step.names[i];
  }
  return path;
}

void PurgeAndRemoveInstallFolder(const InstallFolder& install, const std::string& path) {
  // A damaged record must never wipe a drive: a root is not emptied, and its
  // removal fails and is reported like any other.
  if (IsOpen(install.self.Get()) && !install.isRoot) {
    PurgeTree(install.self.Get(), path);
  }
  if (!IsOpen(install.parent.Get())) {
    ReportFailure(kDirectoryPrefix, path, install.error);
    return;
  }
  const DWORD code = RemoveFolderAt(install.parent.Get(), install.name, 0);
  if (code != ERROR_SUCCESS) {
    ReportFailure(kDirectoryPrefix, path, code);
  }
}

// Opens the step's folders one below the other from the install folder, so
// that a link at any of them is met and not entered; a folder that cannot be
// opened leaves the ones below it unreachable, and their removal says so.
// Each folder opened on the way stays open until the step is done.
void PurgeAndRemove(const InstallFolder& install, const CleanupStep& step) {
  const std::string path = StepPath(install, step);
  if (step.names.empty()) {
    PurgeAndRemoveInstallFolder(install, path);
    return;
  }
  if (!IsOpen(install.self.Get())) {
    ReportFailure(kDirectoryPrefix, path, install.belowError);
    return;
  }
  std::vector<OwnedFolder> above;
  Folder parent = install.self.Get();
  for (std::size_t i = 0; i + 1 < step.names.size(); ++i) {
    CallBeforeOpenHook(install.text + step.names[i]);
    OwnedFolder next;
    OpenSubfolder(parent, NativeFromAscii(step.names[i]), 0, &next);  // its failure shows below
    parent = next.Get();
    above.push_back(std::move(next));
  }
  const NativeName last = NativeFromAscii(step.names.back());
  CallBeforeOpenHook(path);
  OwnedFolder folder;
  if (OpenSubfolder(parent, last, 0, &folder) == ERROR_SUCCESS) {
    PurgeTree(folder.Get(), path);
    folder.Reset(nullptr);
  }
  const DWORD code = RemoveFolderAt(parent, last, 0);
  if (code != ERROR_SUCCESS) {
    ReportFailure(kDirectoryPrefix, path, code);
  }
}

void DeleteFixedFile(const InstallFolder& install, const CleanupStep& step) {
  const DWORD code = IsOpen(install.self.Get())
                         ? DeleteFileAt(install.self.Get(), NativeFromAscii(step.names[0]), 0)
                         : install.belowError;
  if (code != ERROR_SUCCESS) {
    ReportFailure(step.prefix, StepPath(install, step), code);
  }
}

}  // namespace

// The relative names are appended to the folder text as stored, with nothing
// between: the installer stores the folder with its closing separator.
void RunCleanup(const InstallFolder& install, const std::string& tail) {
  const CleanupStep steps[] = {
      {"-proto", {"data", "proto"}, true, kDirectoryPrefix},
      {"-save", {"data", "players"}, true, kDirectoryPrefix},
      {"-save", {"data"}, true, kDirectoryPrefix},
      {"-save", {"modules", "velmora"}, true, kDirectoryPrefix},
      {"-mod", {"modules"}, true, kDirectoryPrefix},
      {nullptr, {"Velmora.cfg"}, false, kFixedFilePrefix},
      {nullptr, {"debug.txt"}, false, kFixedFilePrefix},
      {"-root", {}, true, kDirectoryPrefix},
  };
  for (const CleanupStep& step : steps) {
    if (step.option != nullptr && !HasOption(tail, step.option)) {
      continue;
    }
    if (step.isFolder) {
      PurgeAndRemove(install, step);
    } else {
      DeleteFixedFile(install, step);
    }
  }
}
