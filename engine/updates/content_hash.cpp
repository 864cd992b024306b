#include "engine/updates/content_hash.h"

#include <array>
#include <fstream>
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

void ContentHash::addFile(const std::filesystem::path& path) {
  std::ifstream stream(path, std::ios::binary);
  if (!stream) fail("Lecture impossible : " + shown(path));
  std::vector<char> block(65536);
  while (stream) {
    stream.read(block.data(), static_cast<std::streamsize>(block.size()));
    add(block.data(), static_cast<std::size_t>(stream.gcount()));
  }
  if (!stream.eof()) fail("Lecture incomplète : " + shown(path));
}

std::string ContentHash::hex() {
  std::array<std::uint8_t, 32> digest{};
  if (!hash_->finish(digest)) fail("SHA-256 impossible.");
  return oravel::platform::hex(digest.data(), digest.size());
}

}  // namespace qrn::updates
