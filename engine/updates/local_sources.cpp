#include "engine/updates/local_sources.h"

#include <system_error>

#include "engine/updates/cleanup.h"
#include "engine/updates/file_primitives.h"
#include "engine/updates/state_tree.h"
#include "platform/shared_copy.h"
#include "platform/utf8_path.h"
#include "platform/entry_status.h"

namespace qrn::updates {
namespace fs = std::filesystem;
namespace {

// The manifest held by a state document, or null when it is missing, damaged or not regular.
nlohmann::json manifestIn(const fs::path& document, bool wrapped) {
  if (!isRegularFile(document)) return nullptr;
  try {
    nlohmann::json content = read(document);
    return wrapped ? content.at("manifest") : content;
  } catch (const std::exception&) {
    return nullptr;
  }
}

std::uint64_t sizeOf(const fs::path& file) {
  std::error_code error;
  const auto size = fs::file_size(file, error);
  return error ? UINT64_MAX : size;
}

// A regular file, not reached through a link, of this size and SHA-256. Unreadable is no.
bool holds(const fs::path& file, std::uint64_t size, const std::string& hash) {
  if (!isRegularFile(file) || sizeOf(file) != size) return false;
  try {
    return sha256(file) == hash;
  } catch (const std::runtime_error&) {
    return false;
  }
}

// `relative` below `release` without a link on the way: the folders leading to the file included.
bool reachedWithoutLink(const fs::path& release, const fs::path& relative) {
  fs::path path = release;
  for (const fs::path& part : relative) {
    path /= part;
    std::error_code error;
    const auto status = oravel::platform::entryStatus(path, error);
    if (error || fs::is_symlink(status)) return false;
  }
  return true;
}

// What the release folder holds beyond the manifest's files, their folders and "manifest.json":
// a player's or another program's file, the temporary of a copy cut short. Topmost entries only.
std::set<fs::path> extraEntries(const fs::path& release, const nlohmann::json& manifest) {
  std::set<fs::path> named{"manifest.json"};
  for (const auto& entry : manifest.at("files")) {
    for (fs::path path = oravel::fromUtf8(entry.at("path").get<std::string>()); !path.empty(); path = path.parent_path()) {
      if (!named.insert(path).second) break;
    }
  }
  std::set<fs::path> extra;
  std::error_code error;
  for (fs::recursive_directory_iterator it(release, error), end; !error && it != end; it.increment(error)) {
    if (named.contains(it->path().lexically_relative(release))) continue;
    extra.insert(it->path());
    it.disable_recursion_pending();
  }
  return extra;
}

}  // namespace

LocalSources surveyLocalSources(const fs::path& base, const nlohmann::json& manifest, Game game,
                                const ProgressCallback& progress, const std::atomic<bool>& cancel) {
  LocalSources local;
  const nlohmann::json current = manifestIn(base / "current.json", false);
  try {
    validateManifest(current, Component::game, game);  // its paths stay inside its release folder
  } catch (const std::exception&) {
    return local;  // nothing in force to take from: everything is fetched
  }
  const fs::path release = base / "releases" / oravel::fromUtf8(current.at("revision").get<std::string>());
  if (!fs::is_directory(oravel::platform::entryStatus(release))) return local;

  if (current.at("revision") != manifest.at("revision")) {
    // An update: the files of the release in force that may hold what the new one keeps.
    for (const auto& entry : current.at("files")) {
      const fs::path relative = oravel::fromUtf8(entry.at("path").get<std::string>());
      const fs::path file = release / relative;
      if (reachedWithoutLink(release, relative) && isRegularFile(file) &&
          sizeOf(file) == entry.at("size").get<std::uint64_t>()) {
        local.byHash.emplace(entry.at("sha256").get<std::string>(), file);
      }
    }
    return local;
  }

  local.repair = true;
  std::uint64_t total = 0;
  for (const auto& entry : manifest.at("files")) total += entry.at("size").get<std::uint64_t>();
  std::uint64_t checked = 0;
  for (const auto& entry : manifest.at("files")) {
    if (cancel.load()) fail("Installation annulée. La version précédente reste disponible.");
    const std::string& path = entry.at("path").get_ref<const std::string&>();
    const std::string& hash = entry.at("sha256").get_ref<const std::string&>();
    const auto size = entry.at("size").get<std::uint64_t>();
    const fs::path relative = oravel::fromUtf8(path);
    const fs::path file = release / relative;
    // A file reached through a linked folder is never taken as intact: rebuilding it refuses the link.
    if (reachedWithoutLink(release, relative) && holds(file, size, hash)) {
      local.intact.insert(path);
      local.byHash.emplace(hash, file);
    }
    checked += size;
    if (progress) progress(Progress{"Vérification : " + path, checked, total});
  }
  local.extra = extraEntries(release, manifest);
  local.documentsInPlace = manifestIn(release / "manifest.json", false) == manifest && current == manifest;
  local.untouched = local.intact.size() == manifest.at("files").size() && local.extra.empty() && local.documentsInPlace;
  return local;
}

bool copyVerifiedFrom(const fs::path& source, const fs::path& target, const std::string& hash, bool executable) {
  fs::path temporary = target;
  temporary += ".~copy";
  const auto copy = oravel::platform::copySharingBlocks(source, temporary, executable);
  std::error_code error;
  if (copy.result == oravel::platform::SharedCopy::Result::done && copy.sha256 == hash) {
    fs::rename(temporary, target, error);
    if (!error) return true;
  }
  removeWithoutFollowing(temporary, error);
  return false;
}

void dropObjectsTheReleaseHolds(const Client& client, bool releaseVerified) noexcept {
  try {
    const nlohmann::json current = client.installed();
    if (current.empty()) return;
    const fs::path base = client.installationRoot();
    const std::string& revision = current.at("revision").get_ref<const std::string&>();
    // What still names an object: a pending download of another release, the other releases on
    // disk (one a running game holds), and, in a shared store, the launcher.
    std::set<std::string> keep;
    const nlohmann::json pending = manifestIn(base / "download.json", true);
    if (pending.is_object() && pending.value("revision", "") != revision) addObjectDigests(pending, keep);
    std::error_code error;
    for (fs::directory_iterator it(base / "releases", error), end; !error && it != end; it.increment(error)) {
      if (it->path().filename() == revision) continue;
      const nlohmann::json other = manifestIn(it->path() / "manifest.json", false);
      if (other.is_object()) addObjectDigests(other, keep);
    }
    if (error) return;  // what the other releases need is unknown
    if (base == client.root) keep.merge(launcherNeeds(client.root));

    const fs::path release = base / "releases" / revision;
    const fs::path objects = base / "objects";
    std::set<std::string> dropped;
    for (const auto& entry : current.at("files")) {
      const std::string& hash = entry.at("sha256").get_ref<const std::string&>();
      if (keep.contains(hash) || dropped.contains(hash)) continue;
      const fs::path object = objects / hash;
      const fs::path part = objects / (hash + ".part");
      if (!isRegularFile(object) && !isRegularFile(part)) continue;
      const fs::path file = release / oravel::fromUtf8(entry.at("path").get<std::string>());
      if (!releaseVerified && !holds(file, entry.at("size").get<std::uint64_t>(), hash)) continue;
      std::error_code ignored;
      removeWithoutFollowing(object, ignored);
      removeWithoutFollowing(part, ignored);
      dropped.insert(hash);
    }
  } catch (...) {
    // A damaged state document: the objects stay for a later call.
  }
}

}  // namespace qrn::updates
