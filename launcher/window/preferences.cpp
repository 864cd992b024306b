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

bool preferenceFlag(const nlohmann::json& document, const char* key, bool fallback) {
  const auto value = document.find(key);
  return value != document.end() && value->is_boolean() ? value->get<bool>() : fallback;
}

PreferenceChoices preferenceChoices(const nlohmann::json& document) {
  return {preferenceFlag(document, "editor", false), preferenceFlag(document, "shareStatistics", true)};
}

void saveChoices(const std::filesystem::path& path, nlohmann::json& document, PreferenceChoices choices) {
  nlohmann::json copy = document.is_object() ? document : nlohmann::json::object();
  copy["editor"] = choices.editor;
  copy["shareStatistics"] = choices.shareStatistics;
  savePreferences(path, copy);
  document = std::move(copy);
}

}  // namespace oravel
