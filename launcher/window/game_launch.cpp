#include "launcher/window/game_launch.h"

#include <stdexcept>

#include "engine/updates/release_hold.h"
#include "launcher/game/start_game.h"
#include "platform/platform_name.h"
#include "platform/utf8_path.h"

namespace oravel {

platform::Process launchQuarrion(qrn::updates::Client& client, bool editor, const Options& options) {
  return qrn::launcher::startGame(client, client.installed(), editor, options.accountUrl, options.allowLocalHttp);
}

// The second game has no monitor: started directly, in its installation folder, with no
// arguments, no crash folder and no log.
platform::Process launchVeyport(qrn::updates::Client& client, const Options&) {
  const std::filesystem::path root = client.gameRoot();
  if (root.empty()) throw std::runtime_error("Installez d’abord Veyport.");
  platform::ProcessStart request;
  request.executable = root / platform::executableName("veyport");
  request.arguments = {utf8(request.executable)};
  request.workingFolder = root;
  const qrn::updates::ReleaseHold hold(root);  // the release stays on disk while the game runs
  if (hold.held()) request.inheritedDescriptors.push_back(hold.descriptor());
  return platform::Process::start(request);
}

}  // namespace oravel
