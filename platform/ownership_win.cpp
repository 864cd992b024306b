/*
 * Implements the ownership checks on Windows. Each entry is opened by handle, its owner SID and
 * DACL are read, and both are compared with the current user's SID taken from the process token.
 * othersGranted is the core test: it scans the allow entries for rights held by anyone other than
 * the user and the system accounts. makeOpenEntryPrivate first requires the current user to be the
 * owner and then rewrites the DACL only when the existing one grants something to others. Every
 * public call opens its entry once and does all its work through that handle.
 */
#include "platform/ownership.h"

#include <aclapi.h>
#include <sddl.h>

#include <memory>
#include <vector>

#include "platform/entry_open_win.h"

namespace oravel::platform {
namespace {

using windows::OwnedHandle;

// The current user's SID, copied out of the process token.
std::vector<unsigned char> currentUserSid() {
  HANDLE token = nullptr;
  // An empty result means the user could not be determined, and every caller treats that as
  // failure.
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
  const OwnedHandle owned(token);
  DWORD size = 0;
  ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> buffer(size);
  if (size == 0 || !::GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) return {};
  const PSID sid = reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid;
  // The SID points into buffer, so it is copied out before buffer is released.
  std::vector<unsigned char> copy(::GetLengthSid(sid));
  ::CopySid(static_cast<DWORD>(copy.size()), copy.data(), sid);
  return copy;
}

bool wellKnown(PSID sid, WELL_KNOWN_SID_TYPE type) { return ::IsWellKnownSid(sid, type) != 0; }

// The system's own accounts: SYSTEM, the Administrators group and TrustedInstaller.
bool systemAccount(PSID sid) {
  if (wellKnown(sid, WinLocalSystemSid) || wellKnown(sid, WinBuiltinAdministratorsSid)) return true;
  PSID trustedInstaller = nullptr;
  // TrustedInstaller's SID is rebuilt from its string form on every call; if it cannot be built,
  // the SID is not treated as a system account.
  if (!::ConvertStringSidToSidW(L"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464", &trustedInstaller)) {
    return false;
  }
  const bool same = ::EqualSid(sid, trustedInstaller) != 0;
  ::LocalFree(trustedInstaller);
  return same;
}

// Holding any of these rights lets someone change the data, attributes, ACL or owner, or delete
// the entry. GENERIC_ALL is in both masks, so a full-control entry counts as both writing and
// reading.
constexpr ACCESS_MASK writeRights = FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_WRITE_EA | FILE_WRITE_ATTRIBUTES |
                                    FILE_DELETE_CHILD | DELETE | WRITE_DAC | WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL;
constexpr ACCESS_MASK readRights = FILE_READ_DATA | FILE_READ_EA | GENERIC_READ | GENERIC_ALL;

struct Security {
  PSID owner = nullptr;
  PACL dacl = nullptr;
  // owner and dacl point into this descriptor's memory, so they stay valid only while the Security
  // object lives.
  std::unique_ptr<void, decltype(&::LocalFree)> descriptor{nullptr, &::LocalFree};
};

bool securityOf(HANDLE handle, Security& security) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (::GetSecurityInfo(handle, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                        &security.owner, nullptr, &security.dacl, nullptr, &descriptor) != ERROR_SUCCESS) {
    return false;
  }
  security.descriptor.reset(descriptor);
  return true;
}

// Whether an allowing entry of the list grants any of `rights` to someone but the user and the
// system. No list at all grants everything to everyone.
bool othersGranted(PACL dacl, PSID user, ACCESS_MASK rights) {
  // A null DACL grants everyone full access, so it always counts as a grant.
  if (dacl == nullptr) return true;
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    void* entry = nullptr;
    // An entry that cannot be read counts as a grant, so an unreadable list is never judged
    // private.
    if (!::GetAce(dacl, i, &entry)) return true;
    const auto* header = static_cast<ACE_HEADER*>(entry);
    // Deny entries and other entry types are skipped, because only allow entries can widen access.
    if (header->AceType != ACCESS_ALLOWED_ACE_TYPE) continue;
    // Inherit-only entries apply to children and not to this entry.
    if (header->AceFlags & INHERIT_ONLY_ACE) continue;
    auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(entry);
    const PSID sid = &allowed->SidStart;
    // Example: an allow entry for Users with FILE_READ_DATA returns true when rights include
    // readRights, while entries for the user or a system account never do.
    if (::EqualSid(sid, user) || systemAccount(sid)) continue;
    if (allowed->Mask & rights) return true;
  }
  return false;
}

OwnedHandle openForSecurity(const std::filesystem::path& path, ACCESS_MASK access, std::error_code& error) {
  return windows::openEntry(path, access | FILE_READ_ATTRIBUTES, OPEN_EXISTING, 0, error);
}

// The entry's access list replaced by one that protects it from inheritance and grants full control
// to the user and the system alone (inherited by what a folder will hold).
bool makePrivate(HANDLE handle, bool folder, PSID user) {
  PSID systemSid = nullptr;
  SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
  // SYSTEM's SID is built from the NT authority and the local-system RID, then released with
  // FreeSid when the function returns.
  if (!::AllocateAndInitializeSid(&nt, 1, SECURITY_LOCAL_SYSTEM_RID, 0, 0, 0, 0, 0, 0, 0, &systemSid)) return false;
  std::unique_ptr<void, decltype(&::FreeSid)> releaseSystem(systemSid, &::FreeSid);
  EXPLICIT_ACCESS_W entries[2]{};
  const PSID sids[2] = {user, systemSid};
  for (int i = 0; i < 2; ++i) {
    entries[i].grfAccessPermissions = GENERIC_ALL;
    entries[i].grfAccessMode = SET_ACCESS;
    // For a folder, both entries are inherited by the subfolders and files created inside it
    // later.
    entries[i].grfInheritance = folder ? SUB_CONTAINERS_AND_OBJECTS_INHERIT : NO_INHERITANCE;
    entries[i].Trustee.TrusteeForm = TRUSTEE_IS_SID;
    entries[i].Trustee.ptstrName = static_cast<LPWSTR>(sids[i]);
  }
  PACL list = nullptr;
  // No old ACL is passed in, so the new list holds exactly these two entries.
  if (::SetEntriesInAclW(2, entries, nullptr, &list) != ERROR_SUCCESS) return false;
  std::unique_ptr<void, decltype(&::LocalFree)> releaseList(list, &::LocalFree);
  // The protected flag stops entries inherited from the parent from being merged back into the
  // list.
  return ::SetSecurityInfo(handle, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                           nullptr, nullptr, list, nullptr) == ERROR_SUCCESS;
}

