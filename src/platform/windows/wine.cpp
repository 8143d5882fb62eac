#include "platform/windows/wine.h"

#include <string>

#include "platform/system.h"

bool OpensLinksAsTargets() {
  static const bool wine =
      GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
  return wine;
}

DWORD ExpectEntry(Folder parent, const NativeName& name, std::uint64_t identity, DWORD mismatch,
                  ExpectedEntry* expected) {
  const DWORD reach = CheckReach(parent, name);
  if (reach != ERROR_SUCCESS) {
    return reach;
  }
  expected->identity = identity;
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
  expected->identity = listed.identity;
  expected->listedAsLink = IsLink(listed);
  return ERROR_SUCCESS;
}

namespace {

// The path with each name's trailing dots and blanks left out: Wine drops
// them from the last name of any path it reports.
std::wstring WithoutTrailingDotsAndBlanks(const std::wstring& path) {
  std::wstring plain;
  for (wchar_t c : path) {
    if (c == L'\\') {
      while (!plain.empty() && (plain.back() == L'.' || plain.back() == L' ')) {
        plain.pop_back();
      }
    }
    plain += c;
  }
  while (!plain.empty() && (plain.back() == L'.' || plain.back() == L' ')) {
    plain.pop_back();
  }
  return plain;
}

}  // namespace

// The parent's path is asked once per folder, not once per file, and kept
// with the folder.
bool IsEntryItself(FolderState* parent, const NativeName& name, HANDLE child) {
  if (!parent->pathKnown) {
    if (!QueryPathOf(parent->handle, &parent->path)) {
      return false;
    }
    parent->pathKnown = true;
  }
  std::wstring parentPath = parent->path;
  std::wstring childPath;
  if (!QueryPathOf(child, &childPath)) {
    return false;
  }
  if (parentPath.empty() || parentPath.back() != L'\\') {
    parentPath += L'\\';
  }
  const std::wstring expected = WithoutTrailingDotsAndBlanks(parentPath + name);
  const std::wstring found = WithoutTrailingDotsAndBlanks(childPath);
  return CompareStringOrdinal(expected.data(), static_cast<int>(expected.size()), found.data(),
                              static_cast<int>(found.size()), TRUE) == CSTR_EQUAL;
}
