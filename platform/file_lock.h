#pragma once
// Locks between processes, held by an open file: a process that ends, however it ends, releases
// them. Nothing is written into the file.
#include <atomic>
#include <filesystem>

#include "platform/file_handle.h"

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
  bool held() const { return file_.valid(); }

 private:
  FileHandle file_;
};

// Who may read a lock file the lock creates (it never holds anything but the lock itself).
enum class LockFileReaders {
  everyone,     // mode 0644 here
  currentUser,  // mode 0600 here; the current user alone on Windows
};

// The one lock beside a file: byte 0 of the guarded path's name plus ".lock", created for
// `readers` when missing and left on disk, empty. It is an open-file-description lock, so two openings in
// one process exclude each other as two processes do, and a process that ends releases it.
class BesideLock {
 public:
  enum class Outcome {
    held,
    stopped,   // `stop` was raised while waiting
    unusable,  // the lock file cannot be opened: a link, a pipe or anything but a regular file
    failed,    // the lock cannot be taken
  };

  // Waits until the lock is granted or, when `stop` is given, until it is raised (checked every
  // 20 ms; without `stop` the wait sleeps in the kernel).
  BesideLock(const std::filesystem::path& guarded, LockFileReaders readers, const std::atomic<bool>* stop = nullptr);
  ~BesideLock();
  BesideLock(const BesideLock&) = delete;
  BesideLock& operator=(const BesideLock&) = delete;

  Outcome outcome() const { return outcome_; }
  bool held() const { return outcome_ == Outcome::held; }

 private:
  FileHandle file_;
  Outcome outcome_ = Outcome::failed;
};

}  // namespace oravel::platform
