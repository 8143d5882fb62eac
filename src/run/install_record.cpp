#include <optional>
#include <string>

#include "platform/platform.h"
#include "run/run.h"

namespace {

constexpr char kRecordKey[] = "Software\\Morlek\\Velmora";
constexpr char kUninstallEntry[] =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\"
    "{4E1F7A20-93C6-4B5D-8E02-6A7C1D9F3B48}";
constexpr DWORD kFolderBufferSize = 260;

}  // namespace

// The installer is a 32-bit program and wrote its records in the 32-bit view
// of the registry; every build names that view so that all find them. The
// text is read as the system stores it (UTF-16 on Windows): a conversion to
// the code page would make look-alikes of characters it lacks (U+FF21 as
// "A", U+FF3C as "\\") and name another folder.
std::optional<NativeName> FindInstallFolder() {
  HKEY created = nullptr;
  DWORD disposition = 0;
  const LONG opened =
      RegCreateKeyExA(HKEY_LOCAL_MACHINE, kRecordKey, 0, nullptr, REG_OPTION_NON_VOLATILE,
                      KEY_ALL_ACCESS | KEY_WOW64_32KEY, nullptr, &created, &disposition);
  if (opened != ERROR_SUCCESS) {
    return std::nullopt;
  }
  const OwnedKey key(created);
  std::optional<NativeName> folder;
  if (disposition != REG_CREATED_NEW_KEY) {
    NativeChar buffer[kFolderBufferSize];
    DWORD type = 0;
    DWORD size = sizeof buffer;
    const LONG queried = RegQueryValueExW(key.Get(), L"installed_to", nullptr, &type,
                                          reinterpret_cast<BYTE*>(buffer), &size);
    // The length counts in the value's own characters. A text with no NUL in
    // the buffer is refused: cutting it short would name another folder. The
    // folder ends at its first NUL.
    const std::size_t units = size / sizeof(NativeChar);
    if (queried == ERROR_SUCCESS && type == REG_SZ && units != 0 && size <= sizeof buffer &&
        buffer[0] != 0) {
      const NativeName text(buffer, units);
      const std::size_t end = text.find(NativeChar(0));
      if (end != NativeName::npos) {
        folder = text.substr(0, end);
      }
    }
  }
  return folder;
}

void DeleteUninstallEntry() {
  RegDeleteKeyExA(HKEY_LOCAL_MACHINE, kUninstallEntry, KEY_WOW64_32KEY, 0);
}
