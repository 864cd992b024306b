/*
 * Drives Client::moveGame, finishMove and uninstallGame against real folders under a temporary
 * directory, and calls copyTree and launcherObjects directly. Each test installs a launcher
 * release at state_/launcher and a game release at state_, acts, then checks installationRoot, the
 * installed manifest and which files remain at both places. Failures are provoked in three ways:
 * through the global afterCopyForTesting hook, which TearDown clears; through fifos and symbolic
 * links; or by writing by hand the record, marker and temporaries a move cut short would leave,
 * then calling finishMove.
 */
#include "engine/updates/move.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <map>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/updates/client.h"
#include "engine/updates/installed_release_test_support.h"
#include "engine/updates/release_hold.h"
#include "platform/platform_name.h"
#include "tests/support/failure.h"
#include "tests/support/sample_files.h"
#include "tests/support/temp_folder.h"

namespace fs = std::filesystem;
using nlohmann::json;
using oravel::testing::failureOf;
using oravel::testing::readFile;
using oravel::testing::writeFile;
using qrn::updates::Client;
using qrn::updates::Component;
using qrn::updates::Game;
using ::testing::HasSubstr;
using ::testing::StartsWith;

namespace {

using qrn::updates::testing::Files;
using qrn::updates::testing::installRelease;
using qrn::updates::testing::launcherFiles;
using qrn::updates::testing::manifestOf;
using qrn::updates::testing::quarrionFiles;

// Only the owner's execute bit is checked; it shows that a copy kept the source's permission bits.
bool executable(const fs::path& file) {
  return (fs::status(file).permissions() & fs::perms::owner_exec) != fs::perms::none;
}

class MoveTest : public ::testing::Test {
 protected:
  // The hook is global to the engine, so clearing it here keeps a test that stopped early from
  // altering copies in later tests.
  void TearDown() override { qrn::updates::afterCopyForTesting = nullptr; }

  Client client(Game game = Game::quarrion) const {
    // Quarrion's state root is state_ itself, whose store also holds the launcher's objects;
    // veyport gets its own root below state_/games.
    const fs::path root = game == Game::quarrion ? state_ : state_ / "games" / "veyport";
    return Client(root, "https://updates.invalid/quarrion-desktop", false, game, "https://updates.invalid/launcher");
  }
  // A game installed in the state root next to an installed launcher sharing one object.
  json installBoth() {
    installRelease(state_ / "launcher", launcherFiles(), "launcher-1", Component::launcher);
    // The returned game manifest is what later checks compare with installed() to show that a
    // move, or a refused or failed one, left the game intact.
    return installRelease(state_, quarrionFiles("one"), "game-1", Component::game);
  }
  // Store objects are named by the SHA-256 of their content, so this gives the file name of any
  // content in an objects folder.
  std::string object(const std::string& content) const { return qrn::updates::sha256Text(content); }

