#include "engine/updates/release_hold.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "engine/updates/state_tree.h"

namespace qrn::updates {
namespace fs = std::filesystem;
namespace {

class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

fs::path inUseFolder(const fs::path& release) { return release.parent_path().parent_path() / inUseFolderName; }

// The "in-use" folder, created when missing, opened without following a link in its place.
int openInUseFolder(const fs::path& release) {
  const fs::path folder = inUseFolder(release);
  if (::mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) return -1;
  return ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// The release's lock file, opened (created when missing) in `folder` and locked without waiting.
// Retries when the file was replaced between the open and the lock, so that the lock taken is
// always the one on the file that stands under the name.
int lockRelease(int folder, const fs::path& release, int operation, int& failure) {
  failure = 0;
  const std::string name = release.filename().string();
  for (int attempt = 0; attempt < 3; ++attempt) {
    Descriptor file(::openat(folder, name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644));
    if (file.get() < 0) {
      failure = errno;
      return -1;
    }
    struct stat opened {};
    if (::fstat(file.get(), &opened) != 0 || !S_ISREG(opened.st_mode)) {
      failure = EINVAL;
      return -1;
    }
    int result;
    do {
      result = ::flock(file.get(), operation | LOCK_NB);
    } while (result != 0 && errno == EINTR);
    if (result != 0) {
      failure = errno;
      return -1;
    }
    struct stat named {};
    if (::fstatat(folder, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && named.st_dev == opened.st_dev &&
        named.st_ino == opened.st_ino) {
      return file.release();
    }
  }
  failure = EAGAIN;
  return -1;
}

bool isFolder(const fs::path& path) {
  std::error_code ignored;
  return fs::is_directory(fs::symlink_status(path, ignored));
}

}  // namespace

ReleaseHold::ReleaseHold(const fs::path& release) {
  if (!isDigestName(release.filename().string())) return;
  Descriptor folder(openInUseFolder(release));
  if (folder.get() < 0) return;
  int failure = 0;
  Descriptor lock(lockRelease(folder.get(), release, LOCK_SH, failure));
  // Checked under the lock: a release removed just before is not held.
  if (lock.get() >= 0 && isFolder(release)) descriptor_ = lock.release();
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
  const auto status = fs::symlink_status(release, error);
  if (!fs::exists(status)) {
    if (error == std::errc::no_such_file_or_directory) error.clear();
    return !error;
  }
  const std::string name = release.filename().string();
  // Only revision folders can be held; a repair folder set aside by the bootstrap is never started.
  if (!isDigestName(name)) return removeWithoutFollowing(release, error), !error;
  Descriptor folder(openInUseFolder(release));
  if (folder.get() < 0) {
    error = std::error_code(errno, std::generic_category());
    return false;
  }
  int failure = 0;
  Descriptor lock(lockRelease(folder.get(), release, LOCK_EX, failure));
  if (lock.get() < 0) {
    if (failure != EWOULDBLOCK) error = std::error_code(failure, std::generic_category());
    return false;
  }
  removeWithoutFollowing(release, error);
  if (error) return false;
  ::unlinkat(folder.get(), name.c_str(), 0);  // still under the lock: a late starter finds no release
  return true;
}

}  // namespace qrn::updates
