// Listings on Windows: NtQueryDirectoryFile by handle into the shared buffer
// (platform/listing.cpp).

#include "platform/windows/nt_calls.h"

#include "platform/system.h"

DWORD ReadMoreEntries(Folder folder, char* buffer, std::size_t size, bool fromStart,
                      std::size_t* got) {
  *got = 0;
  IO_STATUS_BLOCK io;
  // The first read starts from the first entry whatever the handle read
  // before.
  const NTSTATUS status = NtQueryDirectoryFile(
      HandleOf(folder), nullptr, nullptr, nullptr, &io, buffer, static_cast<ULONG>(size),
      FileIdBothDirectoryInformation, FALSE, nullptr, fromStart ? TRUE : FALSE);
  if (status == STATUS_NO_MORE_FILES) {
    return ERROR_SUCCESS;
  }
  if (!NT_SUCCESS(status)) {
    return RtlNtStatusToDosError(status);
  }
  *got = io.Information;
  return ERROR_SUCCESS;
}

std::size_t DecodeEntry(Folder /*folder*/, const char* record, std::size_t left,
                        FolderEntry* entry) {
  const auto* found = reinterpret_cast<const FILE_ID_BOTH_DIR_INFORMATION*>(record);
  entry->name = found->FileName;
  entry->length = found->FileNameLength / sizeof(wchar_t);
  entry->identity = static_cast<std::uint64_t>(found->FileId.QuadPart);
  // NTFS lists a folder in its names' order, and no order of deletion has
  // been measured to beat it: the listing's order stands.
  entry->place = 0;
  const Facts facts = FactsOf(*found);
  const bool folder = (facts.attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  if (IsLink(facts)) {
    entry->kind = folder ? EntryKind::kFolderLink : EntryKind::kLink;
  } else {
    entry->kind = folder ? EntryKind::kFolder : EntryKind::kFile;
  }
  return found->NextEntryOffset == 0 ? left : found->NextEntryOffset;
}
