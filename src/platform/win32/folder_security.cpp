#include "platform/win32/folder_security.h"

#include <aclapi.h>
#include <sddl.h>

#include <cstddef>
#include <cstdint>
#include <cwchar>

namespace {

bool IsWellKnown(PSID sid, WELL_KNOWN_SID_TYPE type) {
  BYTE buffer[SECURITY_MAX_SID_SIZE];
  DWORD size = sizeof buffer;
  return CreateWellKnownSid(type, nullptr, buffer, &size) != FALSE && EqualSid(sid, buffer) != FALSE;
}

// NT SERVICE\TrustedInstaller, the owner of the system's own folders.
bool IsTrustedInstaller(PSID sid) {
  static const DWORD kSubAuthorities[] = {80, 956008885, 3418522649, 1831038044, 1853292631, 2271478464};
  SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
  BYTE buffer[SECURITY_MAX_SID_SIZE];
  PSID installer = buffer;
  if (InitializeSid(installer, &nt, 6) == FALSE) return false;
  for (DWORD i = 0; i < 6; ++i) *GetSidSubAuthority(installer, i) = kSubAuthorities[i];
  return EqualSid(sid, installer) != FALSE;
}

bool IsAdministratorsOrSystem(PSID sid) {
  return IsWellKnown(sid, WinBuiltinAdministratorsSid) || IsWellKnown(sid, WinLocalSystemSid);
}

bool IsSystemAccount(PSID sid) { return IsAdministratorsOrSystem(sid) || IsTrustedInstaller(sid); }

// Rights that only read, for a folder and for the files it passes its
// entries on to alike (list or read data, read extended attributes,
// traverse or execute, read attributes and security, wait). Every other bit
// changes something, or is one no system defines yet.
constexpr DWORD READING_RIGHTS = FILE_LIST_DIRECTORY | FILE_READ_EA | FILE_TRAVERSE | FILE_READ_ATTRIBUTES |
                                 READ_CONTROL | SYNCHRONIZE | GENERIC_READ | GENERIC_EXECUTE;

// Rights over a folder that remove or rename what it holds, or itself, or
// let their holder take such rights.
constexpr DWORD REMOVING_RIGHTS = FILE_DELETE_CHILD | DELETE | WRITE_DAC | WRITE_OWNER | GENERIC_ALL | MAXIMUM_ALLOWED;

bool TakesRightsAway(BYTE type) {
  return type == ACCESS_DENIED_ACE_TYPE || type == ACCESS_DENIED_OBJECT_ACE_TYPE ||
         type == ACCESS_DENIED_CALLBACK_ACE_TYPE || type == ACCESS_DENIED_CALLBACK_OBJECT_ACE_TYPE;
}

// The account an entry gives its rights to, for the kinds whose account
// follows the mask (the plain and the conditional entry); null for other
// kinds and for an entry too short for its account.
PSID Grantee(const ACE_HEADER* header) {
  if (header->AceType != ACCESS_ALLOWED_ACE_TYPE && header->AceType != ACCESS_ALLOWED_CALLBACK_ACE_TYPE) return nullptr;
  constexpr std::size_t at = offsetof(ACCESS_ALLOWED_ACE, SidStart);
  if (header->AceSize < at + offsetof(SID, SubAuthority)) return nullptr;
  auto* sid = reinterpret_cast<PSID>(reinterpret_cast<std::uintptr_t>(header) + at);
  if (IsValidSid(sid) == FALSE || at + GetLengthSid(sid) > header->AceSize) return nullptr;
  return sid;
}

// Whether an entry of dacl gives any of rights to an account trusted does
// not accept; entries for the folder's children only are left out when
// ownOnly is set.
bool GivesOthers(const ACL* dacl, DWORD rights, bool (*trusted)(PSID), bool ownOnly) {
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    void* entry = nullptr;
    if (GetAce(const_cast<ACL*>(dacl), i, &entry) == FALSE) return true;
    const auto* header = static_cast<const ACE_HEADER*>(entry);
    if (TakesRightsAway(header->AceType)) continue;
    if (ownOnly && (header->AceFlags & INHERIT_ONLY_ACE) != 0) continue;
    // Every kind of entry has its mask right after the header.
    if (header->AceSize < sizeof(ACE_HEADER) + sizeof(ACCESS_MASK)) return true;
    const ACCESS_MASK mask = static_cast<const ACCESS_ALLOWED_ACE*>(entry)->Mask;
    if ((mask & rights) == 0) continue;
    PSID grantee = Grantee(header);
    if (grantee == nullptr || !trusted(grantee)) return true;
  }
  return false;
}

}  // namespace

bool OnlyAdministratorsMayChange(PSID owner, const ACL* dacl) {
  return owner != nullptr && dacl != nullptr && IsAdministratorsOrSystem(owner) &&
         !GivesOthers(dacl, ~READING_RIGHTS, IsAdministratorsOrSystem, false);
}

bool OnlyAdministratorsMayRemoveFrom(PSID owner, const ACL* dacl) {
  return owner != nullptr && dacl != nullptr && IsSystemAccount(owner) &&
         !GivesOthers(dacl, REMOVING_RIGHTS, IsSystemAccount, true);
}

namespace {

// The probe's verdict: a file made in folder with owner Administrators,
// read back through the handle that made it (so that it is that file and
// no other), and gone when the handle closes. -1 when it cannot be told.
int ProbeKeepsSecurity(const std::wstring& folder) {
  PSECURITY_DESCRIPTOR wanted = nullptr;
  if (ConvertStringSecurityDescriptorToSecurityDescriptorW(PRIVATE_FILE_SECURITY, SDDL_REVISION_1, &wanted, nullptr) ==
      FALSE)
    return -1;
  LARGE_INTEGER now{};
  QueryPerformanceCounter(&now);
  wchar_t name[64];
  std::swprintf(name, 64, L"security-probe-%lu-%llx.tmp", GetCurrentProcessId(),
                static_cast<unsigned long long>(now.QuadPart));
  SECURITY_ATTRIBUTES attributes{sizeof attributes, wanted, FALSE};
  const std::wstring path = folder.empty() || folder.back() == L'\\' ? folder + name : folder + L"\\" + name;
  HANDLE probe = CreateFileW(path.c_str(), DELETE | READ_CONTROL, 0, &attributes, CREATE_NEW,
                             FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE | FILE_FLAG_OPEN_REPARSE_POINT,
                             nullptr);
  LocalFree(wanted);
  if (probe == INVALID_HANDLE_VALUE) return -1;
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR kept = nullptr;
  int verdict = -1;
  if (GetSecurityInfo(probe, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr, &kept) ==
      ERROR_SUCCESS) {
    verdict = owner != nullptr && IsWellKnown(owner, WinBuiltinAdministratorsSid) ? 1 : 0;
    LocalFree(kept);
  }
  CloseHandle(probe);
  return verdict;
}

}  // namespace

bool FileSystemKeepsSecurity(const std::wstring& folder) {
  static std::wstring asked;
  static bool keeps = true;
  if (!asked.empty() && CompareStringOrdinal(asked.c_str(), -1, folder.c_str(), -1, TRUE) == CSTR_EQUAL) return keeps;
  const DWORD error = GetLastError();
  const int verdict = ProbeKeepsSecurity(folder);
  SetLastError(error);
  if (verdict < 0) return true;  // not kept: the next test probes again
  asked = folder;
  keeps = verdict == 1;
  return keeps;
}
