#pragma once
// The blocking lock beside a file: byte 0 of the guarded path's name plus ".lock". It excludes
// other threads of this process as well as other processes (the window, the game monitor and
// background flushes share the telemetry folders), and a process that ends releases it.
#include <atomic>
#include <filesystem>

namespace qrn::telemetry {

class BesideLock {
 public:
  // Waits until the lock is granted, or until `stop` is raised (then held() is false). Throws
  // std::runtime_error when the lock file cannot be opened (a link or anything but a regular file
  // in its place) or locked.
  explicit BesideLock(const std::filesystem::path& guarded, const std::atomic<bool>* stop = nullptr);
  ~BesideLock();
  BesideLock(const BesideLock&) = delete;
  BesideLock& operator=(const BesideLock&) = delete;

  bool held() const { return descriptor_ >= 0; }

 private:
  int descriptor_ = -1;
};

}  // namespace qrn::telemetry
