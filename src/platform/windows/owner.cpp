#include "platform/windows/owner.h"

#include <aclapi.h>

#include <vector>

namespace {

// The running user's TOKEN_USER; empty where the token cannot be read.
std::vector<char> ReadRunningUser() {
  std::vector<char> user;
  HANDLE token;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
    return user;
  }
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<char> got(size > 0 ? size : 1);
  if (size > 0 && GetTokenInformation(token, TokenUser, got.data(), size, &size)) {
    user = std::move(got);
  }
  CloseHandle(token);
  return user;
}

// The process's user never changes: it is read once, and a token that
// cannot be read trusts nobody as the running user.
bool IsRunningUser(PSID sid) {
  static const std::vector<char> user = ReadRunningUser();
  return !user.empty() &&
         EqualSid(sid, reinterpret_cast<const TOKEN_USER*>(user.data())->User.Sid) != FALSE;
}

// Access rights as the generic ones map for files.
ACCESS_MASK FileRights(ACCESS_MASK mask) {
  GENERIC_MAPPING mapping = {FILE_GENERIC_READ, FILE_GENERIC_WRITE, FILE_GENERIC_EXECUTE,
                             FILE_ALL_ACCESS};
  MapGenericMask(&mask, &mapping);
  return mask;
}

}  // namespace

bool IsTrustedSid(PSID sid) {
  if (sid == nullptr || !IsValidSid(sid)) {
    return false;
  }
  if (IsWellKnownSid(sid, WinBuiltinAdministratorsSid) || IsWellKnownSid(sid, WinLocalSystemSid)) {
    return true;
  }
  SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
  PSID installer = nullptr;
  bool trusted = false;
  // NT SERVICE\TrustedInstaller, which owns the system's own folders.
  if (AllocateAndInitializeSid(&nt, 6, 80, 956008885, 3418522649, 1831038044, 1853292631,
                               2271478464, 0, 0, &installer)) {
    trusted = EqualSid(sid, installer) != FALSE;
    FreeSid(installer);
  }
  return trusted || IsRunningUser(sid);
}

// Only allowing entries count: a denying one may be outweighed by a group's
// allowing one, and the order of evaluation is the system's to keep. The
// owner's own entries are left to the owner's judgement: an owner may always
// rewrite the list anyway.
DWORD ReadWhoMayChange(HANDLE handle, bool* ownerTrusted, ACCESS_MASK* othersRights) {
  *ownerTrusted = false;
  *othersRights = ~static_cast<ACCESS_MASK>(0);
  PSID owner = nullptr;
  PACL list = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  const DWORD error = GetSecurityInfo(handle, SE_FILE_OBJECT,
                                      OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                      &owner, nullptr, &list, nullptr, &descriptor);
  if (error != ERROR_SUCCESS) {
    return error;
  }
  *ownerTrusted = IsTrustedSid(owner);
  ACCESS_MASK others = 0;
  bool all = list == nullptr;  // a null access list grants everyone everything
  for (DWORD i = 0; !all && i < list->AceCount; ++i) {
    void* entry = nullptr;
    if (!GetAce(list, i, &entry)) {
      all = true;
      break;
    }
    const auto* header = static_cast<const ACE_HEADER*>(entry);
    if ((header->AceFlags & INHERIT_ONLY_ACE) != 0 || header->AceType == ACCESS_DENIED_ACE_TYPE) {
      continue;  // inherit-only: for what is created below it, not for the entry itself
    }
    if (header->AceType != ACCESS_ALLOWED_ACE_TYPE) {
      all = true;  // an object or callback entry: not judged here, so not trusted
      break;
    }
    const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(entry);
    PSID sid = const_cast<DWORD*>(&allowed->SidStart);
    const bool ownRights =
        IsWellKnownSid(sid, WinCreatorOwnerRightsSid) || (owner != nullptr && EqualSid(sid, owner));
    if (!ownRights && !IsTrustedSid(sid)) {
      others |= FileRights(allowed->Mask);
    }
  }
  LocalFree(descriptor);
  if (!all) {
    *othersRights = others;
  }
  return ERROR_SUCCESS;
}
