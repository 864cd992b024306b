#include "bootstrap/launcher_selection.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <system_error>

#include "engine/updates/file_primitives.h"
#include "engine/updates/release_signature.h"
#include "launcher/game/window_channel.h"
#include "platform/atomic_replace.h"
#include "platform/file_lock.h"
#include "platform/output_file.h"
#include "platform/process.h"
#include "platform/entry_status.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace qrn::bootstrap {
namespace {

bool isLink(const fs::path& path) { return fs::is_symlink(oravel::platform::entryStatus(path)); }

// Takes "launcher.lock" the way the launcher does, so that neither starts while the other works.
void lockLauncher(oravel::platform::ExclusiveFileLock& lock, const fs::path& stateRoot) {
  const fs::path file = stateRoot / "launcher.lock";
  if (isLink(file)) updates::fail("Lien symbolique refusé.");
  switch (lock.tryLock(file)) {
    case oravel::platform::LockResult::locked:
      return;
    case oravel::platform::LockResult::heldByAnother:
      throw launcher::AnotherLauncherOpen();
    case oravel::platform::LockResult::failed:
      break;
  }
  updates::fail("Impossible d’accéder au dossier du lanceur.");
}

// Writes the bytes to a fresh file; false when anything fails.
bool writeBytes(const fs::path& file, std::string_view bytes, bool executable) {
  oravel::platform::OutputFile out;
  if (out.open(file, oravel::platform::OutputFile::Mode::truncate, executable) != oravel::platform::OutputFile::Opened::done) {
    return false;
  }
  const bool written = out.write(bytes.data(), bytes.size()) && out.flushToDisk();
  return out.close() && written;
}

// Brings one bundle file into the store through "<hash>.bundle.tmp", unless a matching object is
// already there.
void cacheObject(const fs::path& objects, const json& entry, const json& resources, const ResourceTable& bundle) {
  const std::string hash = entry.at("sha256").get<std::string>();
  const fs::path object = objects / hash;
  if (matches(object, entry)) return;
  const fs::path temporary = objects / (hash + ".bundle.tmp");
  if (isLink(object) || isLink(temporary)) updates::fail("Lien symbolique refusé.");

  const std::string_view bytes = resource(bundle, resources.at(entry.at("path").get<std::string>()).get<int>());
  if (bytes.size() != entry.at("size").get<std::uint64_t>()) updates::fail("Ressource intégrée tronquée.");

  const bool executable = entry.contains("executable") && entry["executable"].is_boolean() && entry["executable"].get<bool>();
  if (!writeBytes(temporary, bytes, executable) || !matches(temporary, entry)) {
    std::error_code ignored;
    fs::remove(temporary, ignored);
    updates::fail("Ressource intégrée endommagée.");
  }
  if (oravel::platform::replaceFile(temporary, object) != oravel::platform::ReplaceResult::done) {
    std::error_code ignored;
    fs::remove(temporary, ignored);
    updates::fail("Impossible de mettre en cache les ressources du lanceur.");
  }
}

// The same release is installed but damaged: set it aside so that it counts as not installed,
// install it afresh, and put the old folder back if that fails.
void repairRelease(updates::Client& client, const fs::path& release, const json& manifest) {
  const auto ticks = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now().time_since_epoch()).count();
  fs::path saved = release;
  saved += ".repair-" + std::to_string(oravel::platform::currentProcessId()) + "-" + std::to_string(ticks);
  fs::rename(release, saved);
  const std::atomic<bool> never{false};
  try {
    client.installLauncher(manifest, {}, never);
  } catch (...) {
    std::error_code ignored;
    fs::remove_all(release, ignored);
    fs::rename(saved, release, ignored);
    throw;
  }
  std::error_code ignored;
  fs::remove_all(saved, ignored);
}

// A launcher state document that is not JSON at all (cut short, overwritten) would otherwise stop
// every start, although repairing is this program's job: it is removed and counts as nothing
// installed, and the bundled release writes a new one. A link, or a JSON document the engine
// refuses as a manifest, still stops with its own message.
json installedOrNothing(const updates::Client& client) {
  try {
    return client.installedLauncher();
  } catch (const json::exception&) {
    fs::remove(client.root / "launcher" / "current.json");
    return json::object();
  }
}

}  // namespace

bool matches(const fs::path& path, const json& entry) {
  std::error_code error;
  const auto status = oravel::platform::entryStatus(path, error);
  if (error || !fs::is_regular_file(status)) return false;
  const auto size = fs::file_size(path, error);
  if (error || size != entry.at("size").get<std::uint64_t>()) return false;
  try {
    return updates::sha256(path) == entry.at("sha256").get<std::string>();
  } catch (const std::runtime_error&) {
    return false;  // unreadable: not a match
  }
}

bool compatible(const json& manifest, const fs::path& folder) {
  if (folder.empty() || !manifest.is_object()) return false;
  const json capabilities = manifest.value("capabilities", json::array());
  if (!capabilities.is_array() || std::find(capabilities.begin(), capabilities.end(), "multi-game-v1") == capabilities.end()) {
    return false;
  }
  for (const auto& entry : manifest.at("files")) {
    const fs::path file = folder / entry.at("path").get<std::string>();
    for (fs::path part = file.parent_path(); part != folder && part.has_relative_path(); part = part.parent_path()) {
      if (isLink(part)) return false;
    }
    if (!matches(file, entry)) return false;
  }
  return true;
}

fs::path selectLauncher(updates::Client& client, const ResourceTable& bundle) {
  oravel::platform::ExclusiveFileLock lock;
  lockLauncher(lock, client.root);

  const json installed = installedOrNothing(client);
  const fs::path release = client.launcherRoot();
  if (compatible(installed, release)) return release;

  const std::string_view indexBytes = resource(bundle, kBundleIndex);
  const json index = json::parse(indexBytes.begin(), indexBytes.end());
  const json& manifest = index.at("manifest");
  // The release it carries is trusted as a fetched one is: signed by the studio, checked offline.
  const json signature = index.contains("signature") ? updates::parseSignature(index["signature"].dump()) : json::object();
  updates::requireSigned(updates::trustedKeys(client.root), updates::canonicalText(manifest), signature);
  updates::validateManifest(manifest, updates::Component::launcher, updates::Game::quarrion);
  // Handed to the installation, which keeps it with the release.
  updates::atomicJson(updates::checkedSignaturePath(client.root, updates::Component::launcher), signature);

  const fs::path objects = client.root / "objects";
  for (const auto& entry : manifest.at("files")) cacheObject(objects, entry, index.at("resources"), bundle);

  if (!installed.empty() && installed.at("revision") == manifest.at("revision")) {
    repairRelease(client, release, manifest);
  } else {
    const std::atomic<bool> never{false};
    client.installLauncher(manifest, {}, never);
  }
  return client.launcherRoot();
}

}  // namespace qrn::bootstrap