  oravel::testing::TempFolder temp_{"oravel-move"};
  const fs::path top_ = temp_.path();
  const fs::path state_ = top_ / "state";
};

TEST_F(MoveTest, MovesAnInstalledGameAndKeepsTheLaunchersObjectsInTheOldStore) {
  Client game = client();
  const json manifest = installBoth();
  writeFile(state_ / "objects" / "unrelated", "nobody names me");
  const std::string signature = R"({"keyId": "k", "signature": "s"})";
  writeFile(state_ / "current.json.sig", signature);  // the current release's signature goes with it
  const fs::path target = top_ / "Games" / "Quarrion";

  std::vector<qrn::updates::Progress> reports;
  // An empty third argument means there is no other game's folder to keep clear of.
  game.moveGame(target, [&](const qrn::updates::Progress p) { reports.push_back(p); }, {});

  EXPECT_EQ(game.installationRoot(), fs::weakly_canonical(target));
  EXPECT_EQ(json::parse(readFile(state_ / "installation.json")), json({{"directory", target.string()}}));
  EXPECT_EQ(game.installed(), manifest);
  const fs::path release = game.gameRoot();
  EXPECT_EQ(release, target / "releases" / manifest["revision"].get<std::string>());
  EXPECT_EQ(readFile(release / "data/gameplay.json"), quarrionFiles("one").at("data/gameplay.json"));
  // The executable bit survives the copy, since copyAndHash creates the copy like its source.
  EXPECT_TRUE(executable(release / oravel::platform::executableName("quarrion")));
  for (const auto& [path, content] : quarrionFiles("one")) EXPECT_TRUE(fs::exists(target / "objects" / object(content)));

  // The old place: the game is gone, the launcher's objects (even one the game shared) and
  // objects no manifest names stay.
  EXPECT_FALSE(fs::exists(state_ / "releases" / manifest["revision"].get<std::string>()));
  EXPECT_FALSE(fs::exists(state_ / "current.json"));
  EXPECT_FALSE(fs::exists(state_ / "current.json.sig"));
  EXPECT_EQ(readFile(target / "current.json.sig"), signature);
  // An object only the game names leaves the old store once the move is finished.
  EXPECT_FALSE(fs::exists(state_ / "objects" / object(quarrionFiles("one").at("data/scenes.json"))));
  EXPECT_TRUE(fs::exists(state_ / "objects" / object("bytes the launcher ships too")));
  EXPECT_TRUE(fs::exists(state_ / "objects" / object("launcher program")));
  // A file no manifest names is neither moved nor removed.
  EXPECT_TRUE(fs::exists(state_ / "objects" / "unrelated"));
  EXPECT_FALSE(game.installedLauncher().empty());

  // Release files are copied before store objects, and the total covers both, so the last report
  // is about objects, with done equal to total. The documents current.json, current.json.sig and
  // download.json are copied without any report.
  ASSERT_FALSE(reports.empty());
  EXPECT_EQ(reports.front().text, "Déplacement du jeu");
  EXPECT_EQ(reports.back().text, "Déplacement des téléchargements");
  EXPECT_EQ(reports.back().done, reports.back().total);
  for (std::size_t i = 1; i < reports.size(); ++i) EXPECT_GE(reports[i].done, reports[i - 1].done);
}

TEST_F(MoveTest, MovesOnToASecondFolderAndLeavesTheFirstEmpty) {
  Client game = client();
  const json manifest = installBoth();
  const fs::path first = top_ / "first";
  const fs::path second = top_ / "second";
  // The first move leaves the state root; the second starts from a chosen folder and must clean
  // that one too.
  game.moveGame(first, {}, {});
  game.moveGame(second, {}, {});

  EXPECT_EQ(game.installationRoot(), second);
  EXPECT_EQ(game.installed(), manifest);
  EXPECT_FALSE(fs::exists(first / "releases"));
  EXPECT_FALSE(fs::exists(first / "current.json"));
  EXPECT_FALSE(fs::exists(first / "objects"));  // the folder the first move made goes with it
  // Moving to where it already is changes nothing.
  game.moveGame(second / ".", {}, {});
  EXPECT_EQ(game.installationRoot(), second);
  EXPECT_EQ(game.installed(), manifest);
}

TEST_F(MoveTest, PlacingBeforeTheFirstInstallationOnlyRecordsTheFolder) {
  Client game = client();
  const fs::path target = top_ / "empty target";
  fs::create_directories(target);
  // With nothing installed, survey finds no releases or named objects, so the move only creates
  // the new store and switches the root.
  game.moveGame(target, {}, {});
  EXPECT_EQ(game.installationRoot(), target);
  EXPECT_TRUE(game.installed().empty());
  EXPECT_TRUE(fs::is_directory(target / "objects"));
  EXPECT_TRUE(fs::is_empty(target / "objects"));
  EXPECT_TRUE(fs::is_empty(target / "releases"));
}

TEST_F(MoveTest, APausedDownloadMovesWithItsPartialObjects) {
  Client game = client();
  installBoth();
  const Files next = quarrionFiles("two");
  const json pendingManifest = manifestOf(next, "game-2");
  // paused starts false so that pauseDownload(true) visibly changes it; the snapshot taken after
  // it must survive the move unchanged.
  qrn::updates::atomicJson(state_ / "download.json", {{"manifest", pendingManifest}, {"paused", false}});
  const std::string partName = object(next.at("data/gameplay.json")) + ".part";
  // Five bytes of a partial download: addObjectNames adds a ".part" name for each digest of the
  // pending manifest, so this file moves with the rest.
  writeFile(state_ / "objects" / partName, next.at("data/gameplay.json").substr(0, 5));
  game.pauseDownload(true);
  const json before = game.pending();

  const fs::path target = top_ / "moved";
  game.moveGame(target, {}, {});
  EXPECT_EQ(game.pending(), before);
  EXPECT_TRUE(game.pending()["paused"].get<bool>());
  EXPECT_EQ(readFile(target / "objects" / partName), next.at("data/gameplay.json").substr(0, 5));
  // The old copies of the partial object and of download.json go once the switch is made.
  EXPECT_FALSE(fs::exists(state_ / "objects" / partName));
  EXPECT_FALSE(fs::exists(state_ / "download.json"));
}

TEST_F(MoveTest, RefusedTargetsLeaveTheInstallationAsItWas) {
  Client game = client();
  Client second = client(Game::veyport);
  const json manifest = installBoth();
  const fs::path other = top_ / "veyport";
  // Veyport is moved first so that its folder exists and can be passed as the other game's
  // installation.
  second.moveGame(other, {}, {});
  fs::create_directories(top_ / "full");
  writeFile(top_ / "full" / "something", "x");
  writeFile(top_ / "a file", "x");
  fs::create_directories(top_ / "real");
  fs::create_directory_symlink(top_ / "real", top_ / "link");

  const std::string distinct = "Choisissez un dossier distinct du dossier actuel et du cache du lanceur.";
  const std::string otherGame = "Choisissez un dossier en dehors de l’installation de l’autre jeu.";
  const std::string notEmpty = "Choisissez un dossier vide pour installer ou déplacer le jeu.";
  // Each target trips one check in moveGame's order: inside or around the state root, inside or
  // around the other game, then a folder that is not empty or is a file.
  const struct {
    fs::path target;
    std::string message;
  } cases[] = {
      {state_ / "games" / "quarrion", distinct},
      {state_ / "launcher", distinct},
      {top_, distinct},
      {other, otherGame},
      {other / "inside", otherGame},
      {top_ / "full", notEmpty},
      {top_ / "a file", notEmpty},
      {top_ / "link", "Lien symbolique refusé : " + (top_ / "link").string()},
  };
  for (const auto& refused : cases) {
    SCOPED_TRACE(refused.target);
    // Every refusal happens before the move record is written, so the root and manifest stay as
    // they were.
    EXPECT_EQ(failureOf([&] { game.moveGame(refused.target, {}, other); }), refused.message);
    EXPECT_EQ(game.installationRoot(), state_);
    EXPECT_EQ(game.installed(), manifest);
  }
  // Nothing was created, through the link, inside the folder it points to.
  EXPECT_TRUE(fs::is_empty(top_ / "real"));

  // Once elsewhere, the game cannot go back below the state root or into its own folder.
  const fs::path elsewhere = top_ / "elsewhere";
  game.moveGame(elsewhere, {}, other);
  // state_/games/back lies inside the state root, so it is refused even though the game no longer
  // lives there.
  EXPECT_EQ(failureOf([&] { game.moveGame(state_ / "games" / "back", {}, other); }), distinct);
  EXPECT_EQ(failureOf([&] { game.moveGame(elsewhere / "releases" / "x", {}, other); }), distinct);
  EXPECT_EQ(game.installationRoot(), elsewhere);
  EXPECT_EQ(game.installed(), manifest);
}

TEST_F(MoveTest, AFailureWhileCopyingIsUndoneAndTheOldInstallationStaysCurrent) {
  const json manifest = installBoth();
  const struct {
    std::string name;
    std::function<void()> arrange;
    std::function<void(const fs::path&)> afterCopy;
    std::string message;
  } cases[] = {
      {"a release file differs from its source",
       {},
       [](const fs::path& copy) {
         // Appending one byte after the copy makes its SHA-256 differ from the source's, so the
         // verification inside copyTree fails.
         if (copy.filename() == "scenes.json") std::ofstream(copy, std::ios::app) << "!";
       },
       "La copie du jeu n’a pas pu être vérifiée."},
      {"a store object differs from its source",
       {},
       [&](const fs::path& copy) {
         // Any file copied into objects is altered, so the first store object fails with the
         // store's own message.
         if (copy.parent_path().filename() == "objects") std::ofstream(copy, std::ios::app) << "!";
       },
       "Le cache déplacé n’a pas pu être vérifié."},
      {"the disk fills up in the middle of the store",
       {},
       [&](const fs::path& copy) {
         // Thrown from inside the hook as a failed write would be; HasSubstr is needed because the
         // text of filesystem_error holds more than the system message.
         if (copy.filename() == object("{}"))
           throw fs::filesystem_error("write", copy, std::make_error_code(std::errc::no_space_on_device));
       },
       "No space left on device"},
      {"a special file in a release",
       [&] { ASSERT_EQ(::mkfifo((state_ / "releases" / manifest["revision"].get<std::string>() / "zz.fifo").c_str(), 0600), 0); },
       {},
       "Fichier spécial refusé dans l’installation."},
  };
  // The fifo case comes last because its fifo stays in the release, while the other cases leave
  // nothing behind once their failed moves are undone.
  for (const auto& failing : cases) {
    SCOPED_TRACE(failing.name);
    if (failing.arrange) failing.arrange();
    qrn::updates::afterCopyForTesting = failing.afterCopy;
    Client game = client();
    // All cases reuse one target, which works only because undoCopy leaves it empty after each
    // failure.
    const fs::path target = top_ / "target";
    EXPECT_THAT(failureOf([&] { game.moveGame(target, {}, {}); }), HasSubstr(failing.message));
    qrn::updates::afterCopyForTesting = nullptr;

    EXPECT_TRUE(fs::is_directory(target));
    // The target stays as an empty folder, because undoCopy removes only the names a move writes
    // into it.
    EXPECT_TRUE(fs::is_empty(target));
    // installation.json is written last inside the try, so no failure reaches it and the state
    // root stays current.
    EXPECT_FALSE(fs::exists(state_ / "installation.json"));
    EXPECT_EQ(game.installationRoot(), state_);
    EXPECT_EQ(game.installed(), manifest);
    for (const auto& [path, content] : quarrionFiles("one")) {
      EXPECT_EQ(readFile(game.gameRoot() / path), content);
      EXPECT_EQ(readFile(state_ / "objects" / object(content)), content);
    }
  }
}

// A move cut short leaves a marked partial copy in its target: a later move of the same game
// there takes it away and proceeds; anything else in the folder still refuses it.
TEST_F(MoveTest, APartialCopyOfThisGameInTheTargetIsTakenAwayByTheNextMove) {
  const json manifest = installBoth();
  const fs::path target = top_ / "target";
  // Writes the marker as a finished document, plus a truncated release file and a partial object,
  // as a copy cut short would leave them.
  const auto leaveCopy = [&](const json& marker) {
    fs::create_directories(target);
    qrn::updates::atomicJson(target / "move-in-progress.json", marker);
    writeFile(target / "releases" / manifest["revision"].get<std::string>() / "data" / "combat.json", "{\"com");
    writeFile(target / "objects" / (object("{}") + ".part"), "{");
  };
  // Only the game and state fields are compared with the client; source is written but not
  // checked.
  const json ours = {{"game", "quarrion"}, {"source", state_.string()}, {"state", state_.string()}};
  const std::string notEmpty = "Choisissez un dossier vide pour installer ou déplacer le jeu.";
  // A marker for the other game or for another state root fails the field comparison. The player's
  // notes.txt is not a name a move writes. A marker that is a JSON string makes at() throw, which
  // counts as not ours.
  const struct {
    std::string name;
    json marker;
    std::function<void()> extra;
  } refused[] = {
      {"a copy of the other game", {{"game", "veyport"}, {"source", state_.string()}, {"state", state_.string()}}, {}},
      {"a copy made for another state folder", {{"game", "quarrion"}, {"source", "/x"}, {"state", "/elsewhere"}}, {}},
      {"a copy beside a player's file", ours, [&] { writeFile(target / "notes.txt", "mine"); }},
      {"a marker that is no JSON", "not an object", {}},
  };
  Client game = client();
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    leaveCopy(c.marker);
    if (c.extra) c.extra();
    EXPECT_EQ(failureOf([&] { game.moveGame(target, {}, {}); }), notEmpty);
    // A refused folder is left exactly as it was, partial object included.
    EXPECT_TRUE(fs::exists(target / "objects" / (object("{}") + ".part")));
    EXPECT_EQ(game.installationRoot(), state_);
    // Cleared so that each case starts from a fresh copy.
    fs::remove_all(target);
  }

