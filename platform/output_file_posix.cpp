/*
 * The POSIX side of OutputFile: open gets a descriptor that refuses a link or anything but a
 * regular file, and the other methods use it while a sticky failed_ flag is false. Once a write,
 * copy or flush fails, failed_ stays set until the next open, so every later call returns false
 * and close reports the earlier failure. open resets both the handle and the flag, so one object
 * can be opened again after any outcome.
 */
#include "platform/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace oravel::platform {

OutputFile::~OutputFile() = default;

OutputFile::Opened OutputFile::open(const std::filesystem::path& path, Mode mode, bool executable) {
  // Dropping any earlier handle first means a failed open leaves the object closed, not still
  // writing to the previous file.
  file_.reset();
  failed_ = false;
  // O_NONBLOCK: a named pipe in the file's place is refused at once instead of waiting for a reader.
  const int flags =
      O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | (mode == Mode::append ? O_APPEND : O_TRUNC);
  const mode_t permissions = executable ? 0755 : 0644;
  const int descriptor = ::open(path.c_str(), flags, permissions);
  // O_NOFOLLOW reports a link in the last path component as ELOOP, a dangling one included, which
  // is told apart from other failures.
  if (descriptor < 0) return errno == ELOOP ? Opened::link : Opened::failed;
  file_.reset(descriptor);
  struct stat status {};
  // A device or a named pipe in the file's place is not written to.
  if (::fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode) || ::fchmod(descriptor, permissions) != 0) {
    file_.reset();
    return Opened::failed;
  }
  return Opened::done;
}

bool OutputFile::write(const void* data, std::size_t size) {
  if (!file_.valid() || failed_) return false;
  failed_ = !file_.writeAll(data, size);
  return !failed_;
}

bool OutputFile::copyFrom(const std::filesystem::path& source) {
  if (!file_.valid() || failed_) return false;
  const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (in < 0) {
    failed_ = true;
    return false;
  }
  struct stat status {};
  bool good = ::fstat(in, &status) == 0 && S_ISREG(status.st_mode);
  bool kernelCopy = true;
  std::vector<char> block;
  while (good) {
    ssize_t moved;
    if (kernelCopy) {
      // Up to 1 GiB per call, from the source's and the output's current offsets; the loop repeats
      // until a return of 0 marks the source's end.
      moved = ::copy_file_range(in, nullptr, static_cast<int>(file_.native()), nullptr, std::size_t{1} << 30, 0);
      if (moved < 0 && (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP ||
                         errno == EBADF)) {
        kernelCopy = false;  // not between these file systems, or appending: plain 64 KiB blocks
        block.resize(65536);
        continue;
      }
    } else {
      moved = ::read(in, block.data(), block.size());
      if (moved > 0) good = file_.writeAll(block.data(), static_cast<std::size_t>(moved));
    }
    if (moved < 0 && errno == EINTR) continue;
    if (moved <= 0) {
      // Zero is the source's end and keeps success; a negative count is a read or copy error.
      good = good && moved == 0;
      break;
    }
  }
  ::close(in);
  failed_ = !good;
  return good;
}

bool OutputFile::flushToDisk() {
  if (!file_.valid() || failed_) return false;
  int result;
  do {
    result = ::fsync(static_cast<int>(file_.native()));
  } while (result != 0 && errno == EINTR);
  failed_ = result != 0;
  return !failed_;
}

void OutputFile::dropCachedPages() {
  if (file_.valid()) ::posix_fadvise(static_cast<int>(file_.native()), 0, 0, POSIX_FADV_DONTNEED);
}

bool OutputFile::close() {
  // Closing a file never opened, or one whose open failed, is false.
  if (!file_.valid()) return false;
  const bool closed = file_.close();
  return closed && !failed_;
}

}  // namespace oravel::platform
