// The NT steps that several files of the Windows layer share.

#include "platform/windows/nt_calls.h"

#include <utility>
#include <vector>

#include "platform/windows/entry_choice.h"
#include "platform/windows/wine.h"

// Opens, identifies and looks up file system entries by handle through NT calls. LookUpEntry
// builds on the other steps: ReopenAsItself gives it a search handle, opened through OpenRelative
// and compared by QueryFacts with the folder walked, and the names and facts it then lists go to
// ChooseEntry for the pick. A listing and an open handle fill the same Facts, so what one told can
// be checked against the other. No state is kept between calls.
NTSTATUS OpenRelative(HANDLE root, const wchar_t* name, std::size_t length, bool exact,
                      ACCESS_MASK access, ULONG share, ULONG options, OwnedHandle* handle) {
  handle->Reset(INVALID_HANDLE_VALUE);
  // UNICODE_STRING counts bytes in a USHORT: 0x7FFF units make 65534 bytes, which fits, while
  // 0x8000 units would wrap to 0 and name the root itself.
  if (length > 0x7FFF) {
    return STATUS_NAME_TOO_LONG;
  }
  UNICODE_STRING text;
  text.Buffer = const_cast<wchar_t*>(name);
  text.Length = static_cast<USHORT>(length * sizeof(wchar_t));
  text.MaximumLength = text.Length;
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &text, exact ? 0 : OBJ_CASE_INSENSITIVE, root, nullptr);
  IO_STATUS_BLOCK io;
  HANDLE opened = nullptr;
  const NTSTATUS status = NtCreateFile(&opened, access, &attributes, &io, nullptr, 0, share,
                                       FILE_OPEN, options, nullptr, 0);
  if (NT_SUCCESS(status)) {
    handle->Reset(opened);
  }
  return status;
}

// QueryVolumeSerial takes its fallback on these statuses, and IsOnAnotherVolume then answers
// false; any other failure counts there as another volume. Adding a status here therefore loosens
// that check.
bool IsUnsupported(NTSTATUS status) {
  return status == STATUS_INVALID_INFO_CLASS || status == STATUS_NOT_IMPLEMENTED ||
         status == STATUS_INVALID_PARAMETER || status == STATUS_NOT_SUPPORTED ||
         status == STATUS_INVALID_DEVICE_REQUEST;
}

bool QueryPathOf(HANDLE handle, std::wstring* path) {
  std::vector<char> buffer(sizeof(FILE_NAME_INFORMATION) + 1024 * sizeof(wchar_t));
  for (;;) {
    IO_STATUS_BLOCK io;
    const NTSTATUS status = NtQueryInformationFile(
        handle, &io, buffer.data(), static_cast<ULONG>(buffer.size()), FileNameInformation);
    const auto* name = reinterpret_cast<const FILE_NAME_INFORMATION*>(buffer.data());
    // On overflow FileNameLength still tells the whole length in bytes. A path of 2000 units
    // reports 4000, more than the 2048 set aside, so the buffer grows and the query runs again.
    // The size test keeps the loop from repeating with a buffer that was already large enough.
    if (status == STATUS_BUFFER_OVERFLOW &&
        buffer.size() < sizeof(FILE_NAME_INFORMATION) + name->FileNameLength) {
      buffer.resize(sizeof(FILE_NAME_INFORMATION) + name->FileNameLength);
      continue;
    }
    if (!NT_SUCCESS(status)) {
      return false;
    }
    path->assign(name->FileName, name->FileNameLength / sizeof(wchar_t));
    return true;
  }
}

