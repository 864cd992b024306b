#pragma once
// What the fuzz targets share: the input as text, and a private scratch folder for readers that
// take a path.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string_view>

namespace oravel::fuzz {

inline std::string_view text(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// A folder of this process under the system's temporary folder, made on first use and removed at
// exit.
const std::filesystem::path& scratchFolder();

// Writes the bytes as `path` (replacing it).
void writeInput(const std::filesystem::path& path, std::string_view bytes);

}  // namespace oravel::fuzz
