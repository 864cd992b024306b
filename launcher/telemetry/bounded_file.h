#pragma once
// Reading a small file of the telemetry folders, which other processes and the game write: never
// through a link, never anything but a regular file (a FIFO cannot make the reader wait), never
// more than a limit.
#include <cstddef>
#include <filesystem>
#include <string>

namespace qrn::telemetry {

struct BoundedRead {
  enum class Result { read, missing, link, notRegular, tooLarge, failed };
  Result result = Result::failed;
  std::string bytes;  // the whole content when read
};

BoundedRead readBoundedFile(const std::filesystem::path& file, std::size_t limit);

// Whether something exists at the path as a symbolic link (errors count as no link).
bool isLink(const std::filesystem::path& path);
// Whether the path names a folder itself, not a link to one (errors count as no).
bool isDirectory(const std::filesystem::path& path);

}  // namespace qrn::telemetry
