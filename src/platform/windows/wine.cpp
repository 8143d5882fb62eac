/*
 * Detects Wine once and supplies what link handling needs there: a lookup in the parent's listing
 * before an open, and a comparison of full paths after it. The paths live in the folder states. A
 * root's is queried from its handle and a lower folder's is built from its parent's, so a parent
 * must be recorded before its children, and a path that could not be had stays unknown all the way
 * down.
 */
#include "platform/windows/wine.h"

#include <string>
#include <vector>

#include "platform/system.h"

bool OpensLinksAsTargets() {
  static const bool wine =
      GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
  return wine;
}

bool ShowsUnixMountsAsReparsePoints() {
  return OpensLinksAsTargets();
}

DWORD ExpectEntry(Folder parent, const NativeName& name, std::uint64_t identity, DWORD mismatch,
                  ExpectedEntry* expected) {
  const DWORD reach = CheckReach(parent, name);
  if (reach != ERROR_SUCCESS) {
    return reach;
  }
  expected->identity = identity;
  // Outside Wine this false means "not looked up", not "no link", and an identity of 0 stays 0.
  expected->listedAsLink = false;
  expected->stored = name;
  if (!OpensLinksAsTargets()) {
    return ERROR_SUCCESS;
  }
  Facts listed;
  const NTSTATUS status = LookUpEntry(HandleOf(parent), name, &listed, &expected->stored);
  if (!NT_SUCCESS(status)) {
    return RtlNtStatusToDosError(status);
  }
  if (identity != 0 && listed.identity != identity) {
    return mismatch;
  }
  // Gives a caller that passed 0 the listed id to check the opened handle against.
  expected->identity = listed.identity;
  expected->listedAsLink = IsLink(listed);
  return ERROR_SUCCESS;
}

namespace {

// The handle's full path as Wine reports it, its drive included
// ("\??\Z:\..."), whatever its length.
bool QueryFullPathOf(HANDLE handle, std::wstring* path) {
  std::vector<char> buffer(sizeof(UNICODE_STRING) + 1024 * sizeof(wchar_t));
  for (;;) {
    ULONG needed = 0;
    const NTSTATUS status = NtQueryObject(handle, ObjectNameInformation, buffer.data(),
                                          static_cast<ULONG>(buffer.size()), &needed);
    // Retries only when the system asks for more than the buffer holds; repeating the call at the
    // same size could loop forever.
    if ((status == STATUS_BUFFER_OVERFLOW || status == STATUS_INFO_LENGTH_MISMATCH ||
         status == STATUS_BUFFER_TOO_SMALL) &&
        needed > buffer.size()) {
      buffer.resize(needed);
      continue;
    }
    if (!NT_SUCCESS(status)) {
      return false;
    }
    const auto* name = reinterpret_cast<const UNICODE_STRING*>(buffer.data());
    path->assign(name->Buffer, name->Length / sizeof(wchar_t));
    return true;
  }
}

std::wstring Below(std::wstring path, const NativeName& name) {
  if (path.empty() || path.back() != L'\\') {
    path += L'\\';
  }
  return path + name;
}

}  // namespace

void KnowRootPathUnderWine(FolderState* root) {
  root->pathKnown = QueryFullPathOf(root->handle, &root->path);
}

void KnowPathUnderWine(const FolderState* parent, const NativeName& name, FolderState* child) {
  child->pathKnown = parent->pathKnown;
  child->path = parent->pathKnown ? Below(parent->path, name) : std::wstring();
}

// Compared exactly: a case twin, a sibling spelt without a trailing dot, the
// same path on another drive is another entry, and an entry whose path Wine
// cannot report as it is named is refused.
bool IsEntryItself(FolderState* parent, const NativeName& name, HANDLE child) {
  std::wstring found;
  return parent->pathKnown && QueryFullPathOf(child, &found) && found == Below(parent->path, name);
}