bool IsLink(const Facts& facts) {
  return (facts.attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
         (facts.tag == 0 || IsReparseTagNameSurrogate(facts.tag));
}

NTSTATUS QueryFacts(HANDLE handle, Facts* facts) {
  IO_STATUS_BLOCK io;
  FILE_ATTRIBUTE_TAG_INFORMATION tag = {};
  NTSTATUS status =
      NtQueryInformationFile(handle, &io, &tag, sizeof tag, FileAttributeTagInformation);
  if (!NT_SUCCESS(status)) {
    return status;
  }
  FILE_INTERNAL_INFORMATION internal = {};
  status = NtQueryInformationFile(handle, &io, &internal, sizeof internal, FileInternalInformation);
  if (!NT_SUCCESS(status)) {
    return status;
  }
  // Written only once both queries have succeeded, so a failure leaves the caller's facts as they
  // were.
  facts->attributes = tag.FileAttributes;
  facts->tag = tag.ReparseTag;
  facts->identity = static_cast<std::uint64_t>(internal.IndexNumber.QuadPart);
  return STATUS_SUCCESS;
}

Facts FactsOf(const FILE_ID_BOTH_DIR_INFORMATION& entry) {
  Facts facts;
  facts.attributes = entry.FileAttributes;
  // For a reparse point a listing gives the tag where the EA size would be.
  facts.tag = (entry.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ? entry.EaSize : 0;
  // The same number that QueryFacts reads from a handle as its IndexNumber, which lets an opened
  // entry be compared with its listing.
  facts.identity = static_cast<std::uint64_t>(entry.FileId.QuadPart);
  return facts;
}

NTSTATUS ReopenAsItself(HANDLE walked, ACCESS_MASK access, ULONG share, OwnedHandle* handle) {
  Facts before;
  NTSTATUS status = QueryFacts(walked, &before);
  if (!NT_SUCCESS(status)) {
    return status;
  }
  OwnedHandle reopened;
  // The empty name opens what the root handle is open on. FILE_READ_ATTRIBUTES is added to the
  // caller's rights because QueryFacts needs it on the new handle.
  status = OpenRelative(walked, L"", 0, true, access | FILE_READ_ATTRIBUTES, share, kFolderOptions,
                        &reopened);
  if (!NT_SUCCESS(status)) {
    return status;
  }
  Facts after;
  status = QueryFacts(reopened.Get(), &after);
  if (!NT_SUCCESS(status)) {
    return status;
  }
  const bool reparse = (after.attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  // Where Unix mounts show as reparse points, only the identity decides. On refusal the local
  // owner closes the new handle and the caller's stays untouched.
  if (after.identity != before.identity || (reparse && !ShowsUnixMountsAsReparsePoints())) {
    return STATUS_REPARSE_POINT_NOT_RESOLVED;
  }
  *handle = std::move(reopened);
  return STATUS_SUCCESS;
}

// The search runs on a handle of its own, as a listing's search pattern
// stays with its handle. Every entry the pattern matches is read (case
// twins, an entry matched by its short name), and the choice among them
// made by the names alone (ChooseEntry).
NTSTATUS LookUpEntry(HANDLE parent, const NativeName& name, Facts* facts, NativeName* stored,
                     bool orShortName) {
  OwnedHandle search;
  NTSTATUS status = ReopenAsItself(parent, FILE_LIST_DIRECTORY | SYNCHRONIZE, kShareAll, &search);
  if (!NT_SUCCESS(status)) {
    return status;
  }
  // Filled in step: the index ChooseEntry returns is used for both vectors.
  std::vector<ListedNames> listed;
  std::vector<Facts> listedFacts;
  // Aligned to 8 because the entries, which hold 64-bit fields, are read in place.
  alignas(8) char buffer[4096 + 512 * sizeof(wchar_t)];
  UNICODE_STRING pattern;
  pattern.Buffer = const_cast<wchar_t*>(name.data());
  pattern.Length = static_cast<USHORT>(name.size() * sizeof(wchar_t));
  pattern.MaximumLength = pattern.Length;
  for (bool first = true;; first = false) {
    IO_STATUS_BLOCK io;
    // Only the first call passes the pattern and restarts the scan; later ones continue it.
    status = NtQueryDirectoryFile(search.Get(), nullptr, nullptr, nullptr, &io, buffer,
                                  sizeof buffer, FileIdBothDirectoryInformation, FALSE,
                                  first ? &pattern : nullptr, first ? TRUE : FALSE);
    // A first call that matches nothing says STATUS_NO_SUCH_FILE; it ends the loop like the end of
    // a listing, not as an error.
    if (status == STATUS_NO_MORE_FILES || (status == STATUS_NO_SUCH_FILE && first)) {
      break;
    }
    if (!NT_SUCCESS(status)) {
      return status;
    }
    for (std::size_t at = 0;;) {
      const auto* entry = reinterpret_cast<const FILE_ID_BOTH_DIR_INFORMATION*>(buffer + at);
      ListedNames names;
      names.name.assign(entry->FileName, entry->FileNameLength / sizeof(wchar_t));
      names.shortName.assign(entry->ShortName,
                             static_cast<unsigned char>(entry->ShortNameLength) / sizeof(wchar_t));
      listed.push_back(std::move(names));
      listedFacts.push_back(FactsOf(*entry));
      if (entry->NextEntryOffset == 0) {
        break;
      }
      // Each offset counts from its own entry: 120 and then 112 lead to bytes 120 and 232.
      at += entry->NextEntryOffset;
    }
  }
  std::size_t chosen = 0;
  if (!ChooseEntry(name, listed, orShortName, &chosen)) {
    return STATUS_NO_SUCH_FILE;
  }
  *facts = listedFacts[chosen];
  *stored = std::move(listed[chosen].name);
  return STATUS_SUCCESS;
}
