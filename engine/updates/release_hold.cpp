#include "engine/updates/release_hold.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "engine/updates/state_tree.h"
#include "platform/owned_descriptor_posix.h"

namespace qrn::updates {
namespace fs = std::filesystem;
namespace {

using Descriptor = oravel::platform::OwnedDescriptor;

// The release folder, opened without following a link in its place.
int openFolder(const fs::path& release) {
  return ::open(release.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

bool lock(int folder, int operation) {
  int result;
  do {
    result = ::flock(folder, operation | LOCK_NB);
  } while (result != 0 && errno == EINTR);
  return result == 0;
}

// The open folder is still the one standing under its name (not removed or replaced meanwhile).
bool stillNamed(int folder, const fs::path& release) {
  struct stat opened {};
  struct stat named {};
  return ::fstat(folder, &opened) == 0 && ::lstat(release.c_str(), &named) == 0 && opened.st_dev == named.st_dev &&
         opened.st_ino == named.st_ino;
}

}  // namespace

ReleaseHold::ReleaseHold(const fs::path& release) {
  Descriptor folder(openFolder(release));
  // Checked under the lock: a release removed just before is not held.
  if (folder.get() >= 0 && lock(folder.get(), LOCK_SH) && stillNamed(folder.get(), release)) {
    descriptor_ = folder.release();
  }
}

ReleaseHold::~ReleaseHold() {
  if (descriptor_ >= 0) ::close(descriptor_);
}

ReleaseHold::ReleaseHold(ReleaseHold&& other) noexcept : descriptor_(std::exchange(other.descriptor_, -1)) {}

ReleaseHold& ReleaseHold::operator=(ReleaseHold&& other) noexcept {
  if (this != &other) {
    if (descriptor_ >= 0) ::close(descriptor_);
    descriptor_ = std::exchange(other.descriptor_, -1);
  }
  return *this;
}

bool removeReleaseUnlessHeld(const fs::path& release, std::error_code& error) {
  error.clear();
  Descriptor folder(openFolder(release));
  if (folder.get() < 0) {
    if (errno == ENOENT) return true;
    // A link or a file in place of the folder: removed as what it is, nothing to hold there.
    if (errno == ELOOP || errno == ENOTDIR) return removeWithoutFollowing(release, error), !error;
    error = std::error_code(errno, std::generic_category());
    return false;
  }
  if (!lock(folder.get(), LOCK_EX)) {
    if (errno != EWOULDBLOCK) error = std::error_code(errno, std::generic_category());
    return false;
  }
  if (!stillNamed(folder.get(), release)) return false;  // replaced meanwhile: left for a later call
  removeWithoutFollowing(release, error);  // under the lock: a late starter finds no release
  return !error;
}

}  // namespace qrn::updates
