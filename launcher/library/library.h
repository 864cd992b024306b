#pragma once
// The launcher's model of its two games: a snapshot the window copies once per frame, and the one
// slow action at a time (check, install, repair, move, uninstall, account check) run on a worker
// thread. Game index 0 is quarrion, 1 is veyport, everywhere.
#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "engine/updates/client.h"
#include "launcher/core/options.h"
#include "launcher/library/multi_game_manifest.h"
#include "launcher/library/transfer_rate.h"

namespace oravel {

// The fixed catalogue, by game index.
inline constexpr std::array<const char*, 2> gameNames{"Quarrion", "Veyport"};
inline constexpr std::array<const char*, 2> genres{"Action tactique  \u00b7  Fantasy",
                                                   "Simulation  \u00b7  Monde ouvert"};
inline constexpr std::array<const char*, 2> descriptions{
    "Prenez le commandement, repoussez les vagues et d\u00e9fiez vos amis dans le Cirque lunaire.",
    "Explorez Veyport, de ses quartiers anim\u00e9s \u00e0 ses campagnes et ses reliefs."};
// R, G, B, A.
inline constexpr std::array<std::array<std::uint8_t, 4>, 2> accents{{{0xEE, 0xC6, 0x89, 0xFF},
                                                                     {0x8A, 0xE0, 0xC9, 0xFF}}};

enum class Action : std::int32_t {
  none = 0,
  check = 1,          // launcher update check, then both games' latest revisions (game 0)
  install = 2,        // install, update or resume the game to the latest release
  repair = 3,         // install the installed release again, verifying every file
  move = 4,           // move the installation to the folder passed with the request
  uninstall = 5,      // remove the installation
  verifyAccount = 6,  // may this device start game 1? (game 1)
};

struct GameInfo {
  std::string revision;   // installed revision; empty = not installed
  std::string available;  // latest published revision; empty until a check succeeded
  std::string commit;     // source commit of the installed release
  std::string error;      // last error shown to the player
  std::filesystem::path directory;  // installation root
  bool unpublished = false;         // the service has no release of this game
  bool pending = false;             // an unfinished download exists
  bool paused = false;              // that download was paused by the player
  qrn::updates::Progress progress;  // running action, or the saved counts of the pending download
  // The last failure of an action on this game (not of a check): kept on the page until the
  // player starts another action on it or one succeeds.
  std::string failure;
  // Bytes of the latest release the store does not hold yet; known once a check found one.
  std::optional<std::uint64_t> downloadSize;
  // The running download's speed, smoothed over a few seconds, and the time it still needs at
  // that speed; 0 and nothing while unknown.
  double bytesPerSecond = 0;
  std::optional<std::uint64_t> secondsLeft;
};

struct Snapshot {
  std::array<GameInfo, 2> games;
  std::filesystem::path restart;  // root of a freshly installed launcher to restart into
  std::string launcherError;
  Action action = Action::none;
  std::uint64_t actionGame = 0;  // game of the running or last started action
  bool launcherUpdating = false;
  qrn::updates::Progress launcherProgress;
  // Last account check: 0 not signed in or device not bound, 1 e-mail not verified, 2 check
  // failed, 3 allowed to play.
  std::int32_t accountStatus = 0;
  bool accountChecked = false;  // accountStatus answers the verifyAccount started last

  bool installed(std::uint64_t game) const { return !games[game].revision.empty(); }
  bool updateAvailable(std::uint64_t game) const {
    return installed(game) && !games[game].available.empty() && games[game].revision != games[game].available;
  }
  bool needsInstall(std::uint64_t game) const {
    return !installed(game) || games[game].pending || updateAvailable(game);
  }
  bool installing(std::uint64_t game) const {
    return actionGame == game && (action == Action::install || action == Action::repair);
  }
  bool idle() const { return action == Action::none; }
};

class Library {
 public:
  // Reads both games' local state; an unreadable state lands in that game's error.
  Library(qrn::updates::Client& quarrion, qrn::updates::Client& veyport, const Options& options);
  // Raises the stop flag and waits for the worker (a download notices the flag and pauses).
  ~Library();
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;

  Snapshot snapshot() const;

  // Re-reads one game's installed and pending state from disk; lets the client's errors through.
  void refresh(std::uint64_t game);
  // Latest published revision of both games; errors land in each game's error.
  void checkGames();
  // Installs a newer launcher release and sets restart; errors land in launcherError.
  void checkLauncher();

  // Requests one action; dropped silently while another runs. The path is the destination of move.
  // An account check (the step before a game starts) is not held up by a check for updates: that
  // check stops, as a pause stops a download, and the account check follows on the same worker.
  void start(Action action, std::uint64_t game, std::filesystem::path path = {});
  // Pauses the running download or install.
  void pause();
  // Stops a running check for updates (a game is starting); nothing else is stopped. The check
  // ends without an error within a second.
  void stopCheck();

 private:
  void run(Action action, std::uint64_t game, std::filesystem::path path);
  void runAction(Action action, std::uint64_t game, const std::filesystem::path& path);
  qrn::updates::ProgressCallback gameProgress(std::uint64_t game);

  std::array<std::reference_wrapper<qrn::updates::Client>, 2> clients;
  const Options& options;
  mutable std::mutex mutex;
  Snapshot state;
  std::array<TransferRate, 2> rates;  // guarded by the mutex, like the snapshot
  std::atomic<bool> stop{false};
  // The action that follows a check stopped for it, under mutex.
  struct Next {
    Action action = Action::none;
    std::uint64_t game = 0;
    std::filesystem::path path;
  };
  Next next;
  bool closing = false;  // under mutex: the destructor runs, nothing follows
  std::thread worker;
};

}  // namespace oravel
