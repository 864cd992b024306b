#pragma once
// Locks between processes, held by an open file: a process that ends, however it ends, releases
// them. Nothing is written into the file.
#include <filesystem>

namespace oravel::platform {

enum class LockResult {
  locked,
  heldByAnother,  // another open file holds the lock (the "sharing violation")
  failed,         // the file cannot be opened or created
};

// An exclusive lock on a whole file, taken without waiting. The file is created when missing;
// its content is never read or written. A symbolic link in place of the file is never opened.
class ExclusiveFileLock {
 public:
  ExclusiveFileLock() = default;
  ~ExclusiveFileLock();
  ExclusiveFileLock(const ExclusiveFileLock&) = delete;
  ExclusiveFileLock& operator=(const ExclusiveFileLock&) = delete;

  LockResult tryLock(const std::filesystem::path& file);
  void unlock();
  bool held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

}  // namespace oravel::platform
