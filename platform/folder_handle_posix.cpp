/*
 * Implements FolderHandle with POSIX descriptors: the folder is one open descriptor, and each
 * child operation passes it to an *at call. Each method taking `error` clears it first, so a code
 * left by an earlier call never survives a success; failures fill it from errno through lastError.
 */
#include "platform/folder_handle.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace oravel::platform {
namespace {

// The FileHandle's native value is the descriptor it holds.
int descriptorOf(const FileHandle& handle) { return static_cast<int>(handle.native()); }

}  // namespace

FolderHandle FolderHandle::open(const std::filesystem::path& path, std::error_code& error, bool followLink) {
  error.clear();
  const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (followLink ? 0 : O_NOFOLLOW);
  const int fd = ::open(path.c_str(), flags);
  if (fd < 0) {
    error = lastError();
    return {};
  }
  return FolderHandle(FileHandle(fd));
}

EntryKind FolderHandle::kindOf(const std::filesystem::path& name, std::error_code& error) const {
  error.clear();
  struct stat status {};
  if (::fstatat(descriptorOf(handle_), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
    // A missing entry is an answer, not a failure, so ENOENT leaves `error` clear. Any other
    // failure also returns missing, but with `error` set.
    if (errno == ENOENT) return EntryKind::missing;
    error = lastError();
    return EntryKind::missing;
  }
  if (S_ISREG(status.st_mode)) return EntryKind::file;
  if (S_ISDIR(status.st_mode)) return EntryKind::folder;
  if (S_ISLNK(status.st_mode)) return EntryKind::link;
  return EntryKind::other;
}

FolderHandle FolderHandle::openChild(const std::filesystem::path& name, std::error_code& error) const {
  error.clear();
  const int fd = ::openat(descriptorOf(handle_), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    error = lastError();
    return {};
  }
  return FolderHandle(FileHandle(fd));
}

std::vector<std::filesystem::path> FolderHandle::list(std::error_code& error) const {
  error.clear();
  std::vector<std::filesystem::path> names;
  // The listing reads through a descriptor of its own so that this one keeps its position.
  const int fd = ::openat(descriptorOf(handle_), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    error = lastError();
    return names;
  }
  // After success fdopendir owns fd and only closedir closes it; on failure the descriptor is
  // still this code's and is closed by hand.
  DIR* listing = ::fdopendir(fd);
  if (listing == nullptr) {
    error = lastError();
    ::close(fd);
    return names;
  }
  // readdir returns null both at the end and on error, so errno is cleared first to tell the two
  // apart after the loop.
  errno = 0;
  while (const dirent* entry = ::readdir(listing)) {
    const std::string_view entryName = entry->d_name;
    if (entryName != "." && entryName != "..") names.emplace_back(entryName);
  }
  if (errno != 0) error = lastError();
  ::closedir(listing);
  return names;
}

bool FolderHandle::removeChild(const std::filesystem::path& name, bool folder, std::error_code& error) const {
  error.clear();
  if (::unlinkat(descriptorOf(handle_), name.c_str(), folder ? AT_REMOVEDIR : 0) == 0) return true;
  error = lastError();
  return false;
}

FileHandle FolderHandle::createFile(const std::filesystem::path& name, std::error_code& error, bool executable) const {
  error.clear();
  // The mode is applied again with fchmod after the open. With a umask of 077 the open alone would
  // turn 0644 into 0600.
  const mode_t mode = executable ? 0755 : 0644;
  FileHandle file(::openat(descriptorOf(handle_), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                           mode));
  // The mode again: the umask narrowed it at creation.
  if (!file.valid() || ::fchmod(static_cast<int>(file.native()), mode) != 0) {
    error = lastError();
    return {};
  }
  return file;
}

bool FolderHandle::flushToDisk() const {
  int result;
  do {
    result = ::fsync(descriptorOf(handle_));
  } while (result != 0 && errno == EINTR);
  // Some file systems cannot flush a folder; that is not a failure of the write itself.
  return result == 0 || errno == EINVAL || errno == EROFS;
}

bool FolderHandle::tryLock(LockKind kind, std::error_code& error) const {
  error.clear();
  const int operation = (kind == LockKind::shared ? LOCK_SH : LOCK_EX) | LOCK_NB;
  int result;
  do {
    result = ::flock(descriptorOf(handle_), operation);
  } while (result != 0 && errno == EINTR);
  if (result == 0) return true;
  // EWOULDBLOCK means another opening holds a conflicting lock: false with `error` left clear.
  if (errno != EWOULDBLOCK) error = lastError();
  return false;
}

bool FolderHandle::stillAt(const std::filesystem::path& path) const {
  struct stat opened {};
  struct stat named {};
  // lstat, not stat, so a link now standing at `path` is compared as the link itself and never
  // matches. Device and inode together identify the folder.
  return ::fstat(descriptorOf(handle_), &opened) == 0 && ::lstat(path.c_str(), &named) == 0 &&
         opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
}

}  // namespace oravel::platform
