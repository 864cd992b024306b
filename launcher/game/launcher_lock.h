#pragma once
// The single-instance lock of a state tree: one launcher (or bootstrap) works on it at a time.
#include <filesystem>

#include "platform/file_lock.h"

namespace qrn::launcher {

class LauncherLock {
 public:
  // Takes the lock on stateRoot / "launcher.lock" or throws std::runtime_error with the message
  // (AnotherLauncherOpen when another launcher or bootstrap holds it).
  // Creates no folder: a missing state root cannot be locked.
  explicit LauncherLock(const std::filesystem::path& stateRoot);
  LauncherLock(const LauncherLock&) = delete;
  LauncherLock& operator=(const LauncherLock&) = delete;

 private:
  oravel::platform::ExclusiveFileLock file_;
};

}  // namespace qrn::launcher
