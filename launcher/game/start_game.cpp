/*
 * Builds the argument vector for a second launcher process that runs in monitor mode, then starts
 * that process. The vector carries the launcher path, the game and state roots, the installed
 * commit and revision, two flags and the URLs. startGame reads the executable back from element 0
 * of that same vector and the game root from element 2, so the order in monitorArguments and those
 * indexes must change together.
 */
#include "launcher/game/start_game.h"

#include <stdexcept>

#include "engine/updates/release_hold.h"
#include "platform/platform_name.h"
#include "platform/user_folders.h"
#include "platform/utf8_path.h"

namespace qrn::launcher {

std::vector<std::string> monitorArguments(const std::filesystem::path& gameRoot, const std::filesystem::path& stateRoot,
                                          const std::string& gameUrl, const nlohmann::json& installed, bool editor,
                                          const std::string& accountUrl, bool allowLocalHttp) {
  // An empty game root means the game is not installed; this is checked before the JSON document
  // is touched.
  if (gameRoot.empty()) throw std::runtime_error("Installez d’abord le jeu.");
  const std::filesystem::path launcher =
      oravel::platform::executableFolder() / oravel::platform::executableName("quarrion_launcher");
  // Statistics are on only if the installed document lists the capability string; a missing
  // "capabilities" key leaves them off.
  bool statistics = false;
  if (installed.is_object() && installed.contains("capabilities")) {
    for (const std::string& capability : installed.at("capabilities").get<std::vector<std::string>>())
      statistics = statistics || capability == "rendering-statistics-v1";
  }
  // The order is positional: startGame relies on element 0 being the launcher path and element 2
  // being the game root.
  return {oravel::utf8(launcher),
          "--monitor-game",
          oravel::utf8(gameRoot),
          oravel::utf8(stateRoot),
          installed.at("commit").get<std::string>(),
          installed.at("revision").get<std::string>(),
          statistics ? "1" : "0",
          editor ? "1" : "0",
          gameUrl,
          accountUrl,
          allowLocalHttp ? "1" : "0"};
}

oravel::platform::Process startGame(const qrn::updates::Client& client, const nlohmann::json& installed, bool editor,
                                    const std::string& accountUrl, bool allowLocalHttp) {
  oravel::platform::ProcessStart request;
  request.arguments =
      monitorArguments(client.gameRoot(), client.root, client.url, installed, editor, accountUrl, allowLocalHttp);
  request.executable = oravel::fromUtf8(request.arguments.front());
  // The monitor keeps the release on disk for as long as it runs; it hands its own hold to the game.
  const qrn::updates::ReleaseHold hold(oravel::fromUtf8(request.arguments[2]));
  // The child inherits the hold's descriptor only when a hold was obtained; without one the
  // process is started anyway.
  if (hold.held()) request.inheritedDescriptors.push_back(hold.descriptor());
  // Any failure to start is replaced by a single player-facing message, and the original
  // exception's text is dropped.
  try {
    return oravel::platform::Process::start(request);
  } catch (const std::exception&) {
    throw std::runtime_error("Démarrage du jeu impossible. Essayez Réparer dans les paramètres.");
  }
}

}  // namespace qrn::launcher
