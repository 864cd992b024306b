/*
 * Opens files and folders on Windows without going through a reparse point, and classifies open
 * handles. openEntry opens a full path with CreateFileW, and openRelative opens one name inside an
 * already open folder with NtCreateFile. Both refuse a reparse point after the open by asking
 * kindOfHandle. ownedByCurrentUser compares a handle's owner SID with the user in the process
 * token.
 */
#include "platform/entry_open_win.h"

#include <aclapi.h>
#include <winternl.h>

#include <memory>
#include <vector>

namespace oravel::platform::windows {
namespace {

// NtCreateFile's options and dispositions that winternl.h leaves out.
constexpr ULONG fileOpenReparsePoint = 0x00200000;
constexpr ULONG fileSynchronousIoNonalert = 0x00000020;
constexpr ULONG objCaseInsensitive = 0x00000040;

}  // namespace

EntryKind kindOfHandle(HANDLE handle) {
  // Pipes, consoles and devices are not disk files, so their attributes are not read.
  if (::GetFileType(handle) != FILE_TYPE_DISK) return EntryKind::other;
  FILE_ATTRIBUTE_TAG_INFO tag{};
  if (!::GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &tag, sizeof(tag))) return EntryKind::other;
  // Tested before the directory bit: a junction on a folder carries both attributes and must count
  // as a link.
  if (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) return EntryKind::link;
  if (tag.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) return EntryKind::folder;
  return EntryKind::file;
}

OwnedHandle openEntry(const std::filesystem::path& path, DWORD access, DWORD disposition, DWORD flags,
                      std::error_code& error, DWORD share) {
  error.clear();
  // FILE_FLAG_OPEN_REPARSE_POINT opens a link as itself instead of its target, and
  // FILE_FLAG_BACKUP_SEMANTICS is required to open a folder at all.
  OwnedHandle handle(::CreateFileW(path.c_str(), access, share, nullptr, disposition,
                                   flags | FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!handle.valid()) {
    error = lastErrorCode();
    return {};
  }
  // Returning an empty handle lets the link's handle close as it goes out of scope here.
  if (kindOfHandle(handle.get()) == EntryKind::link) {
    error = std::make_error_code(std::errc::too_many_symbolic_link_levels);
    return {};
  }
  return handle;
}

OwnedHandle openRelative(HANDLE folder, const std::filesystem::path& name, ACCESS_MASK access, ULONG disposition,
                         ULONG options, std::error_code& error, bool keepLink) {
  error.clear();
  // The colon refused below would otherwise let the name address an alternate data stream.
  const std::wstring& text = name.native();
  // One component only: a separator or a parent step would leave the folder.
  if (text.empty() || text == L"." || text == L".." || text.find_first_of(L"\\/:") != std::wstring::npos) {
    error = std::make_error_code(std::errc::invalid_argument);
    return {};
  }
  UNICODE_STRING objectName{};
  objectName.Buffer = const_cast<PWSTR>(text.c_str());
  // UNICODE_STRING lengths count bytes, not characters, and exclude any terminator.
  objectName.Length = static_cast<USHORT>(text.size() * sizeof(wchar_t));
  objectName.MaximumLength = objectName.Length;
  OBJECT_ATTRIBUTES attributes{};
  attributes.Length = sizeof(attributes);
  attributes.RootDirectory = folder;
  attributes.ObjectName = &objectName;
  attributes.Attributes = objCaseInsensitive;
  IO_STATUS_BLOCK status{};
  HANDLE opened = nullptr;
  // SYNCHRONIZE access is required by the synchronous I/O option, which makes operations on the
  // handle wait for completion.
  const NTSTATUS result =
      ::NtCreateFile(&opened, access | SYNCHRONIZE, &attributes, &status, nullptr, FILE_ATTRIBUTE_NORMAL,
                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, disposition,
                     options | fileOpenReparsePoint | fileSynchronousIoNonalert, nullptr, 0);
  // NTSTATUS failures are negative values; they are mapped to a Win32 code for the error_code.
  if (result < 0) {
    error = errorCode(::RtlNtStatusToDosError(result));
    return {};
  }
  OwnedHandle handle(opened);
  if (!keepLink && kindOfHandle(opened) == EntryKind::link) {
    error = std::make_error_code(std::errc::too_many_symbolic_link_levels);
    return {};
  }
  return handle;
}

bool ownedByCurrentUser(HANDLE handle) {
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (::GetSecurityInfo(handle, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr,
                        &descriptor) != ERROR_SUCCESS) {
    return false;
  }
  // owner points into descriptor, so the descriptor is freed only when the function returns, after
  // EqualSid has used owner.
  std::unique_ptr<void, decltype(&::LocalFree)> release(descriptor, &::LocalFree);
  HANDLE token = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
  OwnedHandle tokenHandle(token);
  // The first GetTokenInformation call only reports the needed size in size and is expected to
  // fail for lack of a buffer.
  DWORD size = 0;
  ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> buffer(size);
  if (size == 0 || !::GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) return false;
  const auto* user = reinterpret_cast<const TOKEN_USER*>(buffer.data());
  return ::EqualSid(owner, user->User.Sid) != 0;
}

}  // namespace oravel::platform::windows