  leaveCopy(ours);
  // The accepted partial copy is removed before copying, so the truncated combat.json is replaced
  // by the full file and the partial object is gone.
  game.moveGame(target, {}, {});
  EXPECT_EQ(game.installationRoot(), target);
  EXPECT_EQ(game.installed(), manifest);
  EXPECT_EQ(readFile(game.gameRoot() / "data" / "combat.json"), quarrionFiles("one").at("data/combat.json"));
  EXPECT_FALSE(fs::exists(target / "objects" / (object("{}") + ".part")));
  // The marker and the record both go once finishMove sees that the switch was made.
  EXPECT_FALSE(fs::exists(target / "move-in-progress.json"));
  EXPECT_FALSE(fs::exists(state_ / "move.json"));
}

// The record of a move cut short tells the next start what is left: the partial copy when the
// switch was not made, the old place when it was.
TEST_F(MoveTest, AMoveCutShortIsUndoneOrFinishedByTheNextStart) {
  const json manifest = installBoth();
  const fs::path target = top_ / "target";
  Client game = client();

  // Cut short while copying: the switch was not made, the copy goes, the installation stays.
  fs::create_directories(target);
  // Record and marker as a move cut short during the copy leaves them, while the root still points
  // at state_.
  qrn::updates::atomicJson(target / "move-in-progress.json",
                           {{"game", "quarrion"}, {"source", state_.string()}, {"state", state_.string()}});
  writeFile(target / "releases" / manifest["revision"].get<std::string>() / oravel::platform::executableName("quarrion"), "half");
  qrn::updates::atomicJson(state_ / "move.json", {{"from", state_.string()}, {"to", target.string()}});
  // The installation root still equals the record's from, so finishMove drops the marker's
  // temporary, removes the marked copy, then the record.
  game.finishMove();
  EXPECT_TRUE(fs::is_directory(target));
  EXPECT_TRUE(fs::is_empty(target));
  EXPECT_FALSE(fs::exists(state_ / "move.json"));
  EXPECT_EQ(game.installationRoot(), state_);
  EXPECT_EQ(game.installed(), manifest);

  // A game still running from the old place when the switch was made: its release stays, and
  // the record with it, until the next start finds nothing running.
  auto running = std::make_unique<qrn::updates::ReleaseHold>(game.gameRoot());
  ASSERT_TRUE(running->held());
  game.moveGame(target, {}, {});
  EXPECT_EQ(game.installationRoot(), target);
  const fs::path oldRelease = state_ / "releases" / manifest["revision"].get<std::string>();
  EXPECT_TRUE(fs::exists(oldRelease / oravel::platform::executableName("quarrion")));
  EXPECT_TRUE(fs::exists(state_ / "move.json"));
  // The old documents are already gone although the held release stays, so the switch was made and
  // the documents were cleaned.
  EXPECT_FALSE(fs::exists(state_ / "current.json"));
  game.finishMove();
  EXPECT_TRUE(fs::exists(oldRelease / oravel::platform::executableName("quarrion")));

  running.reset();
  // With the hold released, the next finishMove removes the old release and the record.
  game.finishMove();
  EXPECT_FALSE(fs::exists(oldRelease));
  EXPECT_FALSE(fs::exists(state_ / "move.json"));
  EXPECT_FALSE(fs::exists(target / "move-in-progress.json"));
  // Only the launcher's objects stay in the old store.
  std::set<std::string> left;
  // Compared as sets of file names, so a leftover of any other name fails the check.
  for (const auto& entry : fs::directory_iterator(state_ / "objects")) left.insert(entry.path().filename().string());
  std::set<std::string> launcher;
  for (const auto& [path, content] : launcherFiles()) launcher.insert(object(content));
  EXPECT_EQ(left, launcher);
  EXPECT_EQ(game.installed(), manifest);

  // A record that is not JSON is dropped.
  writeFile(state_ / "move.json", "{");
  // read throws on the truncated JSON, so from and to stay empty and are not absolute; nothing is
  // acted on, and the record is removed.
  game.finishMove();
  EXPECT_FALSE(fs::exists(state_ / "move.json"));
}

