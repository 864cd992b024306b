#include "launcher/telemetry/bounded_file.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qrn::telemetry {

BoundedRead readBoundedFile(const std::filesystem::path& file, std::size_t limit) {
  using Result = BoundedRead::Result;
  BoundedRead read;
  const int descriptor = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (descriptor < 0) {
    read.result = errno == ENOENT ? Result::missing : errno == ELOOP ? Result::link : Result::failed;
    return read;
  }
  struct stat info {};
  if (::fstat(descriptor, &info) != 0) {
    read.result = Result::failed;
  } else if (!S_ISREG(info.st_mode)) {
    read.result = Result::notRegular;
  } else if (static_cast<std::uint64_t>(info.st_size) > limit) {
    read.result = Result::tooLarge;
  } else {
    // The file may grow while it is read: one byte past the limit is enough to know.
    read.bytes.resize(limit + 1);
    std::size_t size = 0;
    read.result = Result::read;
    while (size < read.bytes.size()) {
      const ssize_t got = ::read(descriptor, read.bytes.data() + size, read.bytes.size() - size);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) {
        read.result = Result::failed;
        break;
      }
      if (got == 0) break;
      size += static_cast<std::size_t>(got);
    }
    if (read.result == Result::read && size > limit) read.result = Result::tooLarge;
    read.bytes.resize(read.result == Result::read ? size : 0);
  }
  ::close(descriptor);
  return read;
}

bool isLink(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::is_symlink(std::filesystem::symlink_status(path, error));
}

}  // namespace qrn::telemetry
