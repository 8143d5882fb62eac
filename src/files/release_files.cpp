#include <cstdio>
#include <cstring>
#include <string>

#include "files/files.h"
#include "platform/platform.h"
#include "report/report.h"
#include "run/run.h"

namespace {

// A release file: its base name and its own extension; its back-up is the
// same base name with "old".
struct ReleaseFile {
  const char* base;
  const char* ext;
};

constexpr ReleaseFile kReleaseFiles[] = {
    {"Velmora", "exe"},  {"Zorvent", "exe"}, {"Quibra", "txt"},
    {"TandorUp", "cfg"}, {"Tandor", "inf"},
};

constexpr char kBackupExt[] = "old";
constexpr size_t kCopyBlock = 4096;

// The folder, one separator whatever the folder ends with, then the name.
std::string ReleasePath(const std::string& folder, const ReleaseFile& file, const char* ext) {
  return folder + kPathSeparator + file.base + "." + ext;
}

}  // namespace

CopyOutcome CopyWithExtension(const std::string& source, const char* ext) {
  const size_t extLength = std::strlen(ext);
  if (source.size() < extLength) {
    return CopyOutcome::kSourceNotOpened;
  }
  std::string target = source;
  target.replace(target.size() - extLength, extLength, ext);

  std::FILE* in = std::fopen(source.c_str(), "rb");
  if (in == nullptr) {
    return CopyOutcome::kSourceNotOpened;
  }
  std::FILE* out = std::fopen(target.c_str(), "wb");
  if (out == nullptr) {
    std::fclose(in);
    return CopyOutcome::kTargetNotOpened;
  }
  bool whole = true;
  char block[kCopyBlock];
  for (;;) {
    const size_t got = std::fread(block, 1, sizeof block, in);
    if (got == 0) {
      whole = std::ferror(in) == 0;
      break;
    }
    if (std::fwrite(block, 1, got, out) != got) {
      whole = false;
      break;
    }
  }
  const bool closed = std::fclose(out) == 0;
  std::fclose(in);
  return whole && closed ? CopyOutcome::kCompleted : CopyOutcome::kTargetIncomplete;
}

void RemoveFileReported(const InstallFolder& install, const std::string& name) {
  if (!DeleteFileAt(install.self, NativeFromAscii(name.c_str()), 0)) {
    const DWORD code = GetLastError();
    ReportFailure(kFilePrefix, install.text + kPathSeparator + name, code);
  }
}

// Saves each release file as ".old". A copy that broke off after creating its
// target is removed, so a truncated back-up can never be restored later.
void BackUpReleaseFiles(const InstallFolder& install) {
  const std::string& folder = install.text;
  for (const ReleaseFile& file : kReleaseFiles) {
    const std::string source = ReleasePath(folder, file, file.ext);
    if (CopyWithExtension(source, kBackupExt) == CopyOutcome::kTargetIncomplete) {
      const std::string backup = std::string(file.base) + "." + kBackupExt;
      DeleteFileAt(install.self, NativeFromAscii(backup.c_str()),
                   0);  // silent: this mode writes nothing
    }
  }
}

// Copies each back-up over its release file and deletes it. A back-up whose
// copy back did not complete is kept: it is then the only whole copy.
void RestoreReleaseFiles(const InstallFolder& install) {
  const std::string& folder = install.text;
  for (const ReleaseFile& file : kReleaseFiles) {
    const std::string backup = ReleasePath(folder, file, kBackupExt);
    const CopyOutcome outcome = CopyWithExtension(backup, file.ext);
    if (outcome == CopyOutcome::kCompleted || outcome == CopyOutcome::kSourceNotOpened) {
      RemoveFileReported(install, std::string(file.base) + "." + kBackupExt);
    }
  }
}