MadePrivate makeOpenEntryPrivate(HANDLE handle, bool folder) {
  std::vector<unsigned char> user = currentUserSid();
  Security security;
  // Only an entry owned by the current user itself is changed; one owned by a system account fails
  // like anyone else's.
  if (user.empty() || !securityOf(handle, security) || !::EqualSid(security.owner, user.data())) {
    return MadePrivate::failed;
  }
  // Read rights are included, so a list that lets others only read is still rewritten. A list that
  // is already private is left untouched.
  const bool alreadyPrivate = !othersGranted(security.dacl, user.data(), writeRights | readRights);
  return alreadyPrivate || makePrivate(handle, folder, user.data()) ? MadePrivate::done : MadePrivate::failed;
}

}  // namespace

Protection protectionOf(const std::filesystem::path& path) {
  Protection protection;
  std::error_code error;
  // READ_CONTROL is enough to read the owner and the DACL.
  const OwnedHandle entry = openForSecurity(path, READ_CONTROL, error);
  if (!entry.valid()) return protection;
  const EntryKind kind = windows::kindOfHandle(entry.get());
  std::vector<unsigned char> user = currentUserSid();
  Security security;
  // A link, an unknown user or unreadable security all leave found false, the same as a missing
  // entry.
  if (kind == EntryKind::link || user.empty() || !securityOf(entry.get(), security)) return protection;
  protection.found = true;
  protection.folder = kind == EntryKind::folder;
  protection.owner = ::EqualSid(security.owner, user.data()) ? Owner::currentUser
                     : systemAccount(security.owner)          ? Owner::system
                                                              : Owner::other;
  protection.othersMayWrite = othersGranted(security.dacl, user.data(), writeRights);
  // No sticky bit here: whoever may write a folder may remove or rename what it holds.
  protection.othersMayReplaceEntries = protection.folder && protection.othersMayWrite;
  return protection;
}

bool ownedByCurrentUserAndPrivate(const std::filesystem::path& path) {
  std::error_code error;
  const OwnedHandle entry = openForSecurity(path, READ_CONTROL, error);
  std::vector<unsigned char> user = currentUserSid();
  Security security;
  // The owner must be the current user itself, and no one else may hold read or write rights; any
  // failure along the way gives false.
  return entry.valid() && !user.empty() && securityOf(entry.get(), security) &&
         ::EqualSid(security.owner, user.data()) && !othersGranted(security.dacl, user.data(), writeRights | readRights);
}

MadePrivate makePrivateFolder(const std::filesystem::path& folder) {
  // ERROR_ALREADY_EXISTS is also returned when a file has this name; the kind check below catches
  // that case.
  if (!::CreateDirectoryW(folder.c_str(), nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS) {
    return MadePrivate::failed;
  }
  std::error_code error;
  const OwnedHandle entry = openForSecurity(folder, READ_CONTROL | WRITE_DAC, error);
  if (!entry.valid()) {
    return error == std::errc::too_many_symbolic_link_levels ? MadePrivate::link : MadePrivate::failed;
  }
  // A file in the folder's place is reported as link, matching what MadePrivate::link describes.
  if (windows::kindOfHandle(entry.get()) != EntryKind::folder) return MadePrivate::link;
  return makeOpenEntryPrivate(entry.get(), true);
}

MadePrivate makePrivateFile(const std::filesystem::path& file) {
  std::error_code error;
  const OwnedHandle entry = openForSecurity(file, READ_CONTROL | WRITE_DAC, error);
  if (!entry.valid()) {
    return error == std::errc::too_many_symbolic_link_levels ? MadePrivate::link : MadePrivate::failed;
  }
  // A folder or device in the file's place is reported as failed, not as link.
  if (windows::kindOfHandle(entry.get()) != EntryKind::file) return MadePrivate::failed;
  return makeOpenEntryPrivate(entry.get(), false);
}

bool createPrivateFolder(const std::filesystem::path& folder, std::error_code& error) {
  error.clear();
  if (!::CreateDirectoryW(folder.c_str(), nullptr)) {
    // When an entry already exists, the function returns false and leaves error clear.
    if (::GetLastError() != ERROR_ALREADY_EXISTS) error = windows::lastErrorCode();
    return false;
  }
  // A new folder may carry entries inherited from its parent, so it is made private immediately;
  // if the open fails, openForSecurity sets error.
  const OwnedHandle entry = openForSecurity(folder, READ_CONTROL | WRITE_DAC, error);
  if (!entry.valid()) return false;
  if (makeOpenEntryPrivate(entry.get(), true) != MadePrivate::done) {
    // If this fails, the folder has already been created and stays in place, and permission_denied
    // is reported.
    error = std::make_error_code(std::errc::permission_denied);
    return false;
  }
  return true;
}

}  // namespace oravel::platform
