#pragma once
// The engine's own file rules: never follow a link out of the tree, never trust an unhashed file.
// Used only inside the engine (and by its tests).
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

namespace qrn::updates {

// Throws std::runtime_error with the player-facing message.
[[noreturn]] void fail(const std::string& message);

// A path as shown in messages: its UTF-8 text (its raw bytes when it is not UTF-8).
std::string shown(const std::filesystem::path& path);

nlohmann::json read(const std::filesystem::path& path);
void ensureDirectory(const std::filesystem::path& path);
std::filesystem::path resolvedLocation(const std::filesystem::path& path);
bool within(const std::filesystem::path& inner, const std::filesystem::path& outer);

}  // namespace qrn::updates
