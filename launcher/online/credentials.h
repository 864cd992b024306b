#pragma once
// Account documents kept protected on disk: {"protected": Base64 of the user-protected compact
// JSON}, written atomically, readable by this user only.
#include <filesystem>

#include <nlohmann/json.hpp>

namespace qrn::online {

void writeCredentials(const std::filesystem::path& path, const nlohmann::json& document);

// An empty object when nothing is at the path; a plain document without "protected" is returned
// as it is. Damaged JSON propagates the JSON library's error; a blob this user cannot unprotect
// throws "Protection de l’identité de cet appareil indisponible.".
nlohmann::json readCredentials(const std::filesystem::path& path);

}  // namespace qrn::online
