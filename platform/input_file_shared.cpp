/*
 * Reads from the open handle in blocks of at most 64 KiB until a byte limit or the end of the
 * file.
 */
#include "platform/input_file.h"

#include <algorithm>

namespace oravel::platform {

bool InputFile::readUpTo(std::size_t limit, std::string& content) {
  content.clear();
  if (!handle_.valid()) return false;
  constexpr std::size_t block = 65536;
  while (content.size() < limit) {
    const std::size_t offset = content.size();
    const std::size_t want = std::min(block, limit - offset);
    content.resize(offset + want);
    const auto got = handle_.read(content.data() + offset, want);
    // Shrinks to the bytes actually read, so a failed or short read leaves no zero padding behind.
    content.resize(offset + got.value_or(0));
    if (!got) return false;
    if (*got == 0) break;
  }
  return true;
}

}  // namespace oravel::platform
