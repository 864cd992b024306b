#pragma once
// Opening a file-system entry without following a reparse point (a symbolic link or a junction)
// in its place: the Windows counterpart of O_NOFOLLOW, shared by the files of this layer.
#include <filesystem>
#include <system_error>

#include "platform/file_handle.h"
#include "platform/folder_handle.h"
#include "platform/windows_text_win.h"

namespace oravel::platform::windows {

// What an open handle is: a regular file, a folder, a reparse point, or something else (a pipe, a
// console, a device).
EntryKind kindOfHandle(HANDLE handle);

// CreateFileW with FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS added to `flags`; a
// reparse point in the entry's place is closed again and reported as
// std::errc::too_many_symbolic_link_levels. Every sharing mode is granted unless `share` says less.
OwnedHandle openEntry(const std::filesystem::path& path, DWORD access, DWORD disposition, DWORD flags,
                      std::error_code& error, DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);

// The entry `name` (one component) of the open folder `folder`, opened relative to it (NtCreateFile
// with the folder as root), never through a reparse point. `disposition` and `options` are
// NtCreateFile's (FILE_OPEN, FILE_CREATE, FILE_DIRECTORY_FILE, ...). `keepLink` returns a reparse
// point itself (to tell what it is, or to remove it) instead of refusing it.
OwnedHandle openRelative(HANDLE folder, const std::filesystem::path& name, ACCESS_MASK access, ULONG disposition,
                         ULONG options, std::error_code& error, bool keepLink = false);

// The HANDLE inside the layer's own handle type.
inline HANDLE nativeHandle(FileHandle::Native native) { return reinterpret_cast<HANDLE>(native); }
inline HANDLE nativeHandle(const FileHandle& handle) { return nativeHandle(handle.native()); }

// The layer's own handle type, taking over `handle` (an invalid one stays invalid).
inline FileHandle fileHandle(OwnedHandle handle) {
  if (!handle.valid()) return {};
  return FileHandle(reinterpret_cast<FileHandle::Native>(handle.release()));
}

// Whether the open file or folder belongs to the current user (its owner SID is the user's).
bool ownedByCurrentUser(HANDLE handle);

}  // namespace oravel::platform::windows
