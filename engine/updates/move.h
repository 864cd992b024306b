#pragma once
// The pieces of moving a game's installation, private to the engine (and its tests).
#include <cstdint>
#include <filesystem>
#include <functional>
#include <set>
#include <string>

#include "engine/updates/client.h"

namespace qrn::updates {

// Every object named by an installed launcher release of `stateRoot`: these stay in the store
// whatever happens to a game. The manifests are not validated here.
std::set<std::string> launcherObjects(const std::filesystem::path& stateRoot);

// Copies the folder `source` into `destination` (created when missing), overwriting files,
// verifying every copy by SHA-256 against its source. Refuses links and special files.
// `copied` grows by each file's size; progress reports "Déplacement du jeu".
void copyTree(const std::filesystem::path& source, const std::filesystem::path& destination,
              const ProgressCallback& progress, std::uint64_t& copied, std::uint64_t total);

// Called with each finished copy before it is verified; empty in the shipped programs. Lets a
// test make a copy differ from its source, or fail as a full disk would.
extern std::function<void(const std::filesystem::path& copy)> afterCopyForTesting;

}  // namespace qrn::updates
