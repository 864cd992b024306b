#include "platform/input_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

namespace oravel::platform {

InputFile::~InputFile() { close(); }

InputFile::InputFile(InputFile&& other) noexcept
    : descriptor_(std::exchange(other.descriptor_, -1)), size_(other.size_), owner_(other.owner_) {}

InputFile& InputFile::operator=(InputFile&& other) noexcept {
  if (this != &other) {
    close();
    descriptor_ = std::exchange(other.descriptor_, -1);
    size_ = other.size_;
    owner_ = other.owner_;
  }
  return *this;
}

InputFile::Opened InputFile::open(const std::filesystem::path& path) {
  close();
  // O_NONBLOCK: opening a named pipe for reading would otherwise wait for a writer.
  const int descriptor = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (descriptor < 0) {
    if (errno == ELOOP) return Opened::link;
    if (errno == ENOENT) return Opened::missing;
    return Opened::failed;
  }
  struct stat status {};
  if (::fstat(descriptor, &status) != 0) {
    ::close(descriptor);
    return Opened::failed;
  }
  if (!S_ISREG(status.st_mode)) {
    ::close(descriptor);
    return Opened::special;
  }
  // Reads of a regular file never wait; blocking mode back for plain read(2) semantics.
  const int flags = ::fcntl(descriptor, F_GETFL);
  if (flags >= 0) ::fcntl(descriptor, F_SETFL, flags & ~O_NONBLOCK);
  descriptor_ = descriptor;
  size_ = static_cast<std::uint64_t>(status.st_size);
  owner_ = status.st_uid;
  return Opened::done;
}

bool InputFile::readUpTo(std::size_t limit, std::string& content) {
  content.clear();
  if (descriptor_ < 0) return false;
  constexpr std::size_t block = 65536;
  while (content.size() < limit) {
    const std::size_t offset = content.size();
    const std::size_t want = std::min(block, limit - offset);
    content.resize(offset + want);
    const ssize_t got = ::read(descriptor_, content.data() + offset, want);
    if (got < 0 && errno == EINTR) {
      content.resize(offset);
      continue;
    }
    content.resize(offset + (got > 0 ? static_cast<std::size_t>(got) : 0));
    if (got < 0) return false;
    if (got == 0) break;
  }
  return true;
}

void InputFile::close() {
  if (descriptor_ >= 0) ::close(descriptor_);
  descriptor_ = -1;
  size_ = 0;
  owner_ = 0;
}

}  // namespace oravel::platform
