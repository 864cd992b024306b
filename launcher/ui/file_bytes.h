#pragma once
// Reading a whole small file (font, picture) into memory.
#include <filesystem>
#include <optional>
#include <vector>

namespace oravel {

// The file's bytes; nothing when it cannot be opened or read (a folder, a missing file).
std::optional<std::vector<unsigned char>> readFileBytes(const std::filesystem::path& path);

}  // namespace oravel
