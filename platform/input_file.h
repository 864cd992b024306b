#pragma once
// A file read through a handle opened without following a link and without waiting: a named
// pipe, a device or a socket in a file's place is refused at once, and what is read is the
// regular file that was checked.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>

#include "platform/file_handle.h"

namespace oravel::platform {

class InputFile {
 public:
  enum class Opened {
    done,
    missing,  // nothing at that path
    link,     // a symbolic link in the file's place
    special,  // a folder, pipe, device or socket
    failed,   // any other reason (access refused, ...)
  };

  InputFile() = default;
  ~InputFile();
  InputFile(InputFile&& other) noexcept = default;
  InputFile& operator=(InputFile&& other) noexcept = default;
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  Opened open(const std::filesystem::path& path);
  bool isOpen() const { return handle_.valid(); }
  const FileHandle& handle() const { return handle_; }
  // The open file, to hand to a started program (ProcessStart::executableDescriptor).
  FileHandle::Native descriptor() const { return handle_.native(); }
  std::uint64_t size() const { return size_; }  // when opened
  std::error_code failure() const { return failure_; }  // the system's reason, when not opened
  bool ownedByCurrentUser() const { return ownedByCurrentUser_; }  // when opened

  // Reads up to `limit` bytes from the current position into `content` (replacing it). False on a
  // read error; `content` then holds what was read.
  bool readUpTo(std::size_t limit, std::string& content);
  void close();

 private:
  FileHandle handle_;
  std::uint64_t size_ = 0;
  bool ownedByCurrentUser_ = false;
  std::error_code failure_;
};

}  // namespace oravel::platform
