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
// The temporary of a row, in both directions: no release file, back-up or
// cleanup step has this name, so deleting one that a killed run left can
// harm nothing.
constexpr char kTemporaryExt[] = "partial";
constexpr size_t kCopyBlock = 4096;

// The path for the output lines: the folder, one separator whatever the
// folder ends with, then the name.
std::string ReportPath(const InstallFolder& folder, const std::string& name) {
  return folder.text + kPathSeparator + name;
}

std::string FileName(const ReleaseFile& file, const char* ext) {
  return std::string(file.base) + "." + ext;
}

// `name` with its last characters overwritten by `ext`; no dot is looked for.
std::string WithExtension(const std::string& name, const char* ext, size_t replaced) {
  return name.substr(0, name.size() - replaced) + ext;
}

// Writes the first block and the rest of `in` to `out`.
bool CopyContent(OpenedFile in, OpenedFile out, const char* first, size_t firstSize) {
  if (!WriteBlock(out, first, firstSize)) {
    return false;
  }
  char block[kCopyBlock];
  for (;;) {
    size_t got = 0;
    if (!ReadBlock(in, block, sizeof block, &got)) {
      return false;
    }
    if (got == 0) {
      return true;
    }
    if (!WriteBlock(out, block, got)) {
      return false;
    }
  }
}

}  // namespace

CopyOutcome CopyWithExtension(Folder folder, const std::string& source, const char* ext,
                              DWORD* openError) {
  const size_t extLength = std::strlen(ext);
  if (source.size() < extLength) {
    *openError = ERROR_FILE_NOT_FOUND;
    return CopyOutcome::kSourceMissing;
  }
  const NativeName target = NativeFromAscii(WithExtension(source, ext, extLength).c_str());
  const NativeName temporary =
      NativeFromAscii(WithExtension(source, kTemporaryExt, extLength).c_str());
  // One left by a killed run; nothing else has this name. A link at it is
  // deleted itself, never what it points to.
  DeleteFileAt(folder, temporary, 0);

  OpenedFile in;
  if (!OpenSourceAt(folder, NativeFromAscii(source.c_str()), &in)) {
    const DWORD code = GetLastError();
    *openError = code;
    // Missing, or the install folder itself is: nothing stands at the name.
    const bool missing = code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND;
    return missing ? CopyOutcome::kSourceMissing : CopyOutcome::kSourceNotOpened;
  }
  // A source that opens but cannot be read must not cost the target.
  char first[kCopyBlock];
  size_t firstSize = 0;
  if (!ReadBlock(in, first, sizeof first, &firstSize)) {
    const DWORD code = GetLastError();
    CloseFile(in);
    *openError = code;
    return CopyOutcome::kSourceNotOpened;
  }
  OpenedFile out;
  if (!CreateTemporaryAt(folder, temporary, in, &out)) {
    CloseFile(in);
    return CopyOutcome::kTargetNotWritten;
  }
  const bool copied = CopyContent(in, out, first, firstSize);
  CloseFile(in);
  if (copied && ReplaceWithTemporary(folder, out, temporary, target)) {
    return CopyOutcome::kCompleted;
  }
  if (!copied) {
    CloseFile(out);  // a copy cut short is never put in place
  }
  DeleteFileAt(folder, temporary, 0);
  return CopyOutcome::kTargetNotWritten;
}

void RemoveFileReported(const InstallFolder& install, const std::string& name) {
  const DWORD code = IsOpen(install.self.Get())
                         ? DeleteFileAt(install.self.Get(), NativeFromAscii(name.c_str()), 0)
                         : install.belowError;
  if (code != ERROR_SUCCESS) {
    ReportFailure(kFilePrefix, ReportPath(install, name), code);
  }
}

// Saves each release file as ".old". The earlier back-up stays whole until
// the new one is whole on the disk; this mode writes nothing.
void BackUpReleaseFiles(const InstallFolder& folder) {
  for (const ReleaseFile& file : kReleaseFiles) {
    DWORD openError = ERROR_SUCCESS;
    CopyWithExtension(folder.self.Get(), FileName(file, file.ext), kBackupExt, &openError);
  }
}

// Copies each back-up over its release file and deletes it once the copy is
// on the disk. A back-up whose copy back did not complete is kept: it is
// then the only whole copy. One that is there but cannot be read is kept
// and reported; only a missing one goes on to the deletion and its report.
void RestoreReleaseFiles(const InstallFolder& folder) {
  for (const ReleaseFile& file : kReleaseFiles) {
    const std::string backup = FileName(file, kBackupExt);
    DWORD openError = ERROR_SUCCESS;
    switch (CopyWithExtension(folder.self.Get(), backup, file.ext, &openError)) {
      case CopyOutcome::kCompleted:
      case CopyOutcome::kSourceMissing:
        RemoveFileReported(folder, backup);
        break;
      case CopyOutcome::kSourceNotOpened:
        ReportFailure(kFilePrefix, ReportPath(folder, backup), openError);
        break;
      case CopyOutcome::kTargetNotWritten:
        break;
    }
  }
}
