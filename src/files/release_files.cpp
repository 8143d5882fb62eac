#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "files/copy_content.h"
#include "files/files.h"
#include "files/install_folder.h"
#include "platform/copies.h"
#include "platform/platform.h"
#include "report/report.h"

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
// A copy's temporary is "<base>.<token>.partial", with a random token
// (MakeUniqueToken): no release file, back-up or cleanup step has such a
// name, and nobody can tell the names a run will pick. Earlier builds used
// "<base>.partial" for every run, and then a process number and a count as
// the token; one they left is a leftover too.
constexpr char kTemporaryExt[] = "partial";
constexpr size_t kTokenLength = 16;
// A name taken at the moment of creation is given up for a fresh token this
// often. With 64 random bits a planted name is hit by chance alone, so a
// second try already succeeds; a row that fails every one reports it.
constexpr int kTemporaryAttempts = 8;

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

bool IsTokenDigit(NativeChar c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}

// Whether `name` is a temporary of some run for the row `file`: its base
// and a dot, then "partial" or a token, a dot and "partial".
bool IsTemporaryOf(const ReleaseFile& file, const NativeName& name) {
  const NativeName stem = NativeFromAscii((std::string(file.base) + ".").c_str());
  const NativeName ext = NativeFromAscii(kTemporaryExt);
  if (name.compare(0, stem.size(), stem) != 0) {
    return false;
  }
  const NativeName rest = name.substr(stem.size());
  if (rest == ext) {
    return true;
  }
  if (rest.size() != kTokenLength + 1 + ext.size() || rest[kTokenLength] != '.' ||
      rest.compare(kTokenLength + 1, ext.size(), ext) != 0) {
    return false;
  }
  for (size_t i = 0; i < kTokenLength; ++i) {
    if (!IsTokenDigit(rest[i])) {
      return false;
    }
  }
  return true;
}

// Creates this run's own temporary for a copy whose target starts with
// `stem`; its name in `*name`.
DWORD CreateOwnTemporary(Folder folder, const std::string& stem, const OwnedFile& source,
                         NativeName* name, OwnedFile* file) {
  DWORD code = ERROR_SUCCESS;
  for (int attempt = 0; attempt < kTemporaryAttempts; ++attempt) {
    std::string token;
    code = MakeUniqueToken(&token);
    if (code != ERROR_SUCCESS) {
      break;
    }
    *name = NativeFromAscii((stem + token + "." + kTemporaryExt).c_str());
    code = CreateTemporaryAt(folder, *name, source, file);
    if (code != ERROR_FILE_EXISTS && code != ERROR_ALREADY_EXISTS &&
        code != ERROR_SHARING_VIOLATION) {
      break;
    }
  }
  return code;
}

// Removes every temporary that a killed run left beside the release files;
// one that a live run holds is that run's and stays. One that cannot be
// removed is reported: it blocks nothing, but it is no file of the game's.
void RemoveLeftovers(const InstallFolder& install) {
  struct Leftover {
    NativeName name;
    std::uint64_t identity;
  };
  std::vector<Leftover> leftovers;
  {
    OwnedListing listing;
    if (StartListing(install.self.Get(), &listing) != ERROR_SUCCESS) {
      return;
    }
    FolderEntry entry;
    while (ReadListing(listing.Get(), &entry) == ERROR_SUCCESS) {
      const NativeName name(entry.name, entry.length);
      for (const ReleaseFile& file : kReleaseFiles) {
        if (IsTemporaryOf(file, name)) {
          leftovers.push_back({name, entry.identity});
        }
      }
    }
  }
  for (const Leftover& leftover : leftovers) {
    const DWORD code = RemoveLeftoverAt(install.self.Get(), leftover.name, leftover.identity);
    if (code != ERROR_SUCCESS && code != ERROR_SHARING_VIOLATION) {
      const std::string text = TextFromNative(leftover.name.c_str(), leftover.name.size());
      ReportFailure(kFilePrefix, ReportPath(install, text), code);
    }
  }
}

}  // namespace

CopyOutcome CopyWithExtension(Folder folder, const std::string& source, const char* ext,
                              DWORD* error) {
  const size_t extLength = std::strlen(ext);
  if (source.size() < extLength) {
    *error = ERROR_FILE_NOT_FOUND;
    return CopyOutcome::kSourceMissing;
  }
  const NativeName target = NativeFromAscii(WithExtension(source, ext, extLength).c_str());
  OwnedFile in;
  DWORD code = OpenSourceAt(folder, NativeFromAscii(source.c_str()), &in);
  if (code != ERROR_SUCCESS) {
    *error = code;
    // Missing, or the install folder itself is: nothing stands at the name.
    const bool missing = code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND;
    return missing ? CopyOutcome::kSourceMissing : CopyOutcome::kSourceNotOpened;
  }
  // A source that opens but cannot be read must not cost the target.
  size_t firstSize = 0;
  code = ReadBlock(in, CopyBlock(), kCopyBlock, &firstSize);
  if (code != ERROR_SUCCESS) {
    *error = code;
    return CopyOutcome::kSourceNotOpened;
  }
  NativeName temporary;
  OwnedFile out;
  code = CreateOwnTemporary(folder, WithExtension(source, "", extLength), in, &temporary, &out);
  if (code == ERROR_SUCCESS) {
    code = CopyContent(in, out, firstSize);
  }
  if (code == ERROR_SUCCESS) {
    code = ReplaceWithTemporary(folder, out, temporary, target);
  }
  if (code == ERROR_SUCCESS) {
    return CopyOutcome::kCompleted;
  }
  // A copy cut short is never put in place, and its temporary goes.
  if (out.IsOpen()) {
    DiscardTemporary(folder, std::move(out), temporary);
  }
  *error = code;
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
// the new one is whole on the disk. A release file that is there but could
// not be copied leaves the earlier back-up, which no longer matches it: the
// back-up is reported, with the failure's code, so that an updater does not
// go on as if it had been saved.
void BackUpReleaseFiles(const InstallFolder& folder) {
  RemoveLeftovers(folder);
  for (const ReleaseFile& file : kReleaseFiles) {
    DWORD error = ERROR_SUCCESS;
    const std::string backup = FileName(file, kBackupExt);
    switch (CopyWithExtension(folder.self.Get(), FileName(file, file.ext), kBackupExt, &error)) {
      case CopyOutcome::kCompleted:
      case CopyOutcome::kSourceMissing:
        break;
      case CopyOutcome::kSourceNotOpened:
      case CopyOutcome::kTargetNotWritten:
        ReportFailure(kFilePrefix, ReportPath(folder, backup), error);
        break;
    }
  }
}

// Copies each back-up over its release file and deletes it once the copy is
// on the disk. A back-up whose copy back did not complete, or that is there
// but cannot be read, is kept, since it is then the only whole copy, and
// reported with the failure's code; only a missing one goes on to the
// deletion and its report.
void RestoreReleaseFiles(const InstallFolder& folder) {
  RemoveLeftovers(folder);
  for (const ReleaseFile& file : kReleaseFiles) {
    const std::string backup = FileName(file, kBackupExt);
    DWORD error = ERROR_SUCCESS;
    switch (CopyWithExtension(folder.self.Get(), backup, file.ext, &error)) {
      case CopyOutcome::kCompleted:
      case CopyOutcome::kSourceMissing:
        RemoveFileReported(folder, backup);
        break;
      case CopyOutcome::kSourceNotOpened:
      case CopyOutcome::kTargetNotWritten:
        ReportFailure(kFilePrefix, ReportPath(folder, backup), error);
        break;
    }
  }
}
