#include "platform/atomic_replace.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace oravel::platform {

bool flushToDisk(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  int result;
  do {
    result = ::fsync(fd);
  } while (result != 0 && errno == EINTR);
  // Some file systems cannot flush a folder; that is not a failure of the write itself.
  const bool flushed = result == 0 || errno == EINVAL || errno == EROFS;
  ::close(fd);
  return flushed;
}

MoveResult moveWithoutReplacing(const std::filesystem::path& source, const std::filesystem::path& target) {
  if (::renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return MoveResult::done;
  return errno == EEXIST ? MoveResult::targetExists : MoveResult::failed;
}

ReplaceResult replaceFile(const std::filesystem::path& source, const std::filesystem::path& target,
                          Durability durability) {
  const bool flushed = durability == Durability::flushed;
  if (flushed && !flushToDisk(source)) return ReplaceResult::failed;
  if (::rename(source.c_str(), target.c_str()) != 0) {
    // The errors that mean "someone holds the target right now" are worth a retry.
    if (errno == EBUSY || errno == ETXTBSY || errno == EACCES || errno == EINTR) return ReplaceResult::busy;
    return ReplaceResult::failed;
  }
  if (!flushed) return ReplaceResult::done;
  // The rename is done; flushing the folder makes it survive a power loss.
  std::filesystem::path folder = target.parent_path();
  if (folder.empty()) folder = ".";
  flushToDisk(folder);
  return ReplaceResult::done;
}

}  // namespace oravel::platform
