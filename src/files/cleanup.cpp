#include <string>

#include "files/files.h"
#include "platform/platform.h"
#include "report/report.h"
#include "run/run.h"

namespace {

// One row of the cleanup run. A row without a switch always runs; a row
// whose folder is set is purged and removed, any other is one file deleted.
struct CleanupStep {
  const char* option;
  std::string relative;
  bool isFolder;
  const char* prefix;
};

void PurgeAndRemove(const std::string& folder, const std::string& relative) {
  PurgeTree(folder, relative);
  const std::string path = folder + relative;
  if (!RemoveDirectoryA(path.c_str())) {
    const DWORD code = GetLastError();
    ReportFailure(kDirectoryPrefix, path, code);
  }
}

void DeleteFixedFile(const std::string& folder, const std::string& relative) {
  const std::string path = folder + relative;
  if (!DeleteFileA(path.c_str())) {
    const DWORD code = GetLastError();
    ReportFailure(kFixedFilePrefix, path, code);
  }
}

}  // namespace

// The relative names are appended to the folder text as stored, with nothing
// between: the installer stores the folder with its closing separator.
void RunCleanup(const std::string& folder, const std::string& tail) {
  const std::string data = "data";
  const std::string modules = "modules";
  const CleanupStep steps[] = {
      {"-proto", data + kPathSeparator + "proto", true, kDirectoryPrefix},
      {"-save", data + kPathSeparator + "players", true, kDirectoryPrefix},
      {"-save", data, true, kDirectoryPrefix},
      {"-save", modules + kPathSeparator + "velmora", true, kDirectoryPrefix},
      {"-mod", modules, true, kDirectoryPrefix},
      {nullptr, "Velmora.cfg", false, kFixedFilePrefix},
      {nullptr, "debug.txt", false, kFixedFilePrefix},
      {"-root", "", true, kDirectoryPrefix},
  };
  for (const CleanupStep& step : steps) {
    if (step.option != nullptr && !HasOption(tail, step.option)) {
      continue;
    }
    if (step.isFolder) {
      PurgeAndRemove(folder, step.relative);
    } else {
      DeleteFixedFile(folder, step.relative);
    }
  }
}
