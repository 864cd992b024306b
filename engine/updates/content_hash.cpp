#include "engine/updates/content_hash.h"

#include <algorithm>
#include <array>
#include <fstream>
#include <limits>
#include <vector>

#include "engine/updates/file_primitives.h"
#include "platform/sha256.h"

namespace qrn::updates {

ContentHash::ContentHash() {
  try {
    hash_ = std::make_unique<oravel::platform::Sha256>();
  } catch (const std::exception&) {
    fail("SHA-256 indisponible.");
  }
}

ContentHash::~ContentHash() = default;
ContentHash::ContentHash(ContentHash&&) noexcept = default;
ContentHash& ContentHash::operator=(ContentHash&&) noexcept = default;

void ContentHash::add(const void* data, std::size_t size) {
  if (size > 0 && !hash_->update(data, size)) fail("Calcul SHA-256 impossible.");
}

void ContentHash::addFile(const std::filesystem::path& path, std::uint64_t bytes) {
  std::ifstream stream(path, std::ios::binary);
  if (!stream) fail("Lecture impossible : " + shown(path));
  const bool whole = bytes == std::numeric_limits<std::uint64_t>::max();
  std::vector<char> block(65536);
  while (bytes > 0 && stream) {
    const auto wanted = static_cast<std::streamsize>(std::min<std::uint64_t>(bytes, block.size()));
    stream.read(block.data(), wanted);
    const auto count = static_cast<std::size_t>(stream.gcount());
    add(block.data(), count);
    bytes -= count;
  }
  if (whole ? !stream.eof() : bytes > 0) fail("Lecture incomplète : " + shown(path));
}

std::string ContentHash::hex() {
  std::array<std::uint8_t, 32> digest{};
  if (!hash_->finish(digest)) fail("SHA-256 impossible.");
  return oravel::platform::hex(digest.data(), digest.size());
}

}  // namespace qrn::updates
