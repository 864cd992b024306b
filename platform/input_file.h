#pragma once
// A file read through a descriptor opened without following a link and without waiting: a named
// pipe, a device or a socket in a file's place is refused at once, and what is read is the
// regular file that was checked.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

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
  InputFile(InputFile&& other) noexcept;
  InputFile& operator=(InputFile&& other) noexcept;
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  Opened open(const std::filesystem::path& path);
  bool isOpen() const { return descriptor_ >= 0; }
  int descriptor() const { return descriptor_; }
  std::uint64_t size() const { return size_; }  // when opened
  unsigned owner() const { return owner_; }       // user id of the file's owner, when opened

  // Reads up to `limit` bytes from the current position into `content` (replacing it). False on a
  // read error; `content` then holds what was read.
  bool readUpTo(std::size_t limit, std::string& content);
  void close();

 private:
  int descriptor_ = -1;
  std::uint64_t size_ = 0;
  unsigned owner_ = 0;
};

}  // namespace oravel::platform
