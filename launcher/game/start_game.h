#pragma once
// The window's start of the flagship game: a second launcher process in monitor mode.
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/updates/client.h"
#include "platform/process.h"

namespace qrn::launcher {

// The monitor's 11-element argument vector for the game installed in `gameRoot` (empty when it is
// not installed) and described by `installed`. Throws std::runtime_error "Installez d’abord le
// jeu." when it is not installed, and the JSON library's errors for an installed document without
// a string "commit" or "revision" or with "capabilities" that are not a list of strings.
std::vector<std::string> monitorArguments(const std::filesystem::path& gameRoot, const std::filesystem::path& stateRoot,
                                          const std::string& gameUrl, const nlohmann::json& installed, bool editor,
                                          const std::string& accountUrl, bool allowLocalHttp);

// Starts the monitor. The caller owns the process and polls it without blocking.
oravel::platform::Process startGame(const qrn::updates::Client& client, const nlohmann::json& installed, bool editor,
                                    const std::string& accountUrl, bool allowLocalHttp);

}  // namespace qrn::launcher
