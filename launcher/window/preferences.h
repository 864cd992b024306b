#pragma once
// The launcher's preferences document ("launcher/preferences.json" in the state tree).
#include <filesystem>

#include <nlohmann/json.hpp>

namespace oravel {

std::filesystem::path preferencesPath(const std::filesystem::path& stateRoot);

// The document as an object; a missing, unreadable, malformed or non-object file reads as {}, and
// so does a link, a pipe or any file that is not regular, one of another user, one over 1 MiB or
// one nested too deep (never waited on, never followed).
nlohmann::json preferences(const std::filesystem::path& path);

// Writes the whole document atomically, creating its folder.
void savePreferences(const std::filesystem::path& path, const nlohmann::json& document);

// A boolean member; absent or of another type, the fallback.
bool preferenceFlag(const nlohmann::json& document, const char* key, bool fallback);

// The settings dialog's two choices: "editor" (open the workshop with Quarrion, default false) and
// "shareStatistics" (default true).
struct PreferenceChoices {
  bool editor = false;
  bool shareStatistics = true;
};
PreferenceChoices preferenceChoices(const nlohmann::json& document);

// Saves a copy of the document with both choices written, then replaces the document in memory;
// when the save throws, the document in memory stays as it was.
void saveChoices(const std::filesystem::path& path, nlohmann::json& document, PreferenceChoices choices);

}  // namespace oravel
