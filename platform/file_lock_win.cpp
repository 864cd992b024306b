#include "platform/file_lock.h"

#include <chrono>
#include <thread>

#include "platform/entry_open_win.h"

namespace oravel::platform {
namespace {

// The lock file, opened (created when missing) without following a reparse point, regular only.
windows::OwnedHandle openLockFile(const std::filesystem::path& file) {
  std::error_code error;
  windows::OwnedHandle handle =
      windows::openEntry(file, GENERIC_READ | GENERIC_WRITE, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, error);
  if (!handle.valid() || windows::kindOfHandle(handle.get()) != EntryKind::file) return {};
  return handle;
}

// Byte 0 of the file, exclusively; `wait` false returns at once when another handle holds it.
bool lockFirstByte(HANDLE file, bool wait, DWORD& error) {
  OVERLAPPED at{};
  const DWORD flags = LOCKFILE_EXCLUSIVE_LOCK | (wait ? 0 : LOCKFILE_FAIL_IMMEDIATELY);
  if (::LockFileEx(file, flags, 0, 1, 0, &at)) return true;
  error = ::GetLastError();
  return false;
}

}  // namespace

ExclusiveFileLock::~ExclusiveFileLock() { unlock(); }

// Locks belong to the handle: another opening, in this process or another, conflicts, and the
// system releases them when the handle is closed or the process ends.
LockResult ExclusiveFileLock::tryLock(const std::filesystem::path& file) {
  unlock();
  windows::OwnedHandle handle = openLockFile(file);
  if (!handle.valid()) return LockResult::failed;
  DWORD error = 0;
  if (!lockFirstByte(handle.get(), false, error)) {
    return error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING ? LockResult::heldByAnother : LockResult::failed;
  }
  file_ = windows::fileHandle(std::move(handle));
  return LockResult::locked;
}

void ExclusiveFileLock::unlock() { file_.reset(); }

// The lock file takes its folder's access (the state folder is the user's alone, as are its lock
// files); `readers` needs no change of it here.
BesideLock::BesideLock(const std::filesystem::path& guarded, LockFileReaders, const std::atomic<bool>* stop) {
  std::filesystem::path file = guarded;
  file += ".lock";
  windows::OwnedHandle handle = openLockFile(file);
  if (!handle.valid()) {
    outcome_ = Outcome::unusable;
    return;
  }
  for (;;) {
    DWORD error = 0;
    if (lockFirstByte(handle.get(), stop == nullptr, error)) {
      file_ = windows::fileHandle(std::move(handle));
      outcome_ = Outcome::held;
      return;
    }
    if (stop == nullptr || (error != ERROR_LOCK_VIOLATION && error != ERROR_IO_PENDING)) break;
    if (stop->load()) {
      outcome_ = Outcome::stopped;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  outcome_ = Outcome::failed;
}

BesideLock::~BesideLock() = default;

}  // namespace oravel::platform
