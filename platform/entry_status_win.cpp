/*
 * Gives a symlink_status-like answer on Windows by opening the path itself with
 * FILE_FLAG_OPEN_REPARSE_POINT and classifying the handle, so every reparse point reports as a
 * symlink. The throwing overload calls the error-code one and throws for any error except a
 * missing entry.
 */
#include "platform/entry_status.h"

#include "platform/entry_open_win.h"

namespace oravel::platform {

std::filesystem::file_status entryStatus(const std::filesystem::path& path, std::error_code& error) noexcept {
  namespace fs = std::filesystem;
  error.clear();
  // Opened for its attributes alone, as itself when it is a reparse point.
  const windows::OwnedHandle entry(::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                                 OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS,
                                                 nullptr));
  if (!entry.valid()) {
    const DWORD failure = ::GetLastError();
    error = windows::errorCode(failure);
    if (error == std::errc::no_such_file_or_directory) return fs::file_status(fs::file_type::not_found);
    // A file another program holds without sharing still has attributes to tell.
    if (failure == ERROR_SHARING_VIOLATION) {
      WIN32_FILE_ATTRIBUTE_DATA data{};
      if (::GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) {
        error.clear();
        if (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) return fs::file_status(fs::file_type::symlink);
        return fs::file_status((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? fs::file_type::directory
                                                                                   : fs::file_type::regular);
      }
    }
    // file_type::none, with error still set, means the entry could not be examined.
    return fs::file_status(fs::file_type::none);
  }
  switch (windows::kindOfHandle(entry.get())) {
    case EntryKind::file: return fs::file_status(fs::file_type::regular);
    case EntryKind::folder: return fs::file_status(fs::file_type::directory);
    case EntryKind::link: return fs::file_status(fs::file_type::symlink);
    // Pipes, devices and other non-disk handles.
    default: return fs::file_status(fs::file_type::unknown);
  }
}

std::filesystem::file_status entryStatus(const std::filesystem::path& path) {
  std::error_code error;
  const std::filesystem::file_status status = entryStatus(path, error);
  // A missing entry returns not_found with the error set and no exception, as
  // std::filesystem::symlink_status does.
  if (error && status.type() != std::filesystem::file_type::not_found) {
    throw std::filesystem::filesystem_error("entryStatus", path, error);
  }
  return status;
}

}  // namespace oravel::platform
