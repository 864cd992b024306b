/*
 * Implements FileHandle on POSIX descriptors: the object owns one descriptor, closes it on reset
 * or destruction, and moves hand it over through release. Reads and fsync are retried when a
 * signal interrupts them, and lastError turns errno into an error code, so it must run before
 * another call changes errno.
 */
#include "platform/file_handle.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/owned_descriptor_posix.h"

namespace oravel::platform {

FileHandle::FileHandle(FileHandle&& other) noexcept : native_(other.release()) {}

FileHandle& FileHandle::operator=(FileHandle&& other) noexcept {
  if (this != &other) reset(other.release());
  return *this;
}

FileHandle::Native FileHandle::release() { return std::exchange(native_, invalid); }

void FileHandle::reset(Native native) {
  if (native_ != invalid) ::close(static_cast<int>(native_));
  native_ = native;
}

bool FileHandle::close() {
  if (native_ == invalid) return true;
  // Released before closing, so a failed close still leaves the handle invalid and the destructor
  // never closes that number again.
  return ::close(static_cast<int>(release())) == 0;
}

std::optional<std::size_t> FileHandle::read(void* data, std::size_t size) const {
  for (;;) {
    const ssize_t got = ::read(static_cast<int>(native_), data, size);
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno != EINTR) return std::nullopt;
  }
}

bool FileHandle::writeAll(const void* data, std::size_t size) const {
  return platform::writeAll(static_cast<int>(native_), data, size);
}

bool FileHandle::flushToDisk() const {
  int result;
  do {
    result = ::fsync(static_cast<int>(native_));
  } while (result != 0 && errno == EINTR);
  return result == 0;
}

std::error_code lastError() { return std::error_code(errno, std::generic_category()); }

FileHandle createFileLike(const std::filesystem::path& path, Creation creation, const FileHandle& like,
                          std::error_code& error) {
  error.clear();
  struct stat source {};
  if (::fstat(static_cast<int>(like.native()), &source) != 0) {
    error = lastError();
    return {};
  }
  // Only the nine permission bits are copied, execute bits included; setuid, setgid and sticky are
  // dropped.
  const mode_t mode = source.st_mode & 0777;
  const int flags =
      O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | (creation == Creation::replace ? O_TRUNC : O_EXCL);
  // open returns -1 on failure, which equals invalid, so the check below catches it.
  FileHandle file(::open(path.c_str(), flags, mode));
  // The mode again: the umask narrowed it at creation, and an existing file kept its own.
  if (!file.valid() || ::fchmod(static_cast<int>(file.native()), mode) != 0) {
    // errno is read here, before the destructor of file closes the descriptor on return.
    error = lastError();
    return {};
  }
  return file;
}

}  // namespace oravel::platform
