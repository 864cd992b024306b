#pragma once
// What the game's release folder in force can give an installation instead of a download, private
// to the engine (and its tests). A repair of that release verifies its files in place, reading
// each once, and rebuilds only those that fail, are missing or are extra; an update takes the
// files it keeps unchanged from it, checked against their hash while they are copied.
#include <atomic>
#include <filesystem>
#include <map>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "engine/updates/client.h"

namespace qrn::updates {

struct LocalSources {
  bool repair = false;                // the manifest is the release in force, repaired in place
  bool untouched = false;             // repair: nothing damaged, nothing extra, nothing to write
  bool documentsInPlace = false;      // repair: "manifest.json" and "current.json" hold the manifest
  std::set<std::string> intact;       // repair: manifest paths verified in place
  std::set<std::filesystem::path> extra;  // repair: entries of the release folder the manifest does not name
  // SHA-256 -> a file that should hold that content (verified in place for a repair, checked
  // while copied for an update).
  std::map<std::string, std::filesystem::path> byHash;
};

// Looks at the release in force below `base` for the validated game `manifest`. A repair hashes
// every file of the release (progress "Vérification : " + path over the release's bytes); an
// update only notes which files of the release in force might serve. Throws only on cancellation.
LocalSources surveyLocalSources(const std::filesystem::path& base, const nlohmann::json& manifest, Game game,
                                const ProgressCallback& progress, const std::atomic<bool>& cancel);

// Copies `source` to `target` through a sibling temporary, sharing blocks where the file system
// can; `target` takes its name only when the copy's bytes have the SHA-256 `hash`. False, with
// nothing left behind, when they differ or the source cannot be read.
bool copyVerifiedFrom(const std::filesystem::path& source, const std::filesystem::path& target,
                      const std::string& hash, bool executable);

// Once the game's release in force is verified (`releaseVerified`: just written or checked
// whole), or for each file found intact now: the store keeps no object that release holds, except
// those a pending download, another release on disk or the launcher still names. Never throws.
void dropObjectsTheReleaseHolds(const Client& client, bool releaseVerified) noexcept;

}  // namespace qrn::updates
