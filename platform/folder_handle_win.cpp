/*
 * Implements FolderHandle on Windows: the folder is a handle, and each child is opened through
 * windows::openRelative against it with the native dispositions and options below. Kinds are read
 * from opened handles rather than paths, and removal marks for deletion the very handle whose kind
 * it checked. Listing reads directory information from the folder handle in batches. stillAt
 * compares volume serial and file index across two handles.
 */
#include "platform/folder_handle.h"

#include <winternl.h>

#include <vector>

#include "platform/entry_open_win.h"

namespace oravel::platform {
namespace {

// NtCreateFile's dispositions and options (winternl.h leaves them out).
constexpr ULONG fileOpen = 1;
constexpr ULONG fileCreate = 2;
constexpr ULONG fileDirectoryFile = 0x00000001;
constexpr ULONG fileNonDirectoryFile = 0x00000040;

constexpr DWORD folderAccess = FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES | READ_CONTROL | SYNCHRONIZE;


}  // namespace

FolderHandle FolderHandle::open(const std::filesystem::path& path, std::error_code& error, bool followLink) {
  error.clear();
  windows::OwnedHandle folder;
  // followLink goes through CreateFileW, which follows a reparse point; FILE_FLAG_BACKUP_SEMANTICS
  // is what lets CreateFileW open a folder at all.
  if (followLink) {
    folder.reset(::CreateFileW(path.c_str(), folderAccess, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!folder.valid()) error = windows::lastErrorCode();
  } else {
    folder = windows::openEntry(path, folderAccess, OPEN_EXISTING, 0, error);
  }
  if (!folder.valid()) return {};
  // CreateFileW with these flags opens files too, so any opened entry that is not a folder is
  // turned into not_a_directory.
  if (windows::kindOfHandle(folder.get()) != EntryKind::folder) {
    error = std::make_error_code(std::errc::not_a_directory);
    return {};
  }
  return FolderHandle(windows::fileHandle(std::move(folder)));
}

EntryKind FolderHandle::kindOf(const std::filesystem::path& name, std::error_code& error) const {
  windows::OwnedHandle entry =
      windows::openRelative(windows::nativeHandle(handle_), name, FILE_READ_ATTRIBUTES, fileOpen, 0, error, true);
  if (!entry.valid()) {
    // A missing entry is reported as missing with `error` cleared; other failures keep their
    // error.
    if (error == std::errc::no_such_file_or_directory) error.clear();
    return EntryKind::missing;
  }
  return windows::kindOfHandle(entry.get());
}

FolderHandle FolderHandle::openChild(const std::filesystem::path& name, std::error_code& error) const {
  windows::OwnedHandle child =
      windows::openRelative(windows::nativeHandle(handle_), name, folderAccess, fileOpen, fileDirectoryFile, error);
  if (!child.valid()) return {};
  return FolderHandle(windows::fileHandle(std::move(child)));
}

std::vector<std::filesystem::path> FolderHandle::list(std::error_code& error) const {
  error.clear();
  std::vector<std::filesystem::path> names;
  // 64 KiB of entries per call; the first call starts the listing over.
  std::vector<unsigned char> buffer(65536);
  // The Restart class starts from the folder's first entry, so a later list call does not continue
  // where an earlier one stopped. The following batches switch to the plain class.
  FILE_INFO_BY_HANDLE_CLASS request = FileIdBothDirectoryRestartInfo;
  for (;;) {
    if (!::GetFileInformationByHandleEx(windows::nativeHandle(handle_), request, buffer.data(), static_cast<DWORD>(buffer.size()))) {
      // ERROR_NO_MORE_FILES is the normal end: it leaves `error` clear and returns the names
      // gathered so far.
      if (::GetLastError() != ERROR_NO_MORE_FILES) error = windows::lastErrorCode();
      return names;
    }
    request = FileIdBothDirectoryInfo;
    std::size_t offset = 0;
    for (;;) {
      const auto* entry = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(buffer.data() + offset);
      // FileNameLength counts bytes and the name is not null-terminated, so its length in wchar_t
      // is the byte count halved, e.g. 10 bytes give 5 characters.
      const std::wstring_view entryName(entry->FileName, entry->FileNameLength / sizeof(wchar_t));
      if (entryName != L"." && entryName != L"..") names.emplace_back(std::wstring(entryName));
      // Records are chained by NextEntryOffset, counted from each record's start; zero marks the
      // last record in the batch.
      if (entry->NextEntryOffset == 0) break;
      offset += entry->NextEntryOffset;
    }
  }
}

// The entry is opened relative to the folder, a reparse point as itself, and marked for deletion
// through that handle: what is removed is the entry that was checked.
bool FolderHandle::removeChild(const std::filesystem::path& name, bool folder, std::error_code& error) const {
  windows::OwnedHandle entry = windows::openRelative(windows::nativeHandle(handle_), name, DELETE | FILE_READ_ATTRIBUTES, fileOpen,
                                                     folder ? fileDirectoryFile : 0, error, true);
  if (!entry.valid()) return false;
  const EntryKind kind = windows::kindOfHandle(entry.get());
  // The kind checks stop a folder request from deleting a file and the reverse, giving
  // not_a_directory and is_a_directory as the POSIX calls would.
  if (folder && kind != EntryKind::folder) {
    error = std::make_error_code(std::errc::not_a_directory);
    return false;
  }
  if (!folder && kind == EntryKind::folder) {
    error = std::make_error_code(std::errc::is_a_directory);
    return false;
  }
  FILE_DISPOSITION_INFO disposition{};
  disposition.DeleteFile = TRUE;
  // With DeleteFile set, the entry goes once every handle to it is closed; `entry` closes at
  // return.
  if (!::SetFileInformationByHandle(entry.get(), FileDispositionInfo, &disposition, sizeof(disposition))) {
    error = windows::lastErrorCode();
    return false;
  }
  return true;
}

// Windows has no executable bit; the new file takes the folder's inherited access.
FileHandle FolderHandle::createFile(const std::filesystem::path& name, std::error_code& error, bool) const {
  windows::OwnedHandle file =
      windows::openRelative(windows::nativeHandle(handle_), name, GENERIC_WRITE | FILE_READ_ATTRIBUTES | READ_CONTROL, fileCreate,
                            fileNonDirectoryFile, error);
  if (!file.valid()) return {};
  return windows::fileHandle(std::move(file));
}

// A folder opened for reading cannot be flushed here; the renames into it are written through.
bool FolderHandle::flushToDisk() const { return handle_.valid(); }

bool FolderHandle::tryLock(LockKind kind, std::error_code& error) const {
  error.clear();
  OVERLAPPED at{};
  const DWORD flags = LOCKFILE_FAIL_IMMEDIATELY | (kind == LockKind::exclusive ? LOCKFILE_EXCLUSIVE_LOCK : 0);
  // One byte at offset 0 of the folder handle serves as the lock; a shared request omits
  // LOCKFILE_EXCLUSIVE_LOCK.
  if (::LockFileEx(windows::nativeHandle(handle_), flags, 0, 1, 0, &at)) return true;
  const DWORD failure = ::GetLastError();
  if (failure != ERROR_LOCK_VIOLATION && failure != ERROR_IO_PENDING) error = windows::errorCode(failure);
  return false;
}

bool FolderHandle::stillAt(const std::filesystem::path& path) const {
  std::error_code error;
  windows::OwnedHandle named = windows::openEntry(path, FILE_READ_ATTRIBUTES, OPEN_EXISTING, 0, error);
  BY_HANDLE_FILE_INFORMATION opened{}, there{};
  // The volume serial number together with both halves of the file index identifies one entry; a
  // path that cannot be opened gives false.
  return named.valid() && ::GetFileInformationByHandle(windows::nativeHandle(handle_), &opened) &&
         ::GetFileInformationByHandle(named.get(), &there) &&
         opened.dwVolumeSerialNumber == there.dwVolumeSerialNumber && opened.nFileIndexHigh == there.nFileIndexHigh &&
         opened.nFileIndexLow == there.nFileIndexLow;
}

}  // namespace oravel::platform
