/*
 * Copies a regular file by first asking the file system for a block-sharing clone through FICLONE,
 * and otherwise streaming it in 1 MiB blocks, hashing the bytes in the same pass. Both paths are
 * opened with O_NOFOLLOW, so a link at either one gives Result::link, and with O_NONBLOCK so
 * opening a pipe does not wait before fstat rejects it. copy.result starts as failed and becomes
 * done only after fsync, close and the digest have all succeeded.
 */
#include "platform/shared_copy.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <vector>

#include "platform/owned_descriptor_posix.h"
#include "platform/sha256.h"

namespace oravel::platform {
namespace {

constexpr std::size_t copyBlock = std::size_t{1} << 20;

// Reads `from` to its end from its current position, hashing every byte and writing it to `to`
// unless `to` is negative. The size read goes to `size`.
bool hashThrough(int from, int to, Sha256& hash, std::uint64_t& size) {
  std::vector<char> block(copyBlock);
  for (;;) {
    const ssize_t got = ::read(from, block.data(), block.size());
    // A read cut short by a signal is retried, not treated as a failure.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) return true;
    if (!hash.update(block.data(), static_cast<std::size_t>(got))) return false;
    if (to >= 0 && !writeAll(to, block.data(), static_cast<std::size_t>(got))) return false;
    size += static_cast<std::uint64_t>(got);
  }
}

}  // namespace

SharedCopy copySharingBlocks(const std::filesystem::path& source, const std::filesystem::path& destination,
                             bool executable) {
  SharedCopy copy;
  OwnedDescriptor in(::open(source.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (in.get() < 0) {
    // ELOOP is what O_NOFOLLOW gives when the last path component is a symbolic link.
    copy.result = errno == ELOOP ? SharedCopy::Result::link : SharedCopy::Result::failed;
    return copy;
  }
  struct stat status {};
  if (::fstat(in.get(), &status) != 0) return copy;
  if (!S_ISREG(status.st_mode)) {
    copy.result = SharedCopy::Result::special;
    return copy;
  }
  const mode_t permissions = executable ? 0755 : 0644;
  OwnedDescriptor out(
      ::open(destination.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, permissions));
  if (out.get() < 0) {
    copy.result = errno == ELOOP ? SharedCopy::Result::link : SharedCopy::Result::failed;
    return copy;
  }
  struct stat written {};
  // An existing destination may be a pipe or device. O_CREAT's mode only applies to a new file and
  // is reduced by the umask, so fchmod sets the permissions in every case.
  if (::fstat(out.get(), &written) != 0 || !S_ISREG(written.st_mode) || ::fchmod(out.get(), permissions) != 0) return copy;

  Sha256 hash;
  bool good;
  if (::ioctl(out.get(), FICLONE, in.get()) == 0) {
    copy.cloned = true;  // the clone's bytes are hashed as the copy holds them
    // The clone's bytes are read back from offset 0 and hashed without writing anything.
    good = ::lseek(out.get(), 0, SEEK_SET) == 0 && hashThrough(out.get(), -1, hash, copy.size);
  } else {
    good = hashThrough(in.get(), out.get(), hash, copy.size);
  }
  int flushed;
  do {
    flushed = ::fsync(out.get());
  } while (flushed != 0 && errno == EINTR);
  if (!good || flushed != 0) return copy;
  ::posix_fadvise(out.get(), 0, 0, POSIX_FADV_DONTNEED);
  // release() hands the descriptor over so it is closed only once, and close's own error is
  // checked.
  if (::close(out.release()) != 0) return copy;
  std::array<std::uint8_t, 32> digest{};
  if (!hash.finish(digest)) return copy;
  copy.sha256 = hex(digest.data(), digest.size());
  copy.result = SharedCopy::Result::done;
  return copy;
}

}  // namespace oravel::platform
