// What Windows answers where Wine answers otherwise, for the tests of the
// Windows layer (interposer.cpp says how it is put between the layer and
// the system, and where each answer comes from). Linked into the test
// executable velmora_windows_semantics_tests only, never into the program.
//
// A test presents an entry by its name (the last name of a path, without
// regard to case), then works on a real tree: every open, listing and query
// of that name, and of every handle opened as it, is answered as given
// here; everything else goes to the system unchanged. Reset() forgets every
// entry, hook and record.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace interposer {

// Bits that a presented entry carries beyond its real ones.
struct Entry {
  std::wstring name;
  // Added to the entry's attributes: on handles opened as it (NT queries and
  // GetFileInformationByHandle*) and in its folder's listings.
  DWORD attributes = 0;
  // Its reparse tag (IO_REPARSE_TAG_MOUNT_POINT, IO_REPARSE_TAG_SYMLINK):
  // FileAttributeTagInformation on the handle, EaSize in a listing.
  DWORD tag = 0;
  // Where each is shown: a swap between a listing and an open shows the
  // link on the handle alone.
  bool onHandle = true;
  bool inListing = true;
  // What FSCTL_GET_REPARSE_POINT gives on its handle (a REPARSE_DATA_BUFFER;
  // MountPointData and SymlinkData make one).
  std::vector<char> reparseData;
  // Not 0: the file id a listing gives for it, or its handle gives.
  std::uint64_t listedIdentity = 0;
  std::uint64_t openedIdentity = 0;
  // Not 0: its handle's volume serial number (another volume).
  std::uint64_t volumeSerial = 0;
  // Its handle's volume is a remote one (FileFsDeviceInformation).
  bool remoteDevice = false;
  // Not 0: GetFileType on its handle (FILE_TYPE_PIPE, FILE_TYPE_CHAR).
  DWORD fileType = 0;
  // Held open by another program that shares only `othersShare` of read,
  // write and delete while it has `othersAccess`: an open that does not
  // share what the other has, or asks for what it does not share, fails
  // with STATUS_SHARING_VIOLATION (MS-FSA 2.1.5.1.2.2).
  ACCESS_MASK othersAccess = 0;
  ULONG othersShare = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  // GetVolumePathNameW gives the entry's own path: a mounted folder.
  bool volumeRoot = false;
  // Shown only on a handle reopened from one of its own (ReOpenFile, or an
  // open of "" relative to it): what the entry became between an open and
  // the reopen, another file at the end of it (its file id: a filter that
  // sends a placeholder's data elsewhere, a folder moved in) or a mount
  // point set on it (the attribute and tag added), as the handles already
  // open keep showing the entry they were opened on.
  std::uint64_t reopenedIdentity = 0;
  DWORD reopenedAttributes = 0;
  DWORD reopenedTag = 0;
  // Not empty: a search of its folder for this entry's name, spelt exactly,
  // lists the entry of that other name first, as a search that matches
  // without regard to case lists a case twin in a case-sensitive folder
  // (Wine answers an exact name alone). Both are real entries.
  std::wstring twinListedFirst;
};

void Present(const Entry& entry);

// Runs `hook` once, at the next open of `name` (NtCreateFile, NtOpenFile),
// before the system sees it: the moment between a look-up and an open.
void BeforeOpen(const std::wstring& name, std::function<void()> hook);
// The same for the next open of any name that ends with `ending` (a
// temporary whose token the test does not know), handed the name opened.
void BeforeOpenEnding(const std::wstring& ending, std::function<void(const std::wstring&)> hook);

// The code page GetACP gives (0: the system's). With 65001 the conversions
// of CP_ACP are UTF-8 ones, and WideCharToMultiByte refuses for CP_UTF8 what
// Windows refuses: any flag but WC_ERR_INVALID_CHARS, and a default
// character (ERROR_INVALID_FLAGS, ERROR_INVALID_PARAMETER).
void PresentCodePage(UINT codePage);

// Each NtCreateFile, NtOpenFile and ReOpenFile the process made since the
// last Reset, in order.
struct Open {
  HANDLE root;        // the folder it is relative to; null for a full path
  std::wstring name;  // as handed over
  ACCESS_MASK access;
  ULONG share;
  ULONG disposition;
  ULONG options;
  LONG status;    // the NTSTATUS; for ReOpenFile 0 or the last error
  HANDLE handle;  // INVALID_HANDLE_VALUE when it failed
  bool open;      // not closed yet
};
std::vector<Open> Opens();

void Reset();

// Reparse data as a file system gives it for a junction or mount point to
// the NT path `target` ("\??\C:\Games", "\??\UNC\host\share"), and for a
// symbolic link (`relative`: SYMLINK_FLAG_RELATIVE).
std::vector<char> MountPointData(const std::wstring& target);
std::vector<char> SymlinkData(const std::wstring& target, bool relative);

}  // namespace interposer
