#include "launcher/window/preferences.h"

#include <fstream>

#include "engine/updates/client.h"

namespace oravel {

std::filesystem::path preferencesPath(const std::filesystem::path& stateRoot) {
  return stateRoot / "launcher" / "preferences.json";
}

nlohmann::json preferences(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return nlohmann::json::object();
  nlohmann::json document = nlohmann::json::parse(file, nullptr, false, false);
  if (document.is_discarded() || !document.is_object()) return nlohmann::json::object();
  return document;
}

void savePreferences(const std::filesystem::path& path, const nlohmann::json& document) {
  std::filesystem::create_directories(path.parent_path());
  qrn::updates::atomicJson(path, document);
}

}  // namespace oravel
