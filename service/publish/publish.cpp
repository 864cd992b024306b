#include "service/publish/publish.h"

#include <algorithm>
#include <ctime>
#include <regex>
#include <stdexcept>

#include "platform/platform_name.h"
#include "service/publish/release_listing.h"
#include "service/publish/release_signing.h"
#include "service/publish/release_store.h"
#include "service/publish/source_commit.h"

namespace oravel::publish {

const char* const usage =
    "Usage : quarrion_publish --data <dossier> --base <chemin> --source <dossier> --component game|launcher\n"
    "                         --key <clé privée> [--capability <nom>]... [--commit <40 hex>]\n"
    "                         [--platform <nom>] [--game quarrion|veyport]\n"
    "        quarrion_publish --new-key <fichier>\n"
    "        quarrion_publish --data <dossier> --base <chemin> --key <clé privée> --key-list <liste.json>\n";

namespace {

std::string nowIso8601() {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S+00:00", &utc);
  return text;
}

nlohmann::json releaseManifest(const std::vector<ReleaseFile>& files, const PublishRequest& request,
                               const std::string& commit, const std::string& platform, std::uint64_t sequence) {
  nlohmann::json entries = nlohmann::json::array();
  for (const ReleaseFile& file : files) {
    entries.push_back(
        {{"path", file.path}, {"size", file.size}, {"sha256", file.sha256}, {"executable", file.executable}});
  }
  return {
      {"format", 1},
      {"platform", platform},
      {"revision", releaseRevision(files)},
      {"commit", commit},
      {"component", request.component == qrn::updates::Component::launcher ? "launcher" : "game"},
      {"capabilities", request.capabilities},
      {"published", request.published.empty() ? nowIso8601() : request.published},
      {"sequence", sequence},
      {"files", std::move(entries)},
  };
}

}  // namespace

PublishRequest parseArguments(const std::vector<std::string>& arguments) {
  PublishRequest request;
  bool component = false;
  bool game = false;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& option = arguments[i];
    if (i + 1 >= arguments.size()) throw std::runtime_error("Valeur manquante : " + option);
    const std::string& value = arguments[++i];
    if (option == "--data") {
      request.data = value;
    } else if (option == "--base") {
      request.base = value;
    } else if (option == "--source") {
      request.source = value;
    } else if (option == "--component") {
      if (value != "game" && value != "launcher") throw std::runtime_error("Composant inconnu : " + value);
      request.component = value == "launcher" ? qrn::updates::Component::launcher : qrn::updates::Component::game;
      component = true;
    } else if (option == "--capability") {
      if (value.empty()) throw std::runtime_error("Capacité vide.");
      if (std::find(request.capabilities.begin(), request.capabilities.end(), value) == request.capabilities.end())
        request.capabilities.push_back(value);
    } else if (option == "--commit") {
      if (!isCommit(value)) throw std::runtime_error("Commit invalide (40 chiffres hexadécimaux minuscules) : " + value);
      request.commit = value;
    } else if (option == "--key") {
      request.key = value;
    } else if (option == "--platform") {
      request.platform = value;
    } else if (option == "--game") {
      if (value != "quarrion" && value != "veyport") throw std::runtime_error("Jeu inconnu : " + value);
      request.game = value == "veyport" ? qrn::updates::Game::veyport : qrn::updates::Game::quarrion;
      game = true;
    } else {
      throw std::runtime_error("Option inconnue : " + option);
    }
  }
  if (request.data.empty()) throw std::runtime_error("Option manquante : --data");
  if (request.base.empty()) throw std::runtime_error("Option manquante : --base");
  if (request.source.empty()) throw std::runtime_error("Option manquante : --source");
  if (!component) throw std::runtime_error("Option manquante : --component");
  if (!game) request.game = request.base == "/veyport-desktop" ? qrn::updates::Game::veyport : qrn::updates::Game::quarrion;
  return request;
}

nlohmann::json publishRelease(const PublishRequest& request) {
  const std::filesystem::path base = baseFolder(request.data, request.base);
  const std::string platform = request.platform.empty() ? std::string(platform::name) : request.platform;
  static const std::regex platformPattern("[a-z0-9_-]+");
  if (!std::regex_match(platform, platformPattern)) throw std::runtime_error("Plateforme invalide : " + platform);

  std::string commit = request.commit;
  if (commit.empty()) commit = repositoryCommit(request.source);
  if (commit.empty()) {
    throw std::runtime_error("Commit source inconnu : " + request.source.string() +
                             " n’est pas dans un dépôt git ; indiquez --commit <40 hex>.");
  }

  if (request.key.empty()) throw std::runtime_error("Option manquante : --key");
  const std::string signingKey = readSigningKey(request.key);

  if (request.progress) request.progress("Lecture de " + request.source.string() + "…");
  const std::vector<ReleaseFile> files = listRelease(request.source);
  // Later than anything the base published: a launcher never installs an older sequence over
  // a newer one, so publishing an old folder again (a rollback) gives it a new sequence.
  const nlohmann::json manifest = releaseManifest(files, request, commit, platform, nextSequence(base));

  // The engine checks manifests for its own platform; a release for another platform is checked
  // with every other rule all the same.
  nlohmann::json checked = manifest;
  checked["platform"] = qrn::updates::platform;
  qrn::updates::validateManifest(checked, request.component, request.game);

  storeRelease(base, manifest, files, request.component, signingKey, request.progress);
  if (request.progress) request.progress("Version " + manifest["revision"].get<std::string>() + " publiée.");
  return manifest;
}

}  // namespace oravel::publish
