// The table of reparse targets the walk takes (reparse_target.h), after the
// two layouts of a name surrogate's reparse data: a symbolic link's
// substitute name may be relative to its folder (its one flag) and may hold
// "." and "..", a mount point's is an absolute path without them.

#include "platform/windows/reparse_target.h"

#include <cwchar>
#include <vector>

namespace {

bool IsDriveLetter(wchar_t c) {
  return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z');
}

bool IsHexDigit(wchar_t c) {
  return (c >= L'0' && c <= L'9') || (c >= L'a' && c <= L'f') || (c >= L'A' && c <= L'F');
}

// Without regard to case, as the object manager looks up "\??\" names.
bool StartsWith(const NativeName& text, std::size_t at, const wchar_t* prefix) {
  const std::size_t length = std::wcslen(prefix);
  return text.size() >= at + length &&
         CompareStringOrdinal(text.data() + at, static_cast<int>(length), prefix,
                              static_cast<int>(length), TRUE) == CSTR_EQUAL;
}

// The length of the root that `text` starts with: "\??\X:\" or
// "\??\Volume{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}\", with its closing
// separator (without it the text names the volume device, not its root
// folder); 0 for any other start.
std::size_t RootLength(const NativeName& text) {
  if (!StartsWith(text, 0, L"\\??\\")) {
    return 0;
  }
  if (text.size() >= 7 && IsDriveLetter(text[4]) && text[5] == L':' && text[6] == L'\\') {
    return 7;
  }
  if (!StartsWith(text, 4, L"Volume{")) {
    return 0;
  }
  const wchar_t* const kShape = L"xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}\\";
  std::size_t at = 11;
  for (const wchar_t* shape = kShape; *shape != L'\0'; ++shape, ++at) {
    if (at >= text.size() || (*shape == L'x' ? !IsHexDigit(text[at]) : text[at] != *shape)) {
      return 0;
    }
  }
  return at;
}

// The names of `text` from `at` on. False for an empty name inside it (two
// separators together, or one just after the root); one closing separator
// ends the text.
bool SplitNames(const NativeName& text, std::size_t at, std::vector<NativeName>* names) {
  while (at < text.size()) {
    std::size_t end = text.find(L'\\', at);
    if (end == NativeName::npos) {
      end = text.size();
    }
    if (end == at) {
      return false;
    }
    names->push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return true;
}

bool HoldsDotName(const std::vector<NativeName>& names) {
  for (const NativeName& name : names) {
    if (name == L"." || name == L"..") {
      return true;
    }
  }
  return false;
}

}  // namespace

void ReadReparseTarget(ULONG tag, ULONG flags, const NativeName& substitute, WayText* target) {
  target->start = WayText::Start::kElsewhere;
  target->root.clear();
  target->names.clear();
  std::vector<NativeName> names;
  if (tag == IO_REPARSE_TAG_SYMLINK) {
    if ((flags & ~kSymlinkFlagRelative) != 0) {
      return;  // a meaning this code does not know
    }
    if ((flags & kSymlinkFlagRelative) != 0) {
      // Relative to the link's folder: a text that starts at a root
      // ("\??\C:\x", "\x") would be read against that folder by the system,
      // not as the root it spells.
      if (substitute.empty() || substitute[0] == L'\\' || !SplitNames(substitute, 0, &names)) {
        return;
      }
      target->start = WayText::Start::kHere;
      target->names = std::move(names);
      return;
    }
  } else if (tag != IO_REPARSE_TAG_MOUNT_POINT) {
    return;  // another kind of link: not walked
  }
  // An absolute target. A mount point may hold no "." or ".."; a symbolic
  // link's would be resolved by rules of the system's own, not guessed at.
  const std::size_t root = RootLength(substitute);
  if (root == 0 || !SplitNames(substitute, root, &names) || HoldsDotName(names)) {
    return;
  }
  target->start = WayText::Start::kRoot;
  target->root = substitute.substr(0, root);
  target->names = std::move(names);
}
