/*
 * Implements the two-game library. One mutex guards the snapshot, the per-game transfer rates and
 * the queued next action, and one worker thread runs one action at a time. start records the
 * action and launches run, which calls runAction and turns failures into player messages. run then
 * clears the action or takes the queued one on the same thread. The atomic stop flag is how pause,
 * stopCheck, a queued account check and the destructor cut an action short. Disk and network work
 * happens outside the lock, and only its results are copied in under it.
 */
#include "launcher/library/library.h"

#include <stdexcept>
#include <utility>

#include "engine/updates/download_size.h"
#include "engine/updates/player_message.h"
#include "launcher/library/account_check.h"

namespace oravel {

namespace {

// Throws a plain runtime_error, so checkLauncher's own refusal passes through the same catch as
// its network errors.
[[noreturn]] void fail(const std::string& message) { throw std::runtime_error(message); }

// Game indexes come from the window; anything but 0 or 1 is a caller bug that must not reach the
// per-game arrays.
void requireGame(std::uint64_t game) {
  // Indexes 0 and 1 pass; anything higher throws before any per-game array is indexed.
  if (game > 1) throw std::out_of_range("Jeu inconnu.");
}

}  // namespace

Library::Library(qrn::updates::Client& quarrion, qrn::updates::Client& veyport, const Options& options)
    : clients{quarrion, veyport}, options(options) {
  // A failure on one game goes into that game's error and does not stop the other game from being
  // read.
  for (std::uint64_t game = 0; game < 2; ++game) {
    try {
      refresh(game);
    } catch (const std::exception& error) {
      const std::lock_guard lock(mutex);
      state.games[game].error = qrn::updates::playerMessage(error);
    }
  }
}

Library::~Library() {
  {
    // Setting closing under the lock stops run from taking a queued action and start from queuing
    // one; any queued action is discarded.
    const std::lock_guard lock(mutex);
    closing = true;
    next = {};
  }
  // The flag is raised after the lock is released; the running action notices it, and the join
  // waits until run returns.
  stop.store(true);
  if (worker.joinable()) worker.join();
}

Snapshot Library::snapshot() const {
  const std::lock_guard lock(mutex);
  return state;
}

void Library::refresh(std::uint64_t game) {
  requireGame(game);
  qrn::updates::Client& client = clients[game];
  // Disk reads and their interpretation happen before the lock, so the window's per-frame copy
  // never waits for them and a malformed document leaves the snapshot untouched.
  std::filesystem::path directory = client.installationRoot();
  const nlohmann::json installed = client.installed();
  const nlohmann::json pending = client.pending();

  // Missing keys read as empty strings, false and zero.
  std::string revision = installed.value("revision", std::string());
  std::string commit = installed.value("commit", std::string());
  const bool paused = pending.value("paused", false);
  qrn::updates::Progress progress;
  progress.done = pending.value("done", std::uint64_t{0});
  progress.total = pending.value("total", std::uint64_t{0});
  // Any pending document that is not empty counts as an unfinished download.
  const bool hasPending = !pending.empty();

  const std::lock_guard lock(mutex);
  GameInfo& info = state.games[game];
  info.directory = std::move(directory);
  info.revision = std::move(revision);
  info.commit = std::move(commit);
  info.pending = hasPending;
  info.paused = paused;
  info.progress = std::move(progress);
}

void Library::checkGames() {
  for (std::uint64_t game = 0; game < 2; ++game) {
    // The flag is tested before each game, so a stop during game 0 skips game 1 entirely.
    if (stop.load()) return;
    std::string latest;
    std::string message;
    bool unpublished = false;
    std::optional<std::uint64_t> downloadSize;
    try {
      refresh(game);
      const nlohmann::json manifest = clients[game].get().check(stop);
      latest = manifest.at("revision").get<std::string>();
      downloadSize = qrn::updates::bytesToFetch(clients[game].get(), manifest);
    } catch (const qrn::updates::HttpError& error) {
      // The second game may simply not be published yet; that is not an error.
      if (error.status == 404 && game == 1) {
        unpublished = true;
      } else {
        message = qrn::updates::playerMessage(error);
      }
    } catch (const std::exception& error) {
      message = qrn::updates::playerMessage(error);
    }
    // Stopped for a game or a pause: a check cut short is no error to show.
    if (stop.load() && latest.empty() && !unpublished) return;

    const std::lock_guard lock(mutex);
    GameInfo& info = state.games[game];
    // A failed check keeps the last revision and size found; only an unpublished game 1 has them
    // cleared.
    if (!latest.empty()) {
      info.available = std::move(latest);
      info.downloadSize = downloadSize;
    } else if (unpublished) {
      info.available.clear();
      info.downloadSize.reset();
    }
    // error is overwritten on every check, so a successful check clears an earlier check error,
    // while failure is left alone.
    info.unpublished = unpublished;
    info.error = std::move(message);
  }
}

void Library::checkLauncher() {
  // The launcher is checked and installed through game 0's client.
  qrn::updates::Client& client = clients[0];
  try {
    const nlohmann::json manifest = client.checkLauncher(stop);
    if (!multiGameManifest(manifest)) fail("Version du lanceur incompatible.");
    const std::string installedRevision = client.installedLauncher().value("revision", std::string());
    const std::string newRevision = manifest.at("revision").get<std::string>();
    // An equal revision installs nothing and leaves restart empty; either way a completed check
    // clears launcherError.
    if (installedRevision != newRevision) {
      {
        const std::lock_guard lock(mutex);
        // launcherUpdating is cleared after the catch, whatever the outcome.
        state.launcherUpdating = true;
        state.launcherProgress = {};
      }
      client.installLauncher(
          manifest,
          [this](const qrn::updates::Progress progress) {
            const std::lock_guard lock(mutex);
            state.launcherProgress = progress;
          },
          stop);
      std::filesystem::path root = client.launcherRoot();
      const std::lock_guard lock(mutex);
      state.restart = std::move(root);
    }
    const std::lock_guard lock(mutex);
    state.launcherError.clear();
  } catch (const std::exception& error) {
    // A cancelled update (pause or teardown) is not an error to show.
    if (!stop.load()) {
      const std::lock_guard lock(mutex);
      state.launcherError = qrn::updates::playerMessage(error);
    }
  }
  const std::lock_guard lock(mutex);
  state.launcherUpdating = false;
}

void Library::start(Action action, std::uint64_t game, std::filesystem::path path) {
  requireGame(game);
  {
    const std::lock_guard lock(mutex);
    // The one exception to dropping a request is an account check asked for during a check. It is
    // queued in next and the check is stopped, so run starts it without going idle. This is not
    // done while closing, because the destructor discards next.
    if (state.action == Action::check && action == Action::verifyAccount && !closing) {
      next = {action, game, std::move(path)};
      // Reset right away, so the window does not see the previous answer while the check winds
      // down.
      state.accountChecked = false;
      state.games[game].error.clear();
      stop.store(true);
      return;
    }
    if (state.action != Action::none) return;
    state.action = action;
    state.actionGame = game;
    state.accountChecked = false;
    // A check clears neither error nor failure; a failed check overwrites error, and failure
    // stays.
    if (action != Action::check) {
      state.games[game].error.clear();
      state.games[game].failure.clear();
    }
    rates[game].reset();
    state.games[game].bytesPerSecond = 0;
    state.games[game].secondsLeft.reset();
  }
  // The previous worker has already set the action back to none; it is only finishing.
  if (worker.joinable()) worker.join();
  // Cleared once no worker is running and before the new one starts.
  stop.store(false);
  try {
    worker = std::thread(&Library::run, this, action, game, std::move(path));
  } catch (...) {
    // Without a worker nobody would ever end the action; leave the library usable.
    const std::lock_guard lock(mutex);
    state.action = Action::none;
    throw;
  }
}

void Library::pause() { stop.store(true); }

void Library::stopCheck() {
  const std::lock_guard lock(mutex);
  // Raises stop only for a check, so this call never pauses a download.
  if (state.action == Action::check) stop.store(true);
}

qrn::updates::ProgressCallback Library::gameProgress(std::uint64_t game) {
  return [this, game](const qrn::updates::Progress progress) {
    // The timestamp is taken before the lock, so waiting for the lock does not skew the rate.
    const auto now = TransferRate::Clock::now();
    const std::lock_guard lock(mutex);
    GameInfo& info = state.games[game];
    rates[game].add(progress.done, progress.total, now);
    info.bytesPerSecond = rates[game].bytesPerSecond();
    info.secondsLeft = rates[game].secondsLeft();
    info.progress = progress;
  };
}

void Library::runAction(Action action, std::uint64_t game, const std::filesystem::path& path) {
  qrn::updates::Client& client = clients[game];
  switch (action) {
    case Action::none:
      break;
    case Action::check:
      if (options.selfUpdate) checkLauncher();
      // After a launcher update the program is about to restart; the game check can wait.
      if (snapshot().restart.empty()) checkGames();
      break;
    case Action::install: {
      // Install always fetches the current manifest. Afterwards it records that manifest's
      // revision as available and the size left to fetch as zero.
      const nlohmann::json manifest = client.check(stop);
      client.install(manifest, gameProgress(game), stop);
      refresh(game);
      std::string revision = manifest.at("revision").get<std::string>();
      const std::lock_guard lock(mutex);
      state.games[game].available = std::move(revision);
      state.games[game].unpublished = false;
      state.games[game].downloadSize = 0;
      break;
    }
    case Action::repair: {
      // Repair reinstalls the installed manifest, so a newer publication is not taken; with
      // nothing installed it falls back to the latest release and does not mark it available.
      nlohmann::json manifest = client.installed();
      if (manifest.empty()) manifest = client.check(stop);
      client.install(manifest, gameProgress(game), stop);
      refresh(game);
      break;
    }
    case Action::move:
      // The other game's installation root is passed so that the client can judge the destination
      // against it.
      client.moveGame(path, gameProgress(game), clients[1 - game].get().installationRoot());
      refresh(game);
      break;
    case Action::uninstall:
      client.uninstallGame();
      refresh(game);
      break;
    case Action::verifyAccount: {
      // The account check uses game 0's client root as the state directory, whatever game index
      // was requested.
      const std::int32_t status = checkAccount(clients[0].get().root, options.accountUrl, options.allowLocalHttp);
      const std::lock_guard lock(mutex);
      state.accountStatus = status;
      state.accountChecked = true;
      break;
    }
  }
}

void Library::run(Action action, std::uint64_t game, std::filesystem::path path) {
  for (;;) {
    try {
      runAction(action, game, path);
      if (action != Action::check) {
        const std::lock_guard lock(mutex);
        state.games[game].failure.clear();
      }
    } catch (const std::exception& error) {
      // Errors during this cleanup are swallowed, so the player sees the action's own error.
      try {
        // A pause stops the download through the stop flag; record it as a paused download so the
        // page offers to resume it.
        if (stop.load() && (action == Action::install || action == Action::repair)) {
          clients[game].get().pauseDownload(true);
        }
        // Re-read from disk so the snapshot shows any partial download that was left behind.
        refresh(game);
      } catch (...) {
      }
      // A stopped action shows no error. Otherwise error is set and, for anything but a check,
      // copied into failure, so a later successful check does not erase it.
      if (!stop.load()) {
        const std::lock_guard lock(mutex);
        state.games[game].error = qrn::updates::playerMessage(error);
        if (action != Action::check) state.games[game].failure = state.games[game].error;
      }
    }
    const std::lock_guard lock(mutex);
    // Speed and time left are reset after every action, whether it succeeded or not.
    state.games[game].bytesPerSecond = 0;
    state.games[game].secondsLeft.reset();
    // Nothing is queued, or the destructor is running: the action ends and the worker returns.
    if (next.action == Action::none || closing) {
      state.action = Action::none;
      return;
    }
    // The action a stopped check made way for, with no idle moment in between.
    action = std::exchange(next.action, Action::none);
    game = next.game;
    path = std::move(next.path);
    state.action = action;
    state.actionGame = game;
    // stop was raised only to end the check, so it is lowered again for the queued action.
    stop.store(false);
  }
}

}  // namespace oravel
