#pragma once
// The summary of what the window showed, written when it closes.
#include <cstdint>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "launcher/library/library.h"

namespace oravel {

// {"selected": name, "games": {name: state...}, "account": account}, and "settings" when given.
nlohmann::json diagnosticsReport(const Snapshot& snapshot, std::uint64_t selectedGame, nlohmann::json account,
                                 nlohmann::json settings = nullptr);

// Writes the report atomically, creating missing folders.
void writeDiagnostics(const std::filesystem::path& path, const nlohmann::json& report);

}  // namespace oravel
