/*
 * Gives FileHandle its Windows behaviour: each object owns one native handle, and moves pass it on
 * through release, which leaves the source holding `invalid` so the source never closes it again.
 * Reads and writes are synchronous calls on the owned handle, with sizes clamped to what a DWORD
 * carries. createFileLike opens through windows::openEntry, checks the opened entry's kind, and
 * only then truncates.
 */
#include "platform/file_handle.h"

#include <limits>
#include <utility>

#include "platform/entry_open_win.h"

namespace oravel::platform {
FileHandle::FileHandle(FileHandle&& other) noexcept : native_(other.release()) {}

FileHandle& FileHandle::operator=(FileHandle&& other) noexcept {
  if (this != &other) reset(other.release());
  return *this;
}

FileHandle::Native FileHandle::release() { return std::exchange(native_, invalid); }

void FileHandle::reset(Native native) {
  if (native_ != invalid) ::CloseHandle(windows::nativeHandle(native_));
  native_ = native;
}

bool FileHandle::close() {
  // Closing an empty handle counts as success. Otherwise release empties the object before
  // CloseHandle runs, so even a failed close leaves it invalid and it is never closed twice.
  if (native_ == invalid) return true;
  return ::CloseHandle(windows::nativeHandle(release())) != 0;
}

std::optional<std::size_t> FileHandle::read(void* data, std::size_t size) const {
  DWORD got = 0;
  // ReadFile takes a DWORD count, so a larger request is cut to 4294967295 bytes and the caller
  // sees a short read rather than an overflowed count.
  const DWORD want = static_cast<DWORD>(std::min<std::size_t>(size, std::numeric_limits<DWORD>::max()));
  if (!::ReadFile(windows::nativeHandle(native_), data, want, &got, nullptr)) {
    // The writer of a pipe closed its end: the end of the data.
    if (::GetLastError() == ERROR_BROKEN_PIPE) return 0;
    return std::nullopt;
  }
  return got;
}

bool FileHandle::writeAll(const void* data, std::size_t size) const {
  const auto* bytes = static_cast<const char*>(data);
  while (size > 0) {
    DWORD written = 0;
    // Each WriteFile gets at most 1 GiB, and the pointer advances by what was actually written. A
    // call that writes zero bytes ends with false instead of looping forever.
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
    if (!::WriteFile(windows::nativeHandle(native_), bytes, chunk, &written, nullptr) || written == 0) return false;
    bytes += written;
    size -= written;
  }
  return true;
}

bool FileHandle::flushToDisk() const { return ::FlushFileBuffers(windows::nativeHandle(native_)) != 0; }

std::error_code lastError() { return windows::lastErrorCode(); }

// Windows has no permission bits to copy: the new file takes its folder's inherited access.
FileHandle createFileLike(const std::filesystem::path& path, Creation creation, const FileHandle&,
                          std::error_code& error) {
  windows::OwnedHandle file = windows::openEntry(path, GENERIC_WRITE, creation == Creation::exclusive ? CREATE_NEW : OPEN_ALWAYS,
                                                 FILE_ATTRIBUTE_NORMAL, error);
  if (!file.valid()) return {};
  if (windows::kindOfHandle(file.get()) != EntryKind::file) {
    error = std::make_error_code(std::errc::invalid_argument);
    return {};
  }
  // Emptied only once it is known to be a regular file.
  if (creation == Creation::replace && !::SetEndOfFile(file.get())) {
    error = windows::lastErrorCode();
    return {};
  }
  return windows::fileHandle(std::move(file));
}

}  // namespace oravel::platform
