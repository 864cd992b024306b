#pragma once
// Taking away what an update or a move left behind, private to the engine (and its tests). Every
// step may be cut short at any moment: what it leaves is taken away by the next call.
#include <filesystem>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "engine/updates/client.h"

namespace qrn::updates {

// The store objects a manifest names, as the SHA-256 of each file entry.
void addObjectDigests(const nlohmann::json& manifest, std::set<std::string>& digests);

// Removes, below `base` ("releases" beside "current.json"), every release folder other than those
// of `keep` and those a running program holds. False when a release had to stay.
bool removeReleasesExcept(const std::filesystem::path& base, const std::set<std::string>& keep);

// Removes from the store folder every object (".part" included) whose SHA-256 is not in `keep`.
// Entries that are not object names are left alone.
void removeObjectsExcept(const std::filesystem::path& objects, const std::set<std::string>& keep);

// Once a release is current: the other release folders of the client's game and of the launcher,
// and the store objects that neither the current releases, the releases still held, nor the
// pending downloads need. Whatever cannot be known for sure (a damaged state document) or
// removed now stays for a later call. Never throws.
void removeSuperseded(const Client& client) noexcept;

// The objects of the launcher releases in `stateRoot` and of its pending download: these stay in
// the state root's store whatever happens to a game.
std::set<std::string> launcherNeeds(const std::filesystem::path& stateRoot);

// Takes away the game's share of an installation root that is no longer in force (releases not
// held, its state documents, the game's objects; in the state root the launcher's stay). True
// when nothing of it is left.
bool cleanOldPlace(const std::filesystem::path& stateRoot, const std::filesystem::path& place);

}  // namespace qrn::updates
