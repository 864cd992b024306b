#include "launcher/window/preferences.h"

#include <exception>

#include "engine/updates/bounded_json.h"
#include "engine/updates/client.h"

namespace oravel {
namespace {

constexpr std::size_t preferencesSizeLimit = 1 << 20;  // a few members; far more than it ever holds

}  // namespace

std::filesystem::path preferencesPath(const std::filesystem::path& stateRoot) {
  return stateRoot / "launcher" / "preferences.json";
}

nlohmann::json preferences(const std::filesystem::path& path) {
  // The window reads it on its own thread: a pipe, a link or an oversized or deeply nested file in
  // its place must never hold or crash it, so it reads as no preferences at all.
  try {
    nlohmann::json document = qrn::updates::readBounded(path, qrn::updates::jsonDepthLimit, preferencesSizeLimit);
    if (document.is_object()) return document;
  } catch (const std::exception&) {
  }
  return nlohmann::json::object();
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
