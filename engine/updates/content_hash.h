#pragma once
// A running SHA-256 of a file's content, fed either from the file or block by block as it is
// written, so a download is verified without reading it back.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <memory>
#include <string>

namespace oravel::platform {
class Sha256;
}

namespace qrn::updates {

class ContentHash {
 public:
  ContentHash();  // fails with "SHA-256 indisponible." when no provider is available
  ~ContentHash();
  ContentHash(ContentHash&&) noexcept;
  ContentHash& operator=(ContentHash&&) noexcept;

  void add(const void* data, std::size_t size);
  // Adds the first `bytes` bytes of a file (all of it by default); a shorter file fails.
  void addFile(const std::filesystem::path& path,
               std::uint64_t bytes = std::numeric_limits<std::uint64_t>::max());
  std::string hex();  // 64 lower-case digits; ends the hash

 private:
  std::unique_ptr<oravel::platform::Sha256> hash_;
};

}  // namespace qrn::updates
