#include "launcher/telemetry/beside_lock.h"

#include <cerrno>
#include <chrono>
#include <thread>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace qrn::telemetry {
namespace {

[[noreturn]] void unavailable(int descriptor) {
  if (descriptor >= 0) ::close(descriptor);
  throw std::runtime_error("Verrou de session indisponible.");
}

}  // namespace

BesideLock::BesideLock(const std::filesystem::path& guarded, const std::atomic<bool>* stop) {
  std::filesystem::path file = guarded;
  file += ".lock";
  // O_NONBLOCK only for the open: a FIFO planted in place of the lock file cannot hold it.
  const int descriptor = ::open(file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0644);
  if (descriptor < 0) unavailable(descriptor);
  struct stat info {};
  if (::fstat(descriptor, &info) != 0 || !S_ISREG(info.st_mode)) unavailable(descriptor);
  // An open-file-description lock belongs to this opening, not to the process, so two threads of
  // one process exclude each other as two processes do.
  struct flock range {};
  range.l_type = F_WRLCK;
  range.l_whence = SEEK_SET;
  range.l_start = 0;
  range.l_len = 1;
  if (stop == nullptr) {
    int result;
    do {
      result = ::fcntl(descriptor, F_OFD_SETLKW, &range);
    } while (result != 0 && errno == EINTR);
    if (result != 0) unavailable(descriptor);
  } else {
    // A stoppable wait tries again every few milliseconds instead of sleeping in the kernel.
    while (::fcntl(descriptor, F_OFD_SETLK, &range) != 0) {
      if (errno != EAGAIN && errno != EACCES && errno != EINTR) unavailable(descriptor);
      if (stop->load()) {
        ::close(descriptor);
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  descriptor_ = descriptor;
}

BesideLock::~BesideLock() {
  // Closing the only descriptor of the opening releases its lock.
  if (descriptor_ >= 0) ::close(descriptor_);
}

}  // namespace qrn::telemetry
