// The NT steps that several files of the Windows layer share.

#include "platform/windows/nt_calls.h"

#include <vector>

NTSTATUS OpenRelative(HANDLE root, const wchar_t* name, std::size_t length, bool exact,
                      ACCESS_MASK access, ULONG share, ULONG options, OwnedHandle* handle) {
  handle->Reset(INVALID_HANDLE_VALUE);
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
  facts.identity = static_cast<std::uint64_t>(entry.FileId.QuadPart);
  return facts;
}

// The search runs on a handle of its own, as a listing's search pattern
// stays with its handle.
NTSTATUS LookUpEntry(HANDLE parent, const NativeName& name, Facts* facts, NativeName* stored,
                     bool orShortName) {
  OwnedHandle search;
  NTSTATUS status = OpenRelative(
      parent, L"", 0, true, FILE_LIST_DIRECTORY | SYNCHRONIZE, kShareAll,
      FILE_DIRECTORY_FILE | FILE_SYNCHRONOUS_IO_NONALERT | FILE_OPEN_FOR_BACKUP_INTENT, &search);
  if (!NT_SUCCESS(status)) {
    return status;
  }
  alignas(8) char buffer[sizeof(FILE_ID_BOTH_DIR_INFORMATION) + 512 * sizeof(wchar_t)];
  UNICODE_STRING pattern;
  pattern.Buffer = const_cast<wchar_t*>(name.data());
  pattern.Length = static_cast<USHORT>(name.size() * sizeof(wchar_t));
  pattern.MaximumLength = pattern.Length;
  IO_STATUS_BLOCK io;
  status = NtQueryDirectoryFile(search.Get(), nullptr, nullptr, nullptr, &io, buffer, sizeof buffer,
                                FileIdBothDirectoryInformation, TRUE, &pattern, TRUE);
  search.Reset(INVALID_HANDLE_VALUE);
  if (status == STATUS_NO_MORE_FILES) {
    return STATUS_NO_SUCH_FILE;
  }
  if (!NT_SUCCESS(status)) {
    return status;
  }
  const auto* entry = reinterpret_cast<const FILE_ID_BOTH_DIR_INFORMATION*>(buffer);
  const int length = static_cast<int>(entry->FileNameLength / sizeof(wchar_t));
  // The pattern also matches short (8.3) names, which count only when asked
  // for. No short name is ever another entry's long name in the same folder.
  const int nameLength = static_cast<int>(name.size());
  const bool byName =
      CompareStringOrdinal(entry->FileName, length, name.data(), nameLength, TRUE) == CSTR_EQUAL;
  const bool byShortName =
      orShortName && entry->ShortNameLength > 0 &&
      CompareStringOrdinal(entry->ShortName,
                           static_cast<int>(entry->ShortNameLength / sizeof(wchar_t)), name.data(),
                           nameLength, TRUE) == CSTR_EQUAL;
  if (!byName && !byShortName) {
    return STATUS_NO_SUCH_FILE;
  }
  *facts = FactsOf(*entry);
  stored->assign(entry->FileName, static_cast<std::size_t>(length));
  return STATUS_SUCCESS;
}
