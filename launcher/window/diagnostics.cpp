/*
 * Builds the JSON summary of the launcher's games and writes it to disk. diagnosticsReport turns a
 * library Snapshot into one object per game, keyed by the game's name, next to the selected game's
 * name and the account. writeDiagnostics creates any missing parent folders, then hands the report
 * to the updates client's atomic JSON writer.
 */
#include "launcher/window/diagnostics.h"

#include <utility>

#include "engine/updates/client.h"
#include "platform/utf8_path.h"

namespace oravel {

nlohmann::json diagnosticsReport(const Snapshot& snapshot, std::uint64_t selectedGame, nlohmann::json account,
                                 nlohmann::json settings) {
  nlohmann::json games = nlohmann::json::object();
  for (std::size_t game = 0; game < snapshot.games.size(); ++game) {
    const GameInfo& info = snapshot.games[game];
    // installed is derived, not stored: a game counts as installed when its revision string is
    // non-empty. secondsLeft becomes JSON null when there is no estimate.
    games[gameNames[game]] = {{"installed", !info.revision.empty()},
                              {"revision", info.revision},
                              {"available", info.available},
                              {"directory", utf8(info.directory)},
                              {"error", info.error},
                              {"failure", info.failure},
                              {"bytesPerSecond", info.bytesPerSecond},
                              {"secondsLeft", info.secondsLeft ? nlohmann::json(*info.secondsLeft) : nlohmann::json()},
                              {"pending", info.pending},
                              {"unpublished", info.unpublished}};
  }
  nlohmann::json report = {
      {"selected", gameNames[selectedGame]}, {"games", std::move(games)}, {"account", std::move(account)}};
  if (!settings.is_null()) report["settings"] = std::move(settings);
  return report;
}

void writeDiagnostics(const std::filesystem::path& path, const nlohmann::json& report) {
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
  qrn::updates::atomicJson(path, report);
}

}  // namespace oravel
