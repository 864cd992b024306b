#include "engine/updates/client.h"
#include "engine/updates/file_primitives.h"
#include "platform/platform_name.h"
#include "platform/utf8_path.h"
#include "platform/entry_status.h"

namespace qrn::updates {
namespace fs = std::filesystem;
namespace {

// A state file is never followed through a link; a link in its place fails even when dangling.
bool present(const fs::path& path) {
  const fs::file_status status = oravel::platform::entryStatus(path);
  if (fs::is_symlink(status)) fail("Lien symbolique refusé.");
  return fs::exists(status);
}

std::string executableOf(Component component, Game game) {
  if (component == Component::launcher) return oravel::platform::executableName("quarrion_launcher");
  return oravel::platform::executableName(game == Game::veyport ? "veyport" : "quarrion");
}

// A damaged current release is no reason to hide a pending download.
bool namesCurrentRelease(const Client& client, const nlohmann::json& manifest) {
  try {
    const nlohmann::json current = client.installed();
    return !current.empty() && current.at("revision") == manifest.at("revision");
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace

fs::path Client::installationRoot() const {
  const fs::path file = root / "installation.json";
  if (!present(file)) return root;
  const fs::path directory = oravel::fromUtf8(read(file).at("directory").get_ref<const std::string&>());
  if (!directory.is_absolute()) fail("Répertoire d’installation invalide.");
  const fs::path location = resolvedLocation(directory);
  // Nothing is read from, or written into, a folder another user could change; a folder still
  // to be made is made private when the engine makes it.
  if (fs::is_directory(oravel::platform::entryStatus(location))) requirePrivateFolder(location);
  return location;
}

nlohmann::json Client::installedComponent(Component component) const {
  const fs::path base = component == Component::launcher ? root / "launcher" : installationRoot();
  const fs::path current = base / "current.json";
  if (!present(current)) return nlohmann::json::object();
  nlohmann::json manifest = read(current);
  validateManifest(manifest, component, game);
  const fs::path release = base / "releases" / manifest.at("revision").get_ref<const std::string&>();
  if (fs::is_symlink(oravel::platform::entryStatus(release))) fail("Lien symbolique refusé.");
  if (!fs::is_regular_file(oravel::platform::entryStatus(release / executableOf(component, game)))) {
    return nlohmann::json::object();
  }
  return manifest;
}

fs::path Client::gameRoot() const {
  const nlohmann::json manifest = installed();
  if (manifest.empty()) return {};
  return installationRoot() / "releases" / manifest.at("revision").get_ref<const std::string&>();
}

fs::path Client::launcherRoot() const {
  const nlohmann::json manifest = installedLauncher();
  if (manifest.empty()) return {};
  return root / "launcher" / "releases" / manifest.at("revision").get_ref<const std::string&>();
}

nlohmann::json Client::pending() const {
  const fs::path installation = installationRoot();
  const fs::path file = installation / "download.json";
  if (!present(file)) return nlohmann::json::object();
  nlohmann::json document = read(file);
  const nlohmann::json& manifest = document.at("manifest");
  validateManifest(manifest, Component::game, game);
  // Left by a stop between the switch and the document's removal: that download is finished.
  if (namesCurrentRelease(*this, manifest)) return nlohmann::json::object();

  // An estimate of the bytes on disk: a present object counts in full without being hashed.
  std::uint64_t total = 0;
  std::uint64_t done = 0;
  const fs::path objects = installation / "objects";
  for (const nlohmann::json& entry : manifest.at("files")) {
    const auto size = entry.at("size").get<std::uint64_t>();
    total += size;
    for (const char* suffix : {"", ".part"}) {
      const fs::path candidate = objects / (entry.at("sha256").get_ref<const std::string&>() + suffix);
      const fs::file_status status = oravel::platform::entryStatus(candidate);
      if (fs::is_symlink(status)) fail("Lien symbolique refusé.");
      if (fs::is_regular_file(status)) {
        const std::uint64_t onDisk = fs::file_size(candidate);
        if (onDisk <= size) {
          done += onDisk;
          break;
        }
      }
    }
  }
  document["done"] = done;
  document["total"] = total;
  return document;
}

void Client::pauseDownload(bool paused) {
  nlohmann::json document = pending();
  if (document.empty()) return;
  document["paused"] = paused;
  atomicJson(installationRoot() / "download.json", document);
}

}  // namespace qrn::updates
