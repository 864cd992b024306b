#include "platform/input_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace oravel::platform {

InputFile::~InputFile() { close(); }

InputFile::Opened InputFile::open(const std::filesystem::path& path) {
  close();
  // O_NONBLOCK: opening a named pipe for reading would otherwise wait for a writer.
  const int descriptor = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (descriptor < 0) {
    failure_ = std::error_code(errno, std::generic_category());
    if (errno == ELOOP) return Opened::link;
    if (errno == ENOENT) return Opened::missing;
    return Opened::failed;
  }
  struct stat status {};
  if (::fstat(descriptor, &status) != 0) {
    failure_ = std::error_code(errno, std::generic_category());
    ::close(descriptor);
    return Opened::failed;
  }
  if (!S_ISREG(status.st_mode)) {
    failure_ = std::make_error_code(std::errc::invalid_argument);
    ::close(descriptor);
    return Opened::special;
  }
  // Reads of a regular file never wait; blocking mode back for plain read(2) semantics.
  const int flags = ::fcntl(descriptor, F_GETFL);
  if (flags >= 0) ::fcntl(descriptor, F_SETFL, flags & ~O_NONBLOCK);
  handle_.reset(descriptor);
  size_ = static_cast<std::uint64_t>(status.st_size);
  ownedByCurrentUser_ = status.st_uid == ::geteuid();
  return Opened::done;
}

void InputFile::close() {
  handle_.reset();
  failure_.clear();
  size_ = 0;
  ownedByCurrentUser_ = false;
}

}  // namespace oravel::platform