TEST_F(MoveTest, LinksInTheInstallationAreRefusedBeforeAnythingIsCopied) {
  const json manifest = installBoth();
  const fs::path release = state_ / "releases" / manifest["revision"].get<std::string>();
  const fs::path hash = object(quarrionFiles("one").at("data/scenes.json"));
  // The pointee does not matter: each case only needs an entry that is a link where the engine
  // expects a file.
  const struct {
    std::string name;
    fs::path link;
    fs::path pointee;
  } cases[] = {
      {"a link inside a release", release / "data" / "linked.json", "/etc/hostname"},
      {"a named object that is a link", state_ / "objects" / hash, "/etc/hostname"},
      {"current.json that is a link", state_ / "current.json", release / "manifest.json"},
  };
  for (const auto& linked : cases) {
    SCOPED_TRACE(linked.name);
    const fs::path saved = top_ / "saved";
    // A real file of the same name is put aside and restored after the move, so each case starts
    // from the intact installation.
    if (fs::exists(linked.link)) fs::rename(linked.link, saved);
    fs::create_symlink(linked.pointee, linked.link);
    Client game = client();
    // Each link is met at a different stage: the release walk in survey, the named-object check in
    // survey, or the document loop in copyInstallation.
    const std::string message = failureOf([&] { game.moveGame(top_ / "target", {}, {}); });
    fs::remove(linked.link);
    if (fs::exists(saved)) fs::rename(saved, linked.link);
    EXPECT_EQ(message, "Lien symbolique refusé.");
    EXPECT_EQ(game.installationRoot(), state_);
    EXPECT_EQ(game.installed(), manifest);
    // Whether the refusal comes during the survey or during the copy, the target ends empty.
    EXPECT_TRUE(fs::is_empty(top_ / "target"));
  }
}

