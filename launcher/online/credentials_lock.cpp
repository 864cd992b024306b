#include "launcher/online/credentials_lock.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "launcher/online/failure.h"
#include "launcher/online/identity_folder.h"

namespace qrn::online {

CredentialsLock::CredentialsLock(const std::filesystem::path& guarded) {
  prepareIdentityFolder(guarded);
  std::filesystem::path lockFile = guarded;
  lockFile += ".lock";
  // O_NONBLOCK only for the open: a FIFO planted in the lock file's place cannot make it wait.
  const int fd = ::open(lockFile.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
  if (fd < 0) fail(identityUnavailable);
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    fail(identityUnavailable);
  }
  // An open-file-description lock: it excludes other threads of this process as well as other
  // processes, and a process that dies releases it.
  struct flock range {};
  range.l_type = F_WRLCK;
  range.l_whence = SEEK_SET;
  range.l_start = 0;
  range.l_len = 1;
  int result;
  do {
    result = ::fcntl(fd, F_OFD_SETLKW, &range);
  } while (result != 0 && errno == EINTR);
  if (result != 0) {
    ::close(fd);
    fail(sessionLockUnavailable);
  }
  fd_ = fd;
}

CredentialsLock::~CredentialsLock() {
  struct flock range {};
  range.l_type = F_UNLCK;
  range.l_whence = SEEK_SET;
  range.l_start = 0;
  range.l_len = 1;
  ::fcntl(fd_, F_OFD_SETLK, &range);
  ::close(fd_);
}

}  // namespace qrn::online
