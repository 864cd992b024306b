/*
 * Reports who owns an entry and who else may change it, using lstat mode bits, and creates folders
 * or tightens folders and files so only the current user can use them. The checks use lstat, so a
 * link at the path counts as not found. The make-private calls open the entry with O_NOFOLLOW and
 * then work only through that descriptor, so the entry that is checked is the same one that is
 * changed.
 */
#include "platform/ownership.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/file_handle.h"

namespace oravel::platform {

Protection protectionOf(const std::filesystem::path& path) {
  Protection protection;
  struct stat status {};
  // A failed lstat and a link both return the default Protection, so found stays false.
  if (::lstat(path.c_str(), &status) != 0 || S_ISLNK(status.st_mode)) return protection;
  protection.found = true;
  protection.folder = S_ISDIR(status.st_mode);
  // The owner is compared with the effective user id, and uid 0 counts as the system.
  protection.owner = status.st_uid == ::geteuid() ? Owner::currentUser
                     : status.st_uid == 0         ? Owner::system
                                                  : Owner::other;
  protection.othersMayWrite = (status.st_mode & (S_IWGRP | S_IWOTH)) != 0;
  // Example: mode 01777 is writable by others but sticky, which gives false; mode 0777 gives true.
  protection.othersMayReplaceEntries =
      protection.folder && protection.othersMayWrite && (status.st_mode & S_ISVTX) == 0;
  return protection;
}

bool ownedByCurrentUserAndPrivate(const std::filesystem::path& path) {
  struct stat status {};
  // 077 covers every group and other bit, so 0700 passes and 0740 fails even though the group may
  // only read.
  return ::lstat(path.c_str(), &status) == 0 && !S_ISLNK(status.st_mode) && status.st_uid == ::geteuid() &&
         (status.st_mode & 077) == 0;
}

MadePrivate makePrivateFolder(const std::filesystem::path& folder) {
  // EEXIST is accepted so that an existing folder is then checked and tightened.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return MadePrivate::failed;
  const FileHandle opened(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  // ELOOP means a link sits at the path and ENOTDIR means a non-folder; both are reported as link.
  if (!opened.valid()) return errno == ELOOP || errno == ENOTDIR ? MadePrivate::link : MadePrivate::failed;
  const int fd = static_cast<int>(opened.native());
  struct stat info {};
  // fchmod runs only when group or other bits are set; a folder owned by someone else fails and is
  // left unchanged.
  const bool ok = ::fstat(fd, &info) == 0 && info.st_uid == ::geteuid() &&
                  ((info.st_mode & 077) == 0 || ::fchmod(fd, 0700) == 0);
  return ok ? MadePrivate::done : MadePrivate::failed;
}

MadePrivate makePrivateFile(const std::filesystem::path& file) {
  // O_NONBLOCK keeps open from blocking on a FIFO in the file's place; the S_ISREG test then
  // rejects it.
  const FileHandle opened(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!opened.valid()) return errno == ELOOP ? MadePrivate::link : MadePrivate::failed;
  const int fd = static_cast<int>(opened.native());
  struct stat info {};
  // The 07777 mask includes the setuid, setgid and sticky bits, so 04600 is rewritten to 0600.
  const bool ok = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
                  ((info.st_mode & 07777) == 0600 || ::fchmod(fd, 0600) == 0);
  return ok ? MadePrivate::done : MadePrivate::failed;
}

bool createPrivateFolder(const std::filesystem::path& folder, std::error_code& error) {
  error.clear();
  if (::mkdir(folder.c_str(), 0700) == 0) return true;
  if (errno != EEXIST) error = std::error_code(errno, std::generic_category());
  return false;
}

}  // namespace oravel::platform
