/*
 * Exercises Library against a local test service that publishes releases and can inject faults on
 * a given path, such as an error status or a stall. A dripping server is used for the slow-check
 * cases. Each test publishes what it needs and builds a Library over two clients that share one
 * state tree. It then drives start, pause or stopCheck, or calls checkGames and checkLauncher
 * directly, and polls snapshots until the library is idle. Request counts from the service show
 * which paths were fetched and which were not.
 */
#include "launcher/library/library.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <set>
#include <string>
#include <thread>

#include "launcher/online/test_account_service.h"
#include "launcher/online/test_user_config.h"
#include "platform/platform_name.h"
#include "tests/support/hostile_server.h"
#include "tests/support/sample_files.h"
#include "tests/support/temp_folder.h"
#include "tests/support/test_service.h"

namespace {

using oravel::Action;
using oravel::Library;
using oravel::Snapshot;
using oravel::testing::FileContents;
using oravel::testing::TempFolder;
using oravel::testing::TestService;
using qrn::updates::Game;

// Service path prefixes by game index; the fixture's clients and options point at the same ones.
constexpr const char* bases[2] = {"/quarrion-desktop", "/veyport-desktop"};
constexpr const char* launcherBase = "/launcher";
// The exact refusal text expected when a move targets a folder inside the other game's
// installation.
const std::string otherGameMessage = "Choisissez un dossier en dehors de l\u2019installation de l\u2019autre jeu.";

// The smallest release each game's manifest gate accepts. `flavour` makes the contents (and so the
// revision) of one publication differ from another; the last file is the largest.
FileContents gameFiles(std::uint64_t game, const std::string& flavour) {
  // Game 1 needs only a readme and its program, while game 0 needs three data files and its
  // program. The filler makes the program the last and largest file, so a stall on that file
  // catches a download partway through.
  if (game == 1) {
    return {{"readme.txt", "Veyport " + flavour},
            {oravel::platform::executableName("veyport"), "veyport program " + flavour + std::string(3000, 'v')}};
  }
  return {{"data/combat.json", R"({"combat": ")" + flavour + R"("})"},
          {"data/gameplay.json", R"({"gameplay": ")" + flavour + R"("})"},
          {"data/scenes.json", R"({"scenes": ")" + flavour + R"("})"},
          {oravel::platform::executableName("quarrion"), "quarrion program " + flavour + std::string(5000, 'q')}};
}

FileContents launcherFiles(const std::string& flavour) {
  // A launcher release is its program plus three assets, and each one varies with flavour.
  return {{oravel::platform::executableName("quarrion_launcher"), "launcher " + flavour + std::string(4000, 'l')},
          {"sans.ttf", "sans " + flavour},
          {"serif.ttf", "serif " + flavour},
          {"launcher.png", "png " + flavour}};
}

// The sum of every file size in a manifest, used as the expected total of a full download.
std::uint64_t totalSize(const nlohmann::json& manifest) {
  std::uint64_t total = 0;
  for (const auto& entry : manifest.at("files")) total += entry.at("size").get<std::uint64_t>();
  return total;
}

class LibraryTest : public ::testing::Test {
 protected:
  // Points every URL at the test service and turns the launcher self-update off, so a check
  // touches only the games unless a test turns it back on.
  LibraryTest() {
    options.gameUrl = service.url(bases[0]);
    options.veyportUrl = service.url(bases[1]);
    options.launcherUrl = service.url(launcherBase);
    options.accountUrl = service.url("/quarrion-api/v1");
    options.allowLocalHttp = true;
    options.selfUpdate = false;
  }

  nlohmann::json publishGame(std::uint64_t game, const std::string& flavour = "one") {
    // Each game and flavour gets its own source folder, so publications never share files on disk.
    const auto source = home / ("source-" + std::to_string(game) + "-" + flavour);
    oravel::testing::writeFiles(source, gameFiles(game, flavour));
    return service.publish(source, bases[game]);
  }

  nlohmann::json publishLauncher(const std::vector<std::string>& capabilities, const std::string& flavour = "one") {
    const auto source = home / ("source-launcher-" + flavour);
    oravel::testing::writeFiles(source, launcherFiles(flavour));
    // Publishes under the launcher prefix with the given capabilities, which the launcher check
    // tests with multiGameManifest.
    return service.publish(source, launcherBase, "launcher", capabilities);
  }

