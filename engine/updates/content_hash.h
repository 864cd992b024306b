#pragma once
// A running SHA-256, fed with blocks or with a whole file.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

namespace oravel::platform {
class FileHandle;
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
  void addFile(const std::filesystem::path& path);  // all of it; never through a link or a pipe
  // The rest of an open file, from its current position; false on a read error.
  bool addOpenFile(const oravel::platform::FileHandle& file);
  std::string hex();  // 64 lower-case digits; ends the hash

 private:
  std::unique_ptr<oravel::platform::Sha256> hash_;
};

}  // namespace qrn::updates
