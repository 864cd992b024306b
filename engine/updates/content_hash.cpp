#include "engine/updates/content_hash.h"

#include <array>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "engine/updates/file_primitives.h"
#include "platform/sha256.h"

namespace qrn::updates {

ContentHash::ContentHash() {
  try {
    hash_ = std::make_unique<oravel::platform::Sha256>();
  } catch (const std::exception&) {
    fail("SHA-256 indisponible.");
  }
}

ContentHash::~ContentHash() = default;
ContentHash::ContentHash(ContentHash&&) noexcept = default;
ContentHash& ContentHash::operator=(ContentHash&&) noexcept = default;

void ContentHash::add(const void* data, std::size_t size) {
  if (size > 0 && !hash_->update(data, size)) fail("Calcul SHA-256 impossible.");
}

void ContentHash::addFile(const std::filesystem::path& path) {
  // Never through a link, and never waiting on a pipe in the file's place.
  const int descriptor = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (descriptor < 0) fail("Lecture impossible : " + shown(path));
  struct stat status {};
  const bool readable = ::fstat(descriptor, &status) == 0 && (S_ISREG(status.st_mode) || S_ISDIR(status.st_mode));
  if (!readable) {
    ::close(descriptor);
    fail("Lecture impossible : " + shown(path));
  }
  const bool complete = [&] {
    try {
      return addDescriptor(descriptor);
    } catch (...) {
      ::close(descriptor);
      throw;
    }
  }();
  ::close(descriptor);
  if (!complete) fail("Lecture incomplète : " + shown(path));  // a folder opens but cannot be read
}

bool ContentHash::addDescriptor(int descriptor) {
  std::vector<char> block(65536);
  for (;;) {
    const ssize_t got = ::read(descriptor, block.data(), block.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) return true;
    add(block.data(), static_cast<std::size_t>(got));
  }
}

std::string ContentHash::hex() {
  std::array<std::uint8_t, 32> digest{};
  if (!hash_->finish(digest)) fail("SHA-256 impossible.");
  return oravel::platform::hex(digest.data(), digest.size());
}

}  // namespace qrn::updates
