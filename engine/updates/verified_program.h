#pragma once
// The program of an installed release, opened once and checked through that open file against its
// manifest entry, to be started from the same descriptor: nothing swapped in at its path between
// the check and the start can run in its place.
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/input_file.h"

namespace qrn::updates {

// `release` / `path`, opened without following a link, must be the regular file of the size and
// SHA-256 that `manifest` gives for `path` (compared exactly). Otherwise fails with
// "Lanceur endommagé : relancez le fichier téléchargé.".
oravel::platform::InputFile openVerifiedProgram(const std::filesystem::path& release, const nlohmann::json& manifest,
                                                const std::string& path);

}  // namespace qrn::updates
