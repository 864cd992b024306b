// After an update only the current release and what it needs stay on disk: older release folders
// and their objects go, except a release a running game or launcher was started from, which goes
// at a later call once nothing runs from it.
#include "engine/updates/cleanup.h"

#include <optional>
#include <vector>

#include "engine/updates/file_primitives.h"
#include "engine/updates/release_hold.h"
#include "engine/updates/state_tree.h"
#include "platform/folder_handle.h"
#include "platform/entry_status.h"

namespace qrn::updates {
namespace fs = std::filesystem;
namespace {

bool isFolder(const fs::path& path) {
  std::error_code ignored;
  return fs::is_directory(oravel::platform::entryStatus(path, ignored));
}

// Names of the entries directly in `folder` (none when it is missing, unreadable or a link); a
// name that is not UTF-8 comes as "", which no engine name matches.
std::vector<std::string> entriesOf(const fs::path& folder) {
  std::vector<std::string> names;
  if (!isFolder(folder)) return names;
  std::error_code error;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    names.push_back(entryName(it->path()));
  }
  return names;
}

// What the releases left in `base`/"releases" need: the objects their manifests name. Throws when
// the folder cannot be read whole: what it needs is then unknown.
void addNeedsOfReleases(const fs::path& base, std::set<std::string>& digests) {
  const fs::path releases = base / "releases";
  const auto status = oravel::platform::entryStatus(releases);
  if (!fs::exists(status)) return;
  if (!fs::is_directory(status)) fail("Lien symbolique refusé.");
  std::vector<fs::path> names;
  for (const auto& entry : fs::directory_iterator(releases)) names.push_back(entry.path().filename());
  for (const fs::path& name : names) {
    const fs::path manifest = base / "releases" / name / "manifest.json";
    if (!isRegularFile(manifest)) continue;
    addObjectDigests(read(manifest), digests);
  }
}

// The pending-download document of `base`, or nothing.
std::optional<nlohmann::json> pendingManifest(const fs::path& base) {
  const fs::path file = base / "download.json";
  const auto status = oravel::platform::entryStatus(file);
  if (!fs::exists(status)) return std::nullopt;
  if (!fs::is_regular_file(status)) fail("Lien symbolique refusé.");
  return read(file).at("manifest");
}

// A pending download of the release already current was finished (a kill came between the
// switch and the document's removal): the document goes.
void dropFinishedDownload(const fs::path& base, const nlohmann::json& current) {
  const auto pending = pendingManifest(base);
  if (pending && pending->at("revision") == current.at("revision")) fs::remove(base / "download.json");
}

// The revisions to keep below `base`: the current one and the pending download's.
std::set<std::string> keptRevisions(const fs::path& base, const nlohmann::json& current) {
  std::set<std::string> keep{current.at("revision").get<std::string>()};
  if (const auto pending = pendingManifest(base)) keep.insert(pending->at("revision").get<std::string>());
  return keep;
}

// What a store shared by the launcher and a game installed in the state root must keep.
std::set<std::string> needsOf(const fs::path& base) {
  std::set<std::string> digests;
  addNeedsOfReleases(base, digests);
  if (const auto pending = pendingManifest(base)) addObjectDigests(*pending, digests);
  return digests;
}

}  // namespace

void addObjectDigests(const nlohmann::json& manifest, std::set<std::string>& digests) {
  for (const auto& entry : manifest.at("files")) digests.insert(entry.at("sha256").get<std::string>());
}

bool removeReleasesExcept(const fs::path& base, const std::set<std::string>& keep) {
  bool complete = true;
  for (const std::string& name : entriesOf(base / "releases")) {
    if (!isReleaseFolderName(name) || keep.contains(name)) continue;
    std::error_code error;
    if (!removeReleaseUnlessHeld(base / "releases" / name, error)) complete = false;
  }
  return complete;
}

void removeObjectsExcept(const fs::path& objects, const std::set<std::string>& keep) {
  for (const std::string& name : entriesOf(objects)) {
    if (!isObjectName(name)) continue;
    const bool bundleCopy = name.ends_with(".bundle.tmp");
    if (!bundleCopy && keep.contains(name.substr(0, 64))) continue;
    std::error_code ignored;
    removeWithoutFollowing(objects / name, ignored);
  }
}

std::set<std::string> launcherNeeds(const fs::path& stateRoot) { return needsOf(stateRoot / "launcher"); }

void removeSuperseded(const Client& client) noexcept {
  // Each part stops at the first doubt (a damaged document, an unreadable folder) and leaves its
  // files for a later call; the parts are independent.
  const auto releasesOf = [](const fs::path& base, const nlohmann::json& current) {
    if (current.empty()) return;  // nothing current, or its release damaged: nothing is sure
    dropFinishedDownload(base, current);
    removeReleasesExcept(base, keptRevisions(base, current));
  };
  try {
    releasesOf(client.root / "launcher", client.installedLauncher());
  } catch (...) {
  }
  fs::path installation;
  try {
    installation = client.installationRoot();
    releasesOf(installation, client.installed());
  } catch (...) {
    return;
  }
  // Each store keeps what every release still on disk and every pending download names.
  try {
    std::set<std::string> keep = launcherNeeds(client.root);
    if (installation == client.root) keep.merge(needsOf(installation));
    removeObjectsExcept(client.root / "objects", keep);
  } catch (...) {
  }
  if (installation == client.root) return;
  try {
    removeObjectsExcept(installation / "objects", needsOf(installation));
  } catch (...) {
  }
}

bool cleanOldPlace(const fs::path& stateRoot, const fs::path& place) {
  bool complete = removeReleasesExcept(place, {});
  for (const char* document : {"current.json", "download.json", "current.json.tmp", "download.json.tmp",
                               "current.json.sig", "current.json.sig.tmp"}) {
    std::error_code error;
    removeWithoutFollowing(place / document, error);
    if (error) complete = false;
  }
  std::set<std::string> keep;
  if (place == stateRoot) keep = launcherNeeds(stateRoot);
  removeObjectsExcept(place / "objects", keep);
  if (place != stateRoot) {
    // "releases" left empty goes; a folder still holding anything stays, as does a file or a link.
    std::error_code ignored;
    const auto folder = oravel::platform::FolderHandle::open(place, ignored, true);
    if (folder.valid()) folder.removeChild("releases", true, ignored);
  }
  for (const std::string& name : entriesOf(place / "objects")) {
    if (isObjectName(name) && !keep.contains(name.substr(0, 64))) complete = false;
  }
  for (const std::string& name : entriesOf(place / "releases")) {
    if (isReleaseFolderName(name)) complete = false;
  }
  return complete;
}

}  // namespace qrn::updates
