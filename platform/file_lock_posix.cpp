#include "platform/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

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
  file_.reset(fd);
  return LockResult::locked;
}

void ExclusiveFileLock::unlock() { file_.reset(); }

BesideLock::BesideLock(const std::filesystem::path& guarded, LockFileReaders readers, const std::atomic<bool>* stop) {
  const mode_t mode = readers == LockFileReaders::currentUser ? 0600 : 0644;
  std::filesystem::path file = guarded;
  file += ".lock";
  // O_NONBLOCK only for the open: a FIFO planted in place of the lock file cannot make it wait.
  const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, mode);
  struct stat info {};
  if (fd < 0 || ::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    if (fd >= 0) ::close(fd);
    outcome_ = Outcome::unusable;
    return;
  }
  struct flock range {};
  range.l_type = F_WRLCK;
  range.l_whence = SEEK_SET;
  range.l_start = 0;
  range.l_len = 1;
  for (;;) {
    if (::fcntl(fd, stop == nullptr ? F_OFD_SETLKW : F_OFD_SETLK, &range) == 0) {
      file_.reset(fd);
      outcome_ = Outcome::held;
      return;
    }
    const bool busy = stop != nullptr && (errno == EAGAIN || errno == EACCES);
    if (!busy && errno != EINTR) break;
    if (stop != nullptr && stop->load()) {
      ::close(fd);
      outcome_ = Outcome::stopped;
      return;
    }
    // A stoppable wait tries again every few milliseconds instead of sleeping in the kernel.
    if (busy) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ::close(fd);
  outcome_ = Outcome::failed;
}

// Closing the only descriptor of the opening (file_) releases its lock.
BesideLock::~BesideLock() = default;

}  // namespace oravel::platform
