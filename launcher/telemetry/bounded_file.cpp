/*
 * Reads small files from folders that other processes write, refusing links, non-regular files and
 * anything past a byte limit. readBoundedFile turns each InputFile opening outcome into a
 * BoundedRead result, checks the size before reading, and leaves bytes empty for every result but
 * read.
 */
#include "launcher/telemetry/bounded_file.h"

#include "platform/input_file.h"
#include "platform/entry_status.h"

namespace qrn::telemetry {

BoundedRead readBoundedFile(const std::filesystem::path& file, std::size_t limit) {
  using Result = BoundedRead::Result;
  using Opened = oravel::platform::InputFile::Opened;
  BoundedRead read;
  oravel::platform::InputFile input;
  switch (input.open(file)) {
    case Opened::done:
      break;
    case Opened::missing:
      read.result = Result::missing;
      return read;
    case Opened::link:
      read.result = Result::link;
      return read;
    case Opened::special:
      read.result = Result::notRegular;
      return read;
    case Opened::failed:
      read.result = Result::failed;
      return read;
  }
  if (input.size() > limit) {
    read.result = Result::tooLarge;
    return read;
  }
  // The file may grow while it is read: one byte past the limit is enough to know.
  if (!input.readUpTo(limit + 1, read.bytes)) {
    read.result = Result::failed;
  } else {
    // Example: with limit 1024, a file of 1000 bytes that grows to 1100 during the read returns
    // 1025 bytes, so the result is tooLarge and the bytes are dropped.
    read.result = read.bytes.size() > limit ? Result::tooLarge : Result::read;
  }
  if (read.result != Result::read) read.bytes.clear();
  return read;
}

bool isLink(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::is_symlink(oravel::platform::entryStatus(path, error));
}

bool isDirectory(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::is_directory(oravel::platform::entryStatus(path, error));
}

}  // namespace qrn::telemetry
