#include "platform/windows/owner.h"

#include <aclapi.h>

#include <vector>

bool IsTrustedOwner(HANDLE handle) {
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetSecurityInfo(handle, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr,
                      nullptr, &descriptor) != ERROR_SUCCESS) {
    return false;
  }
  if (owner == nullptr || !IsValidSid(owner)) {
    LocalFree(descriptor);
    return false;
  }
  bool trusted = IsWellKnownSid(owner, WinBuiltinAdministratorsSid) ||
                 IsWellKnownSid(owner, WinLocalSystemSid);
  if (!trusted) {
    SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
    PSID installer = nullptr;
    // NT SERVICE\TrustedInstaller, which owns the system's own folders.
    if (AllocateAndInitializeSid(&nt, 6, 80, 956008885, 3418522649, 1831038044, 1853292631,
                                 2271478464, 0, 0, &installer)) {
      trusted = EqualSid(owner, installer) != FALSE;
      FreeSid(installer);
    }
  }
  HANDLE token;
  if (!trusted && OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<char> user(size > 0 ? size : 1);
    if (size > 0 && GetTokenInformation(token, TokenUser, user.data(), size, &size)) {
      trusted = EqualSid(owner, reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid) != FALSE;
    }
    CloseHandle(token);
  }
  LocalFree(descriptor);
  return trusted;
}
