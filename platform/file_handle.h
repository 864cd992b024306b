#pragma once
// An open file or folder of the system, closed when its owner goes out of scope. The handle is
// a file descriptor here and a HANDLE on Windows; callers only pass it on (to a started program,
// to another facility of this layer) and never look inside it.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <system_error>

namespace oravel::platform {

class FileHandle {
 public:
  // Wide enough for either system's handle; `invalid` is what neither system ever hands out.
  using Native = std::intptr_t;
  static constexpr Native invalid = -1;

  FileHandle() = default;
  explicit FileHandle(Native native) : native_(native) {}
  ~FileHandle() { reset(); }
  FileHandle(FileHandle&& other) noexcept;
  FileHandle& operator=(FileHandle&& other) noexcept;
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;

  bool valid() const { return native_ != invalid; }
  Native native() const { return native_; }
  // Gives the handle up without closing it.
  Native release();
  void reset(Native native = invalid);
  // Closes it now; false when the system reports a failure of an earlier write.
  bool close();

  // Reads up to `size` bytes at the current position: how many (0 at the end), or nothing on error.
  std::optional<std::size_t> read(void* data, std::size_t size) const;
  // Writes all of it at the current position, or returns false.
  bool writeAll(const void* data, std::size_t size) const;
  // The file's data reach the disk before this returns true.
  bool flushToDisk() const;

 private:
  Native native_ = invalid;
};

// Why the last failed call of this layer on this thread failed (after read, writeAll, flushToDisk
// or close returned a failure).
std::error_code lastError();

enum class Creation {
  exclusive,  // only when nothing is there yet, not even a link
  replace,    // created, or emptied when it exists
};

// Opens `path` for writing without following a link in its place, refusing anything but a regular
// file, and gives it the permissions of the open file `like` (the executable bit matters to the
// games) where the system has such permissions.
FileHandle createFileLike(const std::filesystem::path& path, Creation creation, const FileHandle& like,
                          std::error_code& error);

}  // namespace oravel::platform
