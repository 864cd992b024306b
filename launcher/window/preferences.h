#pragma once
// The launcher's preferences document ("launcher/preferences.json" in the state tree).
#include <filesystem>

#include <nlohmann/json.hpp>

namespace oravel {

std::filesystem::path preferencesPath(const std::filesystem::path& stateRoot);

// The document as an object; a missing, unreadable, malformed or non-object file reads as {}.
nlohmann::json preferences(const std::filesystem::path& path);

// Writes the whole document atomically, creating its folder.
void savePreferences(const std::filesystem::path& path, const nlohmann::json& document);

}  // namespace oravel
