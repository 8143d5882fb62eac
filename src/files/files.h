// File work: the tree purge, the cleanup run and the release-file copies.
#pragma once

#include <string>

// Empties the folder `base` + `rel` depth first: every file is deleted and
// every subfolder emptied and removed, except subfolders named "velmora" in
// any ASCII case, which stay with all they hold. Links are never entered,
// nor a `rel` that leads through one. The folder itself is never removed. Each failed removal is
// reported and the purge carries on; a folder that cannot be listed, or is the root of a volume or
// file system, is left as it is without a word.
void PurgeTree(const std::string& base, const std::string& rel);

// How far a copy got.
enum class CopyOutcome {
  kSourceNotOpened,   // nothing was created or changed
  kTargetNotOpened,   // the target was left as it was
  kTargetIncomplete,  // the target was created or truncated but is not a whole copy
  kCompleted,         // every byte written and the target closed without error
};

// Copies `source` to the name formed by overwriting its last characters with
// `ext`, content only, in blocks of 4096 bytes. Reports nothing.
CopyOutcome CopyWithExtension(const std::string& source, const char* ext);

// Deletes one file; a failure becomes a "Could not remove file " report.
void RemoveFileReported(const std::string& path);
