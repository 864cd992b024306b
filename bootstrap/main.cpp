// The bootstrap program: makes sure a complete, verified launcher release is installed in the
// player's state tree (from the release it carries when needed), then starts it with the
// player's arguments. It never contacts the network.
#include <chrono>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>
#include <vector>

#include "bootstrap/arguments.h"
#include "bootstrap/launcher_selection.h"
#include "bootstrap/resource_table.h"
#include "engine/updates/client.h"
#include "engine/updates/file_primitives.h"
#include "engine/updates/player_message.h"
#include "engine/updates/release_hold.h"
#include "engine/updates/verified_program.h"
#include "launcher/core/service_origins.h"
#include "launcher/game/window_channel.h"
#include "platform/local_channel.h"
#include "platform/message_box.h"
#include "platform/platform_name.h"
#include "platform/process.h"
#include "platform/user_folders.h"
#include "platform/utf8_path.h"

namespace fs = std::filesystem;

namespace {

// How long a caller waits for the result of a launcher mode.
constexpr std::chrono::milliseconds kLauncherWait{120000};

fs::path stateFolder(const qrn::bootstrap::Arguments& arguments) {
  if (arguments.stateFolder) return fs::absolute(oravel::fromUtf8(*arguments.stateFolder));
  try {
    return oravel::platform::userDataFolder();
  } catch (const std::runtime_error&) {
    qrn::updates::fail("Dossier utilisateur indisponible.");
  }
}

int run(int argc, char** argv) {
  const qrn::bootstrap::Arguments arguments = qrn::bootstrap::readArguments(std::vector<std::string>(argv + 1, argv + argc));
  // The launcher's default addresses; the bootstrap itself never contacts them.
  const std::string origin(oravel::defaultServiceOrigin);
  qrn::updates::Client client(stateFolder(arguments), origin + "/quarrion-desktop", false, qrn::updates::Game::quarrion,
                              origin + "/launcher");
  fs::path folder;
  try {
    folder = qrn::bootstrap::selectLauncher(client, qrn::bootstrap::embeddedResources());
  } catch (const qrn::launcher::AnotherLauncherOpen&) {
    // A window is open on this tree: bring it to the front, unless a caller waits for a result.
    if (!arguments.waitForLauncher) {
      oravel::platform::sendLocalMessage(client.root, qrn::launcher::windowChannelName,
                                         qrn::launcher::showWindowMessage);
    }
    throw;
  }
  const std::string program = oravel::platform::executableName("quarrion_launcher");
  const fs::path executable = folder / program;
  // What starts is the very file checked here, whatever is put at its path meanwhile.
  const oravel::platform::InputFile verified =
      qrn::updates::openVerifiedProgram(folder, client.installedLauncher(), program);

  oravel::platform::ProcessStart start;
  start.executable = executable;
  start.arguments = qrn::bootstrap::launcherArguments(arguments, oravel::utf8(client.root));
  start.arguments.insert(start.arguments.begin(), oravel::utf8(executable));
  start.workingFolder = folder;
  // The launcher keeps its release on disk for as long as it runs, whatever updates it installs.
  const qrn::updates::ReleaseHold hold(folder);
  if (hold.held()) start.inheritedDescriptors.push_back(hold.descriptor());
  start.executableDescriptor = verified.descriptor();
  oravel::platform::Process launcher;
  try {
    launcher = oravel::platform::Process::start(start);
  } catch (const std::runtime_error&) {
    qrn::updates::fail("Ouverture du lanceur impossible.");
  }
  if (!arguments.waitForLauncher) return 0;
  const auto end = launcher.wait(kLauncherWait);
  return end ? end->code : 1;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const std::exception& error) {
    const std::string message = qrn::updates::playerMessage(error);
    std::fprintf(stderr, "%s\n", message.c_str());
    oravel::platform::showErrorBox("Oravel Games", message);
    return 1;
  }
}
