#pragma once
// Copying a file, sharing its blocks with the source where the file system can (a clone on btrfs
// or XFS costs no space), else byte for byte, and knowing the SHA-256 of what the copy holds.
#include <cstdint>
#include <filesystem>
#include <string>

namespace oravel::platform {

struct SharedCopy {
  enum class Result {
    done,
    link,     // a symbolic link in the source's or the copy's place
    special,  // the source is a folder, pipe, device or socket
    failed,   // any other reason (unreadable, disk full, ...)
  };
  Result result = Result::failed;
  bool cloned = false;       // the copy shares the source's blocks
  std::uint64_t size = 0;    // bytes in the copy
  std::string sha256;        // 64 lower-case hexadecimal digits of the copy's bytes, when done
};

// Copies the regular file `source` into `destination` (created with mode 0755 when `executable`,
// else 0644, or emptied). Neither is opened through a link, and nothing waits on a pipe. The
// copy's bytes are read once to hash them: while they are copied, or from the clone. The copy is
// on disk when this returns, and its pages then leave the page cache.
SharedCopy copySharingBlocks(const std::filesystem::path& source, const std::filesystem::path& destination,
                             bool executable);

}  // namespace oravel::platform
