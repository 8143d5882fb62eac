// File work: the tree purge, the cleanup run and the release-file copies.
#pragma once

#include <cstddef>
#include <string>

#include "files/install_folder.h"
#include "platform/platform.h"
#include "platform/way.h"

// The three modes that work in the install folder, opened once for the run
// (release_files.cpp, cleanup.cpp).
void BackUpReleaseFiles(const InstallFolder& install);
void RestoreReleaseFiles(const InstallFolder& install);
void RunCleanup(const InstallFolder& install, const std::string& tail);

// Empties the open folder `folder`, whose path as the output lines show it is
// `path`, depth first: every file is deleted and every subfolder emptied and
// removed, except subfolders named "velmora" in any ASCII case, which stay
// with all they hold. Links are removed as themselves and never entered, nor
// is another volume or file system. The folder itself is never removed. Each
// failed removal is reported and the purge carries on; a folder that cannot be
// listed is left as it is without a word.
void PurgeTree(Folder folder, const std::string& path);

// The rule for the links on the way to the install folder, on what each
// system shows of who may change an entry (install_folder.cpp).
//
// Whether nobody but the trusted may change one step of the walk: the folder
// `folder` it stands in, and the entry `entry` it takes from there. A folder
// passes when a trusted user owns it and nobody else may rewrite it or
// remove its entries; where others may add names to it (as to /tmp), the
// entry must also be a trusted user's that they may not remove or rewrite.
bool IsStepUnchangeable(const WayGuard& folder, const WayGuard& entry);

// Whether nobody but the trusted may change the link itself: a trusted user
// owns it, and nobody else may rewrite, retarget or remove it. A link is
// followed only when this holds and every step since the walk's start, the
// one to the link included, passes IsStepUnchangeable.
bool IsLinkUnchangeable(const WayGuard& link);

// The files a purge gathers from a folder's listing before it deletes them,
// in inode order once a folder fills a window (purge.cpp). A window must
// hold a good share of a wide folder to gain anything on ext4
// (bench/bench.py measures it; bench/RESULTS.md has the figures); this
// one costs a few MiB at most, the names included. Tests set a smaller one
// (0: this one again).
inline constexpr std::size_t kFileWindow = 131072;
void SetFileWindowForTesting(std::size_t entries);

// Called with the path of each folder just before the purge or the cleanup
// run opens it, between finding it and entering it: tests make a swap happen
// at that exact moment.
void SetBeforeOpenHookForTesting(void (*hook)(const std::string& path));
void CallBeforeOpenHook(const std::string& path);

// How far a copy got.
enum class CopyOutcome {
  kSourceMissing,     // nothing stands at the source's name; the target is untouched
  kSourceNotOpened,   // something does but is no readable regular file; likewise
  kTargetNotWritten,  // the target holds what it held before
  kCompleted,         // the target is the whole copy, on the disk
};

// Copies the file `source` in `folder` to the name formed by overwriting its
// last characters with `ext`, content only, by the file system's own means
// or in blocks (copy_content.h), through
// a temporary of the run's own beside it that is flushed and renamed over
// the target; one that could not be put in place is deleted. Reports
// nothing. Unless kCompleted, `*error` is the failed step's code.
CopyOutcome CopyWithExtension(Folder folder, const std::string& source, const char* ext,
                              DWORD* error);

// Deletes the file `name` in the install folder; a failure becomes a
// "Could not remove file " report.
void RemoveFileReported(const InstallFolder& install, const std::string& name);