TEST_F(MoveTest, CopyTreeCopiesNestedFoldersAndRefusesLinksAndSpecialFiles) {
  const fs::path source = top_ / "source";
  writeFile(source / "a" / "b" / "deep.txt", "deep");
  writeFile(source / "tool", "#!/bin/sh\n");
  fs::permissions(source / "tool", fs::perms::owner_all);
  std::uint64_t copied = 0;
  std::vector<qrn::updates::Progress> reports;
  // 14 is the sum of both files' sizes, 4 bytes for deep.txt and 10 for the shell line, so copied
  // ends equal to total.
  qrn::updates::copyTree(source, top_ / "copy", [&](const qrn::updates::Progress p) { reports.push_back(p); }, copied, 14);
  EXPECT_EQ(copied, 14u);
  EXPECT_EQ(readFile(top_ / "copy" / "a" / "b" / "deep.txt"), "deep");
  EXPECT_TRUE(executable(top_ / "copy" / "tool"));
  // One report per regular file; folders themselves report nothing.
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports.back().text, "Déplacement du jeu");
  EXPECT_EQ(reports.back().done, 14u);

  // The link sits one folder down, so the refusal comes from the recursive call.
  fs::create_symlink("/etc", source / "a" / "escape");
  EXPECT_EQ(failureOf([&] { qrn::updates::copyTree(source, top_ / "copy2", {}, copied, 0); }),
            "Un lien symbolique empêche le déplacement du jeu.");
  // The link is refused before any copy of it is made.
  EXPECT_FALSE(fs::exists(top_ / "copy2" / "a" / "escape"));
  fs::remove(source / "a" / "escape");
  // Reaching the fifo shows that copyTree refuses anything that is neither a link, a folder nor a
  // regular file.
  ASSERT_EQ(::mkfifo((source / "a" / "pipe").c_str(), 0600), 0);
  EXPECT_EQ(failureOf([&] { qrn::updates::copyTree(source, top_ / "copy3", {}, copied, 0); }),
            "Fichier spécial refusé dans l’installation.");
}

