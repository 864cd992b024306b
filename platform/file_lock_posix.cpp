#include "platform/file_lock.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace oravel::platform {

ExclusiveFileLock::~ExclusiveFileLock() { unlock(); }

LockResult ExclusiveFileLock::tryLock(const std::filesystem::path& file) {
  unlock();
  // O_NOFOLLOW: a symbolic link in place of the file fails instead of being followed.
  // O_NONBLOCK: a FIFO planted in its place cannot make the open wait.
  const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0644);
  if (fd < 0) return LockResult::failed;
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return LockResult::failed;
  }
  // flock belongs to this open file description: any other opening, even in this process,
  // conflicts, and the lock disappears with the last descriptor when the process ends.
  int result;
  do {
    result = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (result != 0 && errno == EINTR);
  if (result != 0) {
    const bool held = errno == EWOULDBLOCK;
    ::close(fd);
    return held ? LockResult::heldByAnother : LockResult::failed;
  }
  fd_ = fd;
  return LockResult::locked;
}

void ExclusiveFileLock::unlock() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

}  // namespace oravel::platform
