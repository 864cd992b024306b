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

// The last component of `path` as UTF-8 text, or "" when it is not valid UTF-8 (no name the engine
// makes is such).
std::string entryName(const std::filesystem::path& path);

// A state document, read with the bounds of readBounded (bounded_json.h).
nlohmann::json read(const std::filesystem::path& path);
// Makes the folder and its missing parents (mode 0700, never through a link), then requires it to
// be private (below).
void ensureDirectory(const std::filesystem::path& path);
// Refuses, before anything is read or written in it, a folder owned by another user or that
// others may write to, or one below a folder through which another user could replace it.
void requirePrivateFolder(const std::filesystem::path& folder);
std::filesystem::path resolvedLocation(const std::filesystem::path& path);
bool within(const std::filesystem::path& inner, const std::filesystem::path& outer);
// Whether the path names a regular file itself, not a link to one (errors count as no).
bool isRegularFile(const std::filesystem::path& path);

}  // namespace qrn::updates