TEST_F(MoveTest, UninstallKeepsTheLaunchersObjectsInTheStateRoot) {
  Client game = client();
  const json manifest = installBoth();
  // A ".part" object that nothing names still goes: removal goes by object name, not by what a
  // manifest lists.
  writeFile(state_ / "objects" / (object("partial") + ".part"), "par");
  qrn::updates::atomicJson(state_ / "download.json", {{"manifest", manifestOf(quarrionFiles("two"), "game-2")}, {"paused", true}});

  // The game lives in the state root, so keep holds the launcher's objects, and only those
  // survive.
  game.uninstallGame();
  EXPECT_TRUE(game.installed().empty());
  EXPECT_TRUE(game.pending().empty());
  // releases held only release folders, so removing the emptied folder succeeds.
  EXPECT_FALSE(fs::exists(state_ / "releases"));
  std::set<std::string> left;
  for (const auto& entry : fs::directory_iterator(state_ / "objects")) left.insert(entry.path().filename().string());
  EXPECT_EQ(left, qrn::updates::launcherObjects(state_));
  // Matching the count of launcher files shows that their contents differ, each giving one object.
  EXPECT_EQ(left.size(), launcherFiles().size());
  EXPECT_FALSE(game.installedLauncher().empty());
}

TEST_F(MoveTest, UninstallInAChosenFolderEmptiesItsStoreAndKeepsTheFolder) {
  Client game = client();
  installBoth();
  const fs::path chosen = top_ / "chosen";
  game.moveGame(chosen, {}, {});
  // Outside the state root nothing is kept, so every object goes while the objects folder itself
  // stays.
  game.uninstallGame();
  EXPECT_TRUE(game.installed().empty());
  EXPECT_TRUE(fs::is_empty(chosen / "objects"));
  EXPECT_FALSE(fs::exists(chosen / "releases"));
  // Uninstalling does not change the chosen root.
  EXPECT_EQ(game.installationRoot(), chosen);
  EXPECT_FALSE(game.installedLauncher().empty());
}

