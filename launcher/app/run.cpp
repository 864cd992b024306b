#include "launcher/app/run.h"

#include <atomic>
#include <iostream>
#include <memory>
#include <optional>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "engine/updates/client.h"
#include "engine/updates/release_hold.h"
#include "engine/updates/verified_program.h"
#include "launcher/app/command_line.h"
#include "launcher/app/progress_line.h"
#include "launcher/app/social_side_panel.h"
#include "launcher/game/launcher_lock.h"
#include "launcher/game/monitor.h"
#include "launcher/game/window_channel.h"
#include "launcher/library/multi_game_manifest.h"
#include "launcher/online/playtest.h"
#include "launcher/telemetry/crash_submission.h"
#include "launcher/telemetry/diagnostics.h"
#include "launcher/telemetry/machine_profile.h"
#include "launcher/telemetry/reporter.h"
#include "launcher/window/desktop_shortcut.h"
#include "launcher/window/graphical.h"
#include "launcher/window/shortcut_starter.h"
#include "platform/input_file.h"
#include "platform/local_channel.h"
#include "platform/platform_name.h"
#include "platform/process.h"
#include "platform/terminal.h"
#include "platform/user_folders.h"
#include "platform/utf8_path.h"

namespace oravel {
namespace {
namespace fs = std::filesystem;
using qrn::updates::Client;
using qrn::updates::Game;

const char* const offlineCheck = "Une connexion est nécessaire pour vérifier les versions.";

void print(const nlohmann::json& document, int indent = -1) {
  std::cout << document.dump(indent) << '\n' << std::flush;
}

std::string launcherExecutable() { return platform::executableName("quarrion_launcher"); }

// Starts the launcher of another release with the same arguments, on the same state tree. What
// starts is the very file checked against the installed release's manifest. It gets standard
// handles of its own (/dev/null), so that whoever reads this launcher's output through a pipe sees
// its end when this launcher exits, not when the new window closes.
void restartInto(const fs::path& release, const nlohmann::json& manifest, std::vector<std::string> arguments,
                 bool statePresent, const fs::path& stateRoot) {
  if (!statePresent) {
    arguments.push_back("--state");
    arguments.push_back(utf8(stateRoot));
  }
  const fs::path executable = release / launcherExecutable();
  const platform::InputFile verified = qrn::updates::openVerifiedProgram(release, manifest, launcherExecutable());
  arguments.at(0) = utf8(executable);
  try {
    platform::ProcessStart request;
    request.executable = executable;
    request.executableDescriptor = verified.descriptor();
    request.arguments = std::move(arguments);
    request.workingFolder = release;
    const qrn::updates::ReleaseHold hold(release);  // handed over, so the new launcher's release stays
    if (hold.held()) request.inheritedDescriptors.push_back(hold.descriptor());
    request.inheritStandardHandles = false;
    platform::Process::start(request);
  } catch (const std::exception&) {
    throw std::runtime_error("Impossible de redémarrer Oravel Games.");
  }
}

// The modes that need the lock and both clients. Returns the exit code, or nothing for the window.
std::optional<int> maintenance(const CommandLine& line, Client& quarrion, Client& veyport, const fs::path& stateRoot) {
  const Options& options = line.options;
  Client& selected = options.game == 1 ? veyport : quarrion;
  Client& other = options.game == 1 ? quarrion : veyport;
  const std::atomic<bool> neverCancelled{false};

  if (!line.shortcutFolder.empty()) {
    const fs::path executable = shortcutProgram(platform::executableFolder(), stateRoot);
    const fs::path link = qrn::createDesktopShortcut(executable, stateRoot, line.shortcutFolder);
    print({{"shortcut", utf8(link)}});
    return 0;
  }
  if (line.machineInfo) {
    print(qrn::telemetry::machineProfile());
    return 0;
  }
  if (!line.targetFolder.empty()) {
    ProgressLine progress(std::cerr, platform::standardErrorIsTerminal());
    selected.moveGame(line.targetFolder, progress.callback(), other.installationRoot());
  }
  if (line.uninstall) {
    selected.uninstallGame();
    print({{"uninstalled", true}});
    return 0;
  }
  if (line.pauseDownload) selected.pauseDownload(true);
  if (line.pauseDownload || line.downloadStatus) {
    print(selected.pending());
    return 0;
  }
  if (line.updateLauncher || line.checkLauncher) {
    if (options.offline) throw std::runtime_error(offlineCheck);
    const nlohmann::json manifest = quarrion.checkLauncher(neverCancelled);
    if (!multiGameManifest(manifest)) throw std::runtime_error("Version du lanceur incompatible.");
    if (line.updateLauncher) {
      ProgressLine progress(std::cerr, platform::standardErrorIsTerminal());
      quarrion.installLauncher(manifest, progress.callback(), neverCancelled);
    }
    print(manifest, 2);
    return 0;
  }
  if (line.check || line.install) {
    if (options.offline) throw std::runtime_error(offlineCheck);
    const nlohmann::json manifest = selected.check(neverCancelled);
    if (line.install) {
      ProgressLine progress(std::cerr, platform::standardErrorIsTerminal());
      selected.install(manifest, progress.callback(), neverCancelled);
    }
    print(manifest, 2);
    return 0;
  }
  if (!line.targetFolder.empty()) {
    print({{"directory", utf8(selected.installationRoot())}});
    return 0;
  }
  return std::nullopt;
}

// The release to hand over to instead of opening the window here: an installed launcher release
// able to manage both games, when this executable is neither that release nor a repair of it.
fs::path installedReleaseToStart(const Options& options, const Client& quarrion) {
  if (!options.selfUpdate || options.frames != 0) return {};
  const fs::path base = platform::executableFolder();
  if (!multiGameManifest(quarrion.installedLauncher())) return {};
  const fs::path release = quarrion.launcherRoot();
  if (fs::weakly_canonical(base) == fs::weakly_canonical(release) || isLocalRepair(base, release)) return {};
  return release;
}

// The launcher release of this state tree that this program runs from, held for as long as it
// runs so that no cleaning takes it away; nothing is held for a launcher run from elsewhere.
qrn::updates::ReleaseHold holdOwnRelease(const fs::path& stateRoot) {
  const fs::path folder = platform::executableFolder();
  std::error_code error;
  const fs::path releases = fs::weakly_canonical(stateRoot / "launcher" / "releases", error);
  if (error || fs::weakly_canonical(folder.parent_path(), error) != releases || error) return {};
  return qrn::updates::ReleaseHold(folder);
}

}  // namespace

bool isLocalRepair(const fs::path& folder, const fs::path& releaseRoot) {
  // One open, without following a link or waiting on a pipe; the size and the line are those of
  // that open file.
  constexpr std::size_t largest = 65;  // a revision and its line feed
  platform::InputFile file;
  if (file.open(folder / "launcher-base-revision") != platform::InputFile::Opened::done || file.size() > largest) {
    return false;
  }
  std::string content;
  if (!file.readUpTo(largest + 1, content) || content.size() > largest) return false;
  try {
    return content.substr(0, content.find('\n')) == utf8(releaseRoot.filename());
  } catch (const std::exception&) {
    return false;
  }
}

int run(const std::vector<std::string>& arguments) {
  // The monitor's argument vector is its own contract with the window, read before any option.
  if (arguments.size() > 1 && arguments[1] == "--monitor-game") return qrn::launcher::monitorGame(arguments);
  CommandLine line = parseCommandLine(arguments);
  if (line.answer == CommandLine::Answer::help) {
    std::cout << usageText() << std::flush;
    return 0;
  }
  if (line.answer == CommandLine::Answer::version) {
    std::cout << versionText() << std::flush;
    return 0;
  }
  Options& options = line.options;
  validateOptions(options);

  if (line.statePath.empty()) line.statePath = platform::userDataFolder();
  settleServiceUrls(options);

  Client quarrion(line.statePath, options.gameUrl, options.allowLocalHttp, Game::quarrion, options.launcherUrl);
  const fs::path stateRoot = quarrion.root;
  const qrn::updates::ReleaseHold ownRelease = holdOwnRelease(stateRoot);

  if (!line.crash.empty()) {
    if (options.offline) return 1;
    const auto access = qrn::online::checkPlaytestAccess(stateRoot, options.accountUrl, options.allowLocalHttp);
    const fs::path folder = qrn::telemetry::diagnosticsDirectory(stateRoot, access);
    return qrn::telemetry::submitCrash(quarrion, folder, line.crash) ? 0 : 1;
  }
  if (line.telemetryFlush) {
    bool sent = false;
    if (!options.offline) {
      qrn::telemetry::Reporter reporter(quarrion, options.accountUrl, options.allowLocalHttp);
      sent = reporter.flush();
    }
    print({{"sent", sent}});
    return 0;
  }

  std::unique_ptr<qrn::launcher::LauncherLock> lock;
  try {
    lock = std::make_unique<qrn::launcher::LauncherLock>(stateRoot);
  } catch (const qrn::launcher::AnotherLauncherOpen&) {
    // A second window would be refused: the open one is brought to the front instead.
    if (opensWindow(line)) {
      platform::sendLocalMessage(stateRoot, qrn::launcher::windowChannelName, qrn::launcher::showWindowMessage);
    }
    throw;
  }
  auto veyport = std::make_unique<Client>(stateRoot / "games" / "veyport", options.veyportUrl,
                                          options.allowLocalHttp, Game::veyport, options.launcherUrl);
  quarrion.finishMove();  // a move cut short by a crash or a kill is finished or undone first
  veyport->finishMove();
  if (const std::optional<int> code = maintenance(line, quarrion, *veyport, stateRoot)) return *code;

  fs::path restart = installedReleaseToStart(options, quarrion);
  if (restart.empty()) restart = graphical(quarrion, *veyport, options, makeSocialSidePanel);
  veyport.reset();
  lock.reset();  // before the restart, so that the next launcher can take it
  if (restart.empty()) return 0;
  restartInto(restart, quarrion.installedLauncher(), arguments, line.statePresent, stateRoot);
  return 0;
}

}  // namespace oravel
