#pragma once
// Choosing the launcher release to start: the installed one when it is complete and capable,
// else the release the bootstrap carries, cached into the store and installed (or repaired).
#include <filesystem>

#include <nlohmann/json.hpp>

#include "bootstrap/resource_table.h"
#include "engine/updates/client.h"

namespace qrn::bootstrap {

// `path` is a regular file (not a link) of the entry's "size" whose SHA-256 is its "sha256".
bool matches(const std::filesystem::path& path, const nlohmann::json& entry);

// The release in `folder` is complete (every file of `manifest` matches, reached through no
// linked folder) and declares "multi-game-v1".
bool compatible(const nlohmann::json& manifest, const std::filesystem::path& folder);

// Holds "launcher.lock" while it chooses, caches and installs; returns the release folder to start.
std::filesystem::path selectLauncher(updates::Client& client, const ResourceTable& bundle);

}  // namespace qrn::bootstrap