TEST_F(MoveTest, UninstallRefusesALinkedReleasesFolderBeforeRemovingAnything) {
  Client game = client();
  const json manifest = installBoth();
  const fs::path elsewhere = top_ / "elsewhere";
  // The releases folder is replaced by a link to its real contents elsewhere.
  fs::rename(state_ / "releases", elsewhere);
  fs::create_directory_symlink(elsewhere, state_ / "releases");
  // The link check runs over all engine names before any removal, so the documents and the store
  // below are still present.
  EXPECT_EQ(failureOf([&] { game.uninstallGame(); }), "Lien symbolique refusé.");
  EXPECT_TRUE(fs::exists(state_ / "current.json"));
  EXPECT_TRUE(fs::exists(elsewhere / manifest["revision"].get<std::string>() / "manifest.json"));
  EXPECT_TRUE(fs::exists(state_ / "objects" / object("{}")));
}

TEST_F(MoveTest, UninstallRemovesOnlyWhatTheEngineNamesAndFollowsNoLink) {
  Client game = client();
  const json manifest = installBoth();
  const fs::path chosen = top_ / "chosen";
  game.moveGame(chosen, {}, {});
  // What else lives there (another program's files, say a repository's object store) stays,
  // and so does what a link inside a release points to.
  const fs::path outside = top_ / "outside";
  writeFile(outside / "precious.txt", "keep me");
  const fs::path release = chosen / "releases" / manifest["revision"].get<std::string>();
  // A link inside a release leads to outside files; removing the release must not follow it.
  fs::create_directory_symlink(outside, release / "linked");
  // Entries in objects and releases that are not object or release names stay; ab is a folder, so
  // nothing inside it is looked at.
  writeFile(chosen / "objects" / "ab" / "cdef0123", "a repository's object");
  writeFile(chosen / "objects" / "notes.txt", "notes");
  writeFile(chosen / "releases" / "my-mods" / "mod.txt", "mod");
  writeFile(chosen / "readme.txt", "readme");

  game.uninstallGame();
  EXPECT_TRUE(game.installed().empty());
  EXPECT_FALSE(fs::exists(release));
  EXPECT_FALSE(fs::exists(chosen / "current.json"));
  EXPECT_EQ(readFile(outside / "precious.txt"), "keep me");
  EXPECT_EQ(readFile(chosen / "objects" / "ab" / "cdef0123"), "a repository's object");
  EXPECT_EQ(readFile(chosen / "objects" / "notes.txt"), "notes");
  EXPECT_EQ(readFile(chosen / "releases" / "my-mods" / "mod.txt"), "mod");
  EXPECT_EQ(readFile(chosen / "readme.txt"), "readme");
  // Only the two foreign entries remain in the store; every game object is gone.
  for (const auto& entry : fs::directory_iterator(chosen / "objects")) {
    EXPECT_TRUE(entry.path().filename() == "ab" || entry.path().filename() == "notes.txt") << entry.path();
  }
}

TEST_F(MoveTest, LauncherObjectsAreThoseOfEveryInstalledLauncherRelease) {
  // Without a launcher releases folder the set is empty rather than an error.
  EXPECT_TRUE(qrn::updates::launcherObjects(state_).empty());
  installRelease(state_ / "launcher", launcherFiles(), "launcher-1", Component::launcher);
  Files newer = launcherFiles();
  newer["sans.ttf"] = "newer sans";
  installRelease(state_ / "launcher", newer, "launcher-2", Component::launcher);
  const std::set<std::string> objects = qrn::updates::launcherObjects(state_);
  EXPECT_TRUE(objects.contains(object("sans")));
  EXPECT_TRUE(objects.contains(object("newer sans")));
  // Only sans.ttf changed between the releases, so the union has one more object than either
  // release alone.
  EXPECT_EQ(objects.size(), launcherFiles().size() + 1);
}

}  // namespace

