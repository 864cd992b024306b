/*
 * Reads a whole regular file into a byte vector, giving nothing for any other file type, a failed
 * open, a read error or a failed allocation.
 */
#include "launcher/ui/file_bytes.h"

#include <fstream>
#include <iterator>

namespace oravel {

std::optional<std::vector<unsigned char>> readFileBytes(const std::filesystem::path& path) {
  std::error_code error;
  // The error_code overload keeps a missing path or a permission error from throwing, and this
  // check turns away folders and pipes before they are opened.
  if (!std::filesystem::is_regular_file(path, error)) return std::nullopt;
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::nullopt;
  try {
    std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (file.bad()) return std::nullopt;
    return bytes;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace oravel