  // How many requests the service received for exactly this path, or below it with a trailing "/".
  std::size_t requestsFor(const std::string& path) const {
    std::size_t count = 0;
    for (const auto& request : service.requests()) {
      const std::string requested = request.value("path", std::string());
      // rfind at position 0 tests for a prefix; the added "/" keeps a prefix from matching a
      // longer sibling path.
      if (requested == path || requested.rfind(path + "/", 0) == 0) ++count;
    }
    return count;
  }

  static std::string manifestPath(std::uint64_t game) {
    // The manifest path for the current platform, which is where the client asks for the current
    // release.
    return std::string(bases[game]) + "/current/" + oravel::platform::name + ".json";
  }
  static std::string objectPath(const char* base, const nlohmann::json& entry) {
    // Objects are fetched by their sha256, so a fault on this path hits exactly one file.
    return std::string(base) + "/objects/" + entry.at("sha256").get<std::string>();
  }

  // Polls the snapshot until the condition holds; the deadline only guards against a hang.
  static Snapshot waitUntil(const Library& library, const std::function<bool(const Snapshot&)>& condition) {
    // The deadline only bounds a hung test; polling every 5 ms normally ends long before it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    Snapshot snapshot = library.snapshot();
    while (!condition(snapshot)) {
      if (std::chrono::steady_clock::now() > deadline) {
        // On timeout the failure is recorded and the last snapshot is returned, so the test's own
        // checks still report what they see.
        ADD_FAILURE() << "the library never reached the awaited state";
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      snapshot = library.snapshot();
    }
    return snapshot;
  }
  static Snapshot waitIdle(const Library& library) {
    return waitUntil(library, [](const Snapshot& snapshot) { return snapshot.idle(); });
  }

  // Plain HTTP, which the options allow through allowLocalHttp.
  TestService service{TestService::Transport::plainHttp};
  TempFolder home{"library-test"};
  std::filesystem::path state = home / "state";
  oravel::Options options;
  // Game 1's client lives in a folder below game 0's state root, so both games share one state
  // tree.
  qrn::updates::Client quarrion{state, service.url(bases[0]), true, Game::quarrion, service.url(launcherBase)};
  qrn::updates::Client veyport{state / "games" / "veyport", service.url(bases[1]), true, Game::veyport,
                               service.url(launcherBase)};
};

TEST_F(LibraryTest, NothingInstalledReadsEmptyGamesWithoutError) {
  const Library library(quarrion, veyport, options);
  const Snapshot snapshot = library.snapshot();
  const qrn::updates::Client* clients[2] = {&quarrion, &veyport};
  for (std::uint64_t game = 0; game < 2; ++game) {
    const oravel::GameInfo& info = snapshot.games[game];
    SCOPED_TRACE(game);
    EXPECT_TRUE(info.revision.empty());
    EXPECT_TRUE(info.available.empty());
    EXPECT_TRUE(info.error.empty()) << info.error;
    EXPECT_FALSE(info.pending);
    EXPECT_FALSE(info.paused);
    // Even with nothing installed, each game's directory is its client's installation root.
    EXPECT_EQ(info.directory, clients[game]->installationRoot());
    EXPECT_TRUE(snapshot.needsInstall(game));
  }
  EXPECT_TRUE(snapshot.idle());
  EXPECT_TRUE(snapshot.restart.empty());
  EXPECT_EQ(snapshot.accountStatus, 0);
}

TEST_F(LibraryTest, UnreadableStateOfOneGameLandsInItsErrorOnly) {
  // A malformed current.json in the state root breaks only game 0's read; the constructor catches
  // the error for each game separately.
  oravel::testing::writeFiles(state, {{"current.json", "{ not json"}});
  const Library library(quarrion, veyport, options);
  const Snapshot snapshot = library.snapshot();
  EXPECT_FALSE(snapshot.games[0].error.empty());
  EXPECT_TRUE(snapshot.games[0].revision.empty());
  EXPECT_TRUE(snapshot.games[1].error.empty()) << snapshot.games[1].error;
}

TEST_F(LibraryTest, InstallClearsTheOldErrorAndPublishesTheInstalledRevision) {
  const nlohmann::json manifest = publishGame(0);
  const std::string revision = manifest.at("revision");
  Library library(quarrion, veyport, options);

  // A 500 on game 0's manifest leaves a check error that start must clear.
  service.setFault({{"path", manifestPath(0)}, {"kind", "status"}, {"status", 500}});
  library.checkGames();
  ASSERT_FALSE(library.snapshot().games[0].error.empty());
  service.clearFaults();

  library.start(Action::install, 0);
  // Read right after start, before the worker could finish, to show that start cleared the error
  // on the calling thread.
  const Snapshot started = library.snapshot();
  EXPECT_TRUE(started.games[0].error.empty());
  const Snapshot done = waitIdle(library);
  const oravel::GameInfo& info = done.games[0];
  EXPECT_TRUE(info.error.empty()) << info.error;
  EXPECT_EQ(info.revision, revision);
  // The install records the installed release's revision as available.
  EXPECT_EQ(info.available, revision);
  EXPECT_EQ(info.commit, manifest.at("commit").get<std::string>());
  EXPECT_FALSE(info.pending);
  EXPECT_FALSE(info.unpublished);
  EXPECT_FALSE(done.needsInstall(0));
  EXPECT_EQ(done.actionGame, 0u);
}

TEST_F(LibraryTest, MissingSecondGameIsUnpublishedWhileMissingFirstGameIsAnError) {
  const std::string revisions[2] = {publishGame(0).at("revision"), publishGame(1).at("revision")};
  Library library(quarrion, veyport, options);
  library.checkGames();
  ASSERT_EQ(library.snapshot().games[0].available, revisions[0]);
  ASSERT_EQ(library.snapshot().games[1].available, revisions[1]);

  // Both manifests answer 404. Only game 1 treats this as unpublished; game 0 keeps its last
  // available revision and shows an error.
  service.setFault(nlohmann::json::array({{{"path", manifestPath(0)}, {"kind", "status"}, {"status", 404}},
                                          {{"path", manifestPath(1)}, {"kind", "status"}, {"status", 404}}}));
  library.checkGames();
  Snapshot snapshot = library.snapshot();
  EXPECT_FALSE(snapshot.games[0].error.empty());
  EXPECT_EQ(snapshot.games[0].available, revisions[0]);
  EXPECT_FALSE(snapshot.games[0].unpublished);
  EXPECT_TRUE(snapshot.games[1].error.empty()) << snapshot.games[1].error;
  EXPECT_TRUE(snapshot.games[1].available.empty());
  EXPECT_TRUE(snapshot.games[1].unpublished);

  // Once the service answers again, a successful check clears the earlier error.
  service.clearFaults();
  library.checkGames();
  snapshot = library.snapshot();
  for (std::uint64_t game = 0; game < 2; ++game) {
    EXPECT_TRUE(snapshot.games[game].error.empty()) << snapshot.games[game].error;
    EXPECT_EQ(snapshot.games[game].available, revisions[game]);
    EXPECT_FALSE(snapshot.games[game].unpublished);
  }
}

TEST_F(LibraryTest, StopWhileTheFirstGameIsCheckedSkipsTheSecond) {
  publishGame(0);
  publishGame(1);
  // A five-second stall on game 0's manifest keeps the check inside game 0 while pause is called.
  service.setFault({{"path", manifestPath(0)}, {"kind", "stall"}, {"ms", 5000}});
  Library library(quarrion, veyport, options);
  library.start(Action::check, 0);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
  // Waits until the stalled request has reached the service, so the pause lands in the middle of
  // the check.
  while (requestsFor(manifestPath(0)) == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_GT(requestsFor(manifestPath(0)), 0u);
  library.pause();
  const Snapshot snapshot = waitIdle(library);
  // No request was made under game 1's prefix: checkGames stopped before the second game.
  EXPECT_EQ(requestsFor(bases[1]), 0u);
  EXPECT_TRUE(snapshot.games[1].available.empty());
  // A stopped check leaves no error.
  EXPECT_TRUE(snapshot.games[1].error.empty());
}

TEST_F(LibraryTest, SecondStartWhileAnActionRunsIsDropped) {
  publishGame(0);
  publishGame(1);
  // The first action is certainly still running when the second request comes.
  service.setFault({{"path", manifestPath(0)}, {"kind", "stall"}, {"ms", 1000}});
  Library library(quarrion, veyport, options);
  library.start(Action::install, 0);
  // This request is dropped because the first install is still running.
  library.start(Action::install, 1);
  const Snapshot started = library.snapshot();
  EXPECT_EQ(started.actionGame, 0u);
  EXPECT_TRUE(started.installing(0));
  const Snapshot done = waitIdle(library);
  EXPECT_TRUE(done.installed(0));
  EXPECT_FALSE(done.installed(1));
  // Nothing at all was fetched for game 1.
  EXPECT_EQ(requestsFor(bases[1]), 0u);
}

// A check for updates held by a server that drips its answer never holds up a game: stopping it
// for the first game, or asking for the second game's account check, ends it within a second or
// two, with no error on the page; the account check then runs at once.
TEST_F(LibraryTest, ACheckHeldByADrippingServerGivesWayToAGame) {
  // A server that sends its answers slowly, so a check stays busy for as long as the test needs.
  oravel::testing::HostileServer dripping({200, std::string(4096, ' '), false, std::chrono::milliseconds(500), 1});
  qrn::updates::Client slowQuarrion{state, dripping.origin() + bases[0], true, Game::quarrion,
                                    dripping.origin() + launcherBase};
  qrn::updates::Client slowVeyport{state / "games" / "veyport", dripping.origin() + bases[1], true, Game::veyport,
                                   dripping.origin() + launcherBase};
  // The two ways a check gives way: a direct stopCheck, or an account check for game 1 that start
  // queues behind the stopped check.
  const std::function<void(Library&)> ways[] = {
      [](Library& library) { library.stopCheck(); },
      [](Library& library) { library.start(Action::verifyAccount, 1); },
  };
  for (const auto& giveWay : ways) {
    Library library(slowQuarrion, slowVeyport, options);
    const int before = dripping.requests();
    library.start(Action::check, 0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (dripping.requests() == before && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_GT(dripping.requests(), before);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // well into the dripping answer
    // The check is still running, so giveWay acts on a live check.
    ASSERT_EQ(library.snapshot().action, Action::check);

    const auto asked = std::chrono::steady_clock::now();
    giveWay(library);
    const Snapshot done = waitIdle(library);
    // The stop must end the check, and any queued account check, within three seconds of the
    // request.
    EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(3));
    EXPECT_TRUE(done.games[0].error.empty()) << done.games[0].error;
    EXPECT_TRUE(done.games[1].error.empty()) << done.games[1].error;
    EXPECT_TRUE(done.launcherError.empty()) << done.launcherError;
    // Only the account-check way ends with actionGame at 1, because run took the queued action on
    // the same worker.
    if (done.actionGame == 1) {
      EXPECT_TRUE(done.accountChecked);  // the account check ran once the check had stopped
    }
  }

  // Nothing else gives way: an install asked for during the check is dropped as before.
  Library library(slowQuarrion, slowVeyport, options);
  library.start(Action::check, 0);
  // An install asked for during a check is not queued: the check keeps running and the install is
  // dropped.
  library.start(Action::install, 1);
  EXPECT_EQ(library.snapshot().action, Action::check);
  library.stopCheck();
  // actionGame is still 0, which shows that the install for game 1 never ran.
  EXPECT_EQ(waitIdle(library).actionGame, 0u);
}

TEST_F(LibraryTest, PauseDuringInstallLeavesAPausedDownloadThatResumes) {
  const nlohmann::json manifest = publishGame(0);
  const nlohmann::json& last = manifest.at("files").back();
  const std::uint64_t total = totalSize(manifest);
  const std::uint64_t beforeLast = total - last.at("size").get<std::uint64_t>();
  // Stalling the last and largest file lets every earlier byte arrive first, and then the download
  // hangs.
  service.setFault({{"path", objectPath(bases[0], last)}, {"kind", "stall"}, {"ms", 5000}});
  {
    Library library(quarrion, veyport, options);
    library.start(Action::install, 0);
    // The pause comes only once the earlier files are counted, so the saved counts are known
    // exactly.
    waitUntil(library, [&](const Snapshot& snapshot) { return snapshot.games[0].progress.done >= beforeLast; });
    library.pause();
    const Snapshot paused = waitIdle(library);
    const oravel::GameInfo& info = paused.games[0];
    EXPECT_TRUE(info.error.empty()) << info.error;
    EXPECT_TRUE(info.pending);
    EXPECT_TRUE(info.paused);
    // Nothing is installed; the download is pending and paused rather than complete.
    EXPECT_TRUE(info.revision.empty());
  }

  // A new library (the next launcher run) reads the paused download back with its counts.
  service.clearFaults();
  // A fresh Library reads the pending download from disk, with no progress text and with the
  // counts saved at the pause.
  Library library(quarrion, veyport, options);
  const oravel::GameInfo read = library.snapshot().games[0];
  EXPECT_TRUE(read.pending);
  EXPECT_TRUE(read.paused);
  EXPECT_TRUE(read.progress.text.empty());
  EXPECT_EQ(read.progress.done, beforeLast);
  EXPECT_EQ(read.progress.total, total);
  EXPECT_TRUE(library.snapshot().needsInstall(0));

  library.start(Action::install, 0);
  const oravel::GameInfo resumed = waitIdle(library).games[0];
  EXPECT_TRUE(resumed.error.empty()) << resumed.error;
  EXPECT_EQ(resumed.revision, manifest.at("revision").get<std::string>());
  EXPECT_FALSE(resumed.pending);
  EXPECT_FALSE(resumed.paused);
}

TEST_F(LibraryTest, FailingInstallShowsItsErrorAndKeepsThePartialDownload) {
  const nlohmann::json manifest = publishGame(0);
  const nlohmann::json& last = manifest.at("files").back();
  const std::uint64_t total = totalSize(manifest);
  // A 500 on the last file makes the install fail after the earlier files. Since stop was not
  // raised, the partial download stays pending and is not marked paused.
  service.setFault({{"path", objectPath(bases[0], last)}, {"kind", "status"}, {"status", 500}});
  Library library(quarrion, veyport, options);
  library.start(Action::install, 0);
  const oravel::GameInfo info = waitIdle(library).games[0];
  EXPECT_FALSE(info.error.empty());
  EXPECT_TRUE(info.revision.empty());
  EXPECT_TRUE(info.pending);
  EXPECT_FALSE(info.paused);
  EXPECT_EQ(info.progress.done, total - last.at("size").get<std::uint64_t>());
  EXPECT_EQ(info.progress.total, total);
}

TEST_F(LibraryTest, AFailedDownloadStaysUntilTheNextActionAndTheCheckKeepsIt) {
  const nlohmann::json manifest = publishGame(0);
  const std::uint64_t total = totalSize(manifest);
  // Every object fails while the manifest still answers, so the check succeeds and the install
  // fails.
  for (const auto& file : manifest.at("files"))
    service.setFault({{"path", objectPath(bases[0], file)}, {"kind", "status"}, {"status", 503}});
  Library library(quarrion, veyport, options);
  library.checkGames();
  // Before any install the store is empty, so the size to fetch is the whole release.
  EXPECT_EQ(library.snapshot().games[0].downloadSize, total) << "nothing in the store yet";

  library.start(Action::install, 0);
  const oravel::GameInfo failed = waitIdle(library).games[0];
  ASSERT_FALSE(failed.failure.empty());
  // failure mirrors the failed action's error, and the speed and time left are reset.
  EXPECT_EQ(failed.failure, failed.error);
  EXPECT_EQ(failed.bytesPerSecond, 0);
  EXPECT_FALSE(failed.secondsLeft);

  // The periodic check succeeds: it clears the check's error, not the download's failure.
  library.start(Action::check, 0);
  const oravel::GameInfo checked = waitIdle(library).games[0];
  EXPECT_EQ(checked.error, "");
  EXPECT_EQ(checked.failure, failed.failure);

  // The player presses the button again: the old reason goes at once, and a success leaves none.
  service.clearFaults();
  library.start(Action::install, 0);
  // Read at once: start has already cleared failure, before the worker runs.
  EXPECT_EQ(library.snapshot().games[0].failure, "");
  const oravel::GameInfo installed = waitIdle(library).games[0];
  EXPECT_EQ(installed.failure, "");
  EXPECT_EQ(installed.revision, manifest.at("revision").get<std::string>());
  // After a successful install, nothing is left to fetch.
  EXPECT_EQ(installed.downloadSize, 0u);
}

TEST_F(LibraryTest, TheDownloadSizeCountsOnlyWhatTheStoreLacks) {
  publishGame(0);
  // Two publications; the install takes the later one.
  const nlohmann::json second = publishGame(0, "two");
  Library library(quarrion, veyport, options);
  library.start(Action::install, 0);
  waitIdle(library);
  ASSERT_EQ(library.snapshot().games[0].revision, second.at("revision").get<std::string>());

  // The next release shares files with the installed one: only the new ones are to fetch.
  FileContents files = gameFiles(0, "two");
  // Only the scenes file changes, so it should be the one object to fetch.
  files["data/scenes.json"] = R"({"scenes": "three"})";
  oravel::testing::writeFiles(home / "source-0-three", files);
  const nlohmann::json third = service.publish(home / "source-0-three", bases[0]);
  const nlohmann::json installed = quarrion.installed();
  std::set<std::string> held;
  for (const auto& file : installed.at("files")) held.insert(file.at("sha256").get<std::string>());
  std::set<std::string> counted;
  std::uint64_t expected = 0;
  for (const auto& file : third.at("files")) {
    const std::string hash = file.at("sha256").get<std::string>();
    // Each new hash is counted once, and hashes held by the installed release are skipped.
    if (!held.contains(hash) && counted.insert(hash).second) expected += file.at("size").get<std::uint64_t>();
  }
  library.checkGames();
  EXPECT_EQ(library.snapshot().games[0].downloadSize, expected);
  // The total is the size of the changed file alone.
  EXPECT_EQ(expected, files["data/scenes.json"].size());
}

TEST_F(LibraryTest, RepairOfAGameNotInstalledInstallsTheLatestWithoutMarkingItAvailable) {
  // Only game 1 is published, and it was never checked, so repair falls back to the latest
  // manifest.
  const std::string revision = publishGame(1).at("revision");
  Library library(quarrion, veyport, options);
  library.start(Action::repair, 1);
  const oravel::GameInfo info = waitIdle(library).games[1];
  EXPECT_TRUE(info.error.empty()) << info.error;
  EXPECT_EQ(info.revision, revision);
  // Unlike install, repair does not set available.
  EXPECT_TRUE(info.available.empty());
}

TEST_F(LibraryTest, RepairRestoresADamagedFileOfTheInstalledRelease) {
  publishGame(1);
  Library library(quarrion, veyport, options);
  library.start(Action::install, 1);
  ASSERT_TRUE(waitIdle(library).installed(1));
  const auto program = veyport.gameRoot() / oravel::platform::executableName("veyport");
  const std::string original = oravel::testing::readFile(program);
  // The program is overwritten with other content to stand for a damaged file.
  oravel::testing::writeFiles(program.parent_path(), {{program.filename().string(), "damaged"}});

  // A newer publication must not be what the repair installs.
  publishGame(1, "two");
  library.start(Action::repair, 1);
  const oravel::GameInfo info = waitIdle(library).games[1];
  EXPECT_TRUE(info.error.empty()) << info.error;
  // The original contents are back, taken from the installed release rather than flavour two.
  EXPECT_EQ(oravel::testing::readFile(program), original);
}

TEST_F(LibraryTest, MoveStaysOutOfTheOtherGamesFolder) {
  Library library(quarrion, veyport, options);
  // A new folder outside both installations, so the move is allowed and the installation root
  // follows it.
  const auto outside = home / "elsewhere" / "veyport";
  library.start(Action::move, 1, outside);
  Snapshot snapshot = waitIdle(library);
  ASSERT_TRUE(snapshot.games[1].error.empty()) << snapshot.games[1].error;
  ASSERT_EQ(snapshot.games[1].directory, veyport.installationRoot());
  // weakly_canonical on both sides so that the two paths compare equal however they are spelled.
  ASSERT_EQ(std::filesystem::weakly_canonical(snapshot.games[1].directory), std::filesystem::weakly_canonical(outside));

  struct Case {
    std::uint64_t game;
    std::filesystem::path target;  // inside the other game's installation root
  };
  const Case cases[] = {{0, outside / "inner"}, {1, state / "inner"}};
  for (const Case& item : cases) {
    SCOPED_TRACE(item.target.string());
    const std::filesystem::path before = library.snapshot().games[item.game].directory;
    library.start(Action::move, item.game, item.target);
    snapshot = waitIdle(library);
    EXPECT_EQ(snapshot.games[item.game].error, otherGameMessage);
    // A refused move leaves the installation where it was.
    EXPECT_EQ(snapshot.games[item.game].directory, before);
  }
}

TEST_F(LibraryTest, UninstallRemovesTheInstalledGame) {
  publishGame(1);
  Library library(quarrion, veyport, options);
  library.start(Action::install, 1);
  ASSERT_TRUE(waitIdle(library).installed(1));
  library.start(Action::uninstall, 1);
  const Snapshot snapshot = waitIdle(library);
  EXPECT_FALSE(snapshot.installed(1));
  EXPECT_FALSE(snapshot.games[1].pending);
  EXPECT_TRUE(snapshot.games[1].error.empty()) << snapshot.games[1].error;
}

TEST_F(LibraryTest, DestroyingTheLibraryDuringADownloadLeavesItPaused) {
  const nlohmann::json manifest = publishGame(0);
  const nlohmann::json& last = manifest.at("files").back();
  const std::uint64_t beforeLast = totalSize(manifest) - last.at("size").get<std::uint64_t>();
  service.setFault({{"path", objectPath(bases[0], last)}, {"kind", "stall"}, {"ms", 5000}});
  {
    // The Library is destroyed at the end of this block while the last file is stalled. The
    // destructor raises stop, so run records the download as paused.
    Library library(quarrion, veyport, options);
    library.start(Action::install, 0);
    waitUntil(library, [&](const Snapshot& snapshot) { return snapshot.games[0].progress.done >= beforeLast; });
  }
  const nlohmann::json pending = quarrion.pending();
  ASSERT_FALSE(pending.empty());
  // Read straight from the client after the Library is gone.
  EXPECT_EQ(pending.value("paused", false), true);
  EXPECT_TRUE(quarrion.installed().empty());
}

TEST_F(LibraryTest, VerifyAccountEndsCheckedWithAStatusAndStartResetsIt) {
  Library library(quarrion, veyport, options);
  // The test asserts only that a status in the range 0 to 3 came back and that the checked flag is
  // set.
  library.start(Action::verifyAccount, 1);
  Snapshot snapshot = waitIdle(library);
  EXPECT_TRUE(snapshot.accountChecked);
  EXPECT_GE(snapshot.accountStatus, 0);
  EXPECT_LE(snapshot.accountStatus, 3);

  library.start(Action::uninstall, 1);
  // Starting any other action resets accountChecked at once, on the calling thread.
  EXPECT_FALSE(library.snapshot().accountChecked);
  waitIdle(library);
}

TEST_F(LibraryTest, VerifyAccountTellsWhetherThisDeviceMayStartTheSecondGame) {
  qrn::online::testing::TestUserConfig config;
  qrn::online::testing::TestAccountService accounts;
  accounts.createAccount("vera");
  accounts.createAccount("walt", false);
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::int32_t status;
  };
  // The cases run in order and their arrangements accumulate. The last case points the account URL
  // at a local port, expecting status 2.
  const Case cases[] = {
      {"nobody signed in", [] {}, 0},
      {"verified address", [&] { accounts.signIn(state / "online", "vera"); }, 3},
      {"address not verified", [&] { accounts.signIn(state / "online", "walt"); }, 1},
      {"account service not accepted", [&] { options.accountUrl = "http://localhost:1/quarrion-api/v1"; }, 2},
  };
  // The test account service's URL is set before the loop, and only the last case changes it.
  options.accountUrl = accounts.baseUrl();
  for (const auto& c : cases) {
    c.arrange();
    // Library keeps options by reference, so each case's changes reach the account check.
    Library library(quarrion, veyport, options);
    library.start(Action::verifyAccount, 1);
    const Snapshot snapshot = waitIdle(library);
    EXPECT_TRUE(snapshot.accountChecked) << c.name;
    EXPECT_EQ(snapshot.accountStatus, c.status) << c.name;
  }
}

TEST_F(LibraryTest, CheckInstallsANewerLauncherAndLeavesTheGamesForAfterTheRestart) {
  options.selfUpdate = true;
  // The launcher release declares multi-game-v1, and none is installed yet, so the check installs
  // it.
  publishLauncher({"multi-game-v1"});
  publishGame(0);
  {
    Library library(quarrion, veyport, options);
    library.start(Action::check, 0);
    const Snapshot snapshot = waitIdle(library);
    EXPECT_TRUE(snapshot.launcherError.empty()) << snapshot.launcherError;
    EXPECT_FALSE(snapshot.launcherUpdating);
    EXPECT_FALSE(snapshot.restart.empty());
    EXPECT_EQ(snapshot.restart, quarrion.launcherRoot());
    // No request for game 0's manifest: once restart is set, the game check is skipped.
    EXPECT_EQ(requestsFor(manifestPath(0)), 0u);
  }

  // The same release again: nothing to install, no restart, no error.
  Library library(quarrion, veyport, options);
  // checkLauncher is called directly; the installed launcher already matches, so nothing is
  // installed.
  library.checkLauncher();
  const Snapshot snapshot = library.snapshot();
  EXPECT_TRUE(snapshot.restart.empty());
  EXPECT_TRUE(snapshot.launcherError.empty()) << snapshot.launcherError;
}

TEST_F(LibraryTest, LauncherCheckFailureIsKeptApartFromTheGames) {
  options.selfUpdate = true;
  const std::string revision = publishGame(0).at("revision");
  struct Case {
    std::vector<std::string> capabilities;
    int status;  // fault on the launcher manifest, 0 for none
    std::string error;  // exact text, empty when any text will do
  };
  // First a launcher without the capability multiGameManifest accepts, refused with the exact
  // text; then a 500 on the launcher manifest, where any message will do.
  const Case cases[] = {{{"account-launch-v1"}, 0, "Version du lanceur incompatible."},
                        {{"multi-game-v1"}, 500, ""}};
  for (const Case& item : cases) {
    SCOPED_TRACE(item.status);
    // The status text is used as the flavour, so each case publishes distinct launcher content.
    publishLauncher(item.capabilities, std::to_string(item.status));
    service.clearFaults();
    if (item.status != 0) {
      service.setFault({{"path", std::string(launcherBase) + "/current/launcher-" + oravel::platform::name + ".json"},
                        {"kind", "status"},
                        {"status", item.status}});
    }
    Library library(quarrion, veyport, options);
    library.start(Action::check, 0);
    const Snapshot snapshot = waitIdle(library);
    if (item.error.empty()) {
      EXPECT_FALSE(snapshot.launcherError.empty());
    } else {
      EXPECT_EQ(snapshot.launcherError, item.error);
    }
    EXPECT_TRUE(snapshot.restart.empty());
    EXPECT_TRUE(quarrion.installedLauncher().empty());
    // The game check still runs after a failed launcher check, and the failure stays in
    // launcherError.
    EXPECT_EQ(snapshot.games[0].available, revision);
  }
}

TEST_F(LibraryTest, CancelledLauncherUpdateLeavesNoError) {
  options.selfUpdate = true;
  const nlohmann::json manifest = publishLauncher({"multi-game-v1"});
  const nlohmann::json& last = manifest.at("files").back();
  const std::uint64_t beforeLast = totalSize(manifest) - last.at("size").get<std::uint64_t>();
  // The launcher's last file is stalled so that the pause lands during installLauncher.
  service.setFault({{"path", objectPath(launcherBase, last)}, {"kind", "stall"}, {"ms", 5000}});
  Library library(quarrion, veyport, options);
  library.start(Action::check, 0);
  waitUntil(library, [&](const Snapshot& snapshot) {
    return snapshot.launcherUpdating && snapshot.launcherProgress.done >= beforeLast;
  });
  // pause raises stop, so checkLauncher's catch records no error, and launcherUpdating is still
  // cleared.
  library.pause();
  const Snapshot snapshot = waitIdle(library);
  EXPECT_TRUE(snapshot.launcherError.empty()) << snapshot.launcherError;
  EXPECT_FALSE(snapshot.launcherUpdating);
  EXPECT_TRUE(snapshot.restart.empty());
}

}  // namespace