// A move takes away every folder it made at the old place, so the game can always come back to a
// folder it left; and a target that holds only what the engine itself leaves (empty folders of
// its own, the temporary of a marker never put in place) counts as empty.
TEST_F(MoveTest, AFolderHoldingOnlyTheEnginesLeftoversCountsAsEmpty) {
  Client game = client();
  const json manifest = installBoth();
  const fs::path first = top_ / "first";
  const fs::path second = top_ / "second";
  // Moving away from first and then back shows that the move out removed the folders it made
  // there, leaving first empty and acceptable.
  game.moveGame(first, {}, {});
  game.moveGame(second, {}, {});
  EXPECT_TRUE(fs::is_directory(first));
  EXPECT_TRUE(fs::is_empty(first));
  game.moveGame(first, {}, {});
  EXPECT_EQ(game.installationRoot(), first);
  EXPECT_EQ(game.installed(), manifest);

  const json marker = {{"game", "quarrion"}, {"source", first.string()}, {"state", state_.string()}};
  const std::string notEmpty = "Choisissez un dossier vide pour installer ou déplacer le jeu.";
  // Accepted cases hold only what holdsOnlyEngineLeftovers allows; refused ones add a file in a
  // store or release folder, or a folder of another name.
  const struct {
    std::string name;
    std::function<void(const fs::path&)> leave;
    bool accepted;
  } cases[] = {
      {"empty folders of the engine",
       [](const fs::path& t) {
         fs::create_directories(t / "objects");
         // A 64-character name stands as a release folder, holding only an empty data folder.
         fs::create_directories(t / "releases" / std::string(64, 'a') / "data");
       },
       true},
      {"the temporary of a marker", [&](const fs::path& t) { writeFile(t / "move-in-progress.json.tmp", marker.dump().substr(0, 9)); }, true},
      {"a marker's temporary beside an empty store",
       [&](const fs::path& t) {
         fs::create_directories(t / "objects");
         writeFile(t / "move-in-progress.json.tmp", marker.dump());
       },
       true},
      {"a player's file in an engine folder", [](const fs::path& t) { writeFile(t / "objects" / "notes.txt", "mine"); }, false},
      {"a file in a release folder", [](const fs::path& t) { writeFile(t / "releases" / std::string(64, 'b') / "x", "x"); }, false},
      {"a folder of another program", [](const fs::path& t) { fs::create_directories(t / "saves"); }, false},
  };
  int index = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh target for each case, since each accepted one becomes the installation.
    const fs::path target = top_ / ("target-" + std::to_string(++index));
    fs::create_directories(target);
    c.leave(target);
    // The root before the move; after an accepted case, this old place must be left empty.
    const fs::path before = game.installationRoot();
    if (c.accepted) {
      game.moveGame(target, {}, {});
      EXPECT_EQ(game.installationRoot(), target);
      EXPECT_FALSE(fs::exists(target / "move-in-progress.json.tmp"));
      EXPECT_FALSE(fs::exists(target / "move-in-progress.json"));
      EXPECT_TRUE(fs::is_empty(before)) << "the old place keeps no folder of the move";
    } else {
      EXPECT_EQ(failureOf([&] { game.moveGame(target, {}, {}); }), notEmpty);
      EXPECT_EQ(game.installationRoot(), before);
    }
    EXPECT_EQ(game.installed(), manifest);
  }
}

// The temporaries of the engine's move documents and a marker whose move never got further are
// taken away by the next start (and so by a check or a move, which begin the same way).
TEST_F(MoveTest, TheNextStartRemovesTheTemporariesOfAMoveCutShort) {
  const json manifest = installBoth();
  const fs::path target = top_ / "target";
  Client game = client();
  const json marker = {{"game", "quarrion"}, {"source", state_.string()}, {"state", state_.string()}};
  const json record = {{"from", state_.string()}, {"to", target.string()}};
  const struct {
    std::string name;
    std::function<void()> leave;
  } cases[] = {
      {"the record's temporary", [&] { writeFile(state_ / "move.json.tmp", record.dump().substr(0, 7)); }},
      {"the marker's temporary",
       [&] {
         // The record is written in full so finishMove acts on it; the truncated marker temporary
         // beside it is removed because the root still equals from.
         qrn::updates::atomicJson(state_ / "move.json", record);
         writeFile(target / "move-in-progress.json.tmp", marker.dump().substr(0, 12));
       }},
      {"a marker with nothing copied yet",
       [&] {
         qrn::updates::atomicJson(state_ / "move.json", record);
         // A marker alone is a copy of ours, so removeOwnLeftover takes it away and leaves the
         // target empty.
         qrn::updates::atomicJson(target / "move-in-progress.json", marker);
       }},
      {"the temporary of the installation document",
       [&] {
         qrn::updates::atomicJson(state_ / "move.json", record);
         qrn::updates::atomicJson(target / "move-in-progress.json", marker);
         writeFile(target / "objects" / object("{}"), "{}");
         // The unfinished installation document is removed before the record is read, so the root
         // stays state_ and the copied object and marker go with the partial copy.
         writeFile(state_ / "installation.json.tmp", json({{"directory", target.string()}}).dump());
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::create_directories(target);
    c.leave();
    game.finishMove();
    for (const char* name : {"move.json", "move.json.tmp", "installation.json.tmp"}) {
      // symlink_status checks the entry itself, so even a link of that name would be seen.
      EXPECT_FALSE(fs::exists(fs::symlink_status(state_ / name))) << name;
    }
    EXPECT_TRUE(fs::is_empty(target));
    EXPECT_EQ(game.installationRoot(), state_);
    EXPECT_EQ(game.installed(), manifest);
    // Removed so that each case starts with a fresh target.
    fs::remove_all(target);
  }
}
