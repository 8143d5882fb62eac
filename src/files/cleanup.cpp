#include <string>
#include <vector>

#include "files/files.h"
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
  if (IsOpen(install.self) && !install.isRoot) {
    PurgeTree(install.self, path);
  }
  if (!IsOpen(install.parent)) {
    ReportFailure(kDirectoryPrefix, path, install.error);
    return;
  }
  if (!RemoveFolderAt(install.parent, install.name, 0)) {
    const DWORD code = GetLastError();
    ReportFailure(kDirectoryPrefix, path, code);
  }
}

// Opens the step's folders one below the other from the install folder, so
// that a link at any of them is met and not entered; a folder that cannot be
// opened leaves the ones below it unreachable, and their removal says so.
void PurgeAndRemove(const InstallFolder& install, const CleanupStep& step) {
  const std::string path = StepPath(install, step);
  if (step.names.empty()) {
    PurgeAndRemoveInstallFolder(install, path);
    return;
  }
  Folder parent = install.self;
  for (std::size_t i = 0; i + 1 < step.names.size(); ++i) {
    CallBeforeOpenHook(install.text + step.names[i]);
    parent = OpenSubfolder(parent, NativeFromAscii(step.names[i]), 0);
  }
  const NativeName last = NativeFromAscii(step.names.back());
  CallBeforeOpenHook(path);
  const Folder folder = OpenSubfolder(parent, last, 0);
  if (IsOpen(folder)) {
    PurgeTree(folder, path);
    CloseFolder(folder);
  }
  const bool removed = RemoveFolderAt(parent, last, 0);
  const DWORD code = GetLastError();
  if (parent.handle != install.self.handle) {
    CloseFolder(parent);
  }
  if (!removed) {
    ReportFailure(kDirectoryPrefix, path, code);
  }
}

void DeleteFixedFile(const InstallFolder& install, const CleanupStep& step) {
  if (!DeleteFileAt(install.self, NativeFromAscii(step.names[0]), 0)) {
    const DWORD code = GetLastError();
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
