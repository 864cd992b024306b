/*
 * Runs removeSuperseded on real folders: releases are installed into a temporary state root
 * through the test support, clutter is added beside them, and the entries left in releases and
 * objects are compared with what the releases' contents predict. Objects are named by the SHA-256
 * of each file's content. The cases cover a held release, pending and finished downloads, damaged
 * documents, a game in its own folder, and links in the stores.
 */
#include "engine/updates/cleanup.h"

#include <functional>
#include <optional>

#include <gtest/gtest.h>

#include "engine/updates/installed_release_test_support.h"
#include "engine/updates/release_hold.h"
#include "tests/support/sample_files.h"
#include "tests/support/temp_folder.h"

namespace qrn::updates {
namespace {
namespace fs = std::filesystem;
using nlohmann::json;
using oravel::testing::writeFile;
using testing::Files;
using testing::installRelease;
using testing::launcherFiles;
using testing::quarrionFiles;

// Lists the names directly inside a folder, empty when the folder does not exist, so a removed
// folder compares as an empty set.
std::set<std::string> entries(const fs::path& folder) {
  std::set<std::string> names;
  if (!fs::exists(folder)) return names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
  return names;
}

// Gives the object names that a set of releases should leave: one per distinct content.
std::set<std::string> objectsOf(std::initializer_list<Files> releases) {
  std::set<std::string> names;
  for (const Files& files : releases) {
    for (const auto& [path, content] : files) names.insert(sha256Text(content));
  }
  return names;
}

class CleanupTest : public ::testing::Test {
 protected:
  // Uses the reserved .invalid domain for the update addresses, so they never resolve.
  Client client() const {
    return Client(state, "https://updates.invalid/quarrion-desktop", false, Game::quarrion,
                  "https://updates.invalid/launcher");
  }
  std::string revision(const json& manifest) const { return manifest.at("revision").get<std::string>(); }

  oravel::testing::TempFolder scratch{"oravel-cleanup"};
  const fs::path state = scratch / "state";
  const Files launcherOne = launcherFiles();
  const Files gameA = quarrionFiles("a");
  const Files gameB = quarrionFiles("b");
  const Files gameC = quarrionFiles("c");
};

// A then B installed in the state root beside the launcher: A's folder and the objects only A
// needs go; the launcher's objects and files that are not engine objects stay.
TEST_F(CleanupTest, OnlyTheCurrentReleaseAndWhatItAndTheLauncherNeedStay) {
  const Client game = client();
  installRelease(state / "launcher", launcherOne, "launcher-1", Component::launcher);
  installRelease(state, gameA, "a", Component::game);
  const json b = installRelease(state, gameB, "b", Component::game);
  // Each piece of clutter tests a rule: notes.txt is not an object name and stays; the unwanted
  // .part and the cut-short .bundle.tmp are object names and go; keep-me is not a release folder
  // name and stays.
  writeFile(state / "objects" / "notes.txt", "a player's file");
  writeFile(state / "objects" / (std::string(64, 'e') + ".part"), "a download nobody wants");
  writeFile(state / "objects" / (std::string(64, 'f') + ".bundle.tmp"), "a bootstrap copy cut short");
  writeFile(state / "releases" / "keep-me" / "file", "not a release");

  removeSuperseded(game);

  EXPECT_EQ(entries(state / "releases"), (std::set<std::string>{revision(b), "keep-me"}));
  // A's objects are gone unless B or the launcher has the same content.
  std::set<std::string> expected = objectsOf({gameB, launcherOne});
  expected.insert("notes.txt");
  EXPECT_EQ(entries(state / "objects"), expected);
  EXPECT_EQ(game.installed(), b);
}

TEST_F(CleanupTest, AHeldReleaseAndItsObjectsStayUntilNothingRunsFromIt) {
  const Client game = client();
  const json a = installRelease(state, gameA, "a", Component::game);
  // A hold on the game root while A is current acts as a game started from A.
  std::optional<ReleaseHold> running(std::in_place, game.gameRoot());
  ASSERT_TRUE(running->held());
  const json b = installRelease(state, gameB, "b", Component::game);

  // While A is held, its folder and objects survive; after the hold is released, the next call
  // takes them.
  removeSuperseded(game);
  EXPECT_EQ(entries(state / "releases"), (std::set<std::string>{revision(a), revision(b)}));
  EXPECT_EQ(entries(state / "objects"), objectsOf({gameA, gameB}));

  running.reset();
  removeSuperseded(game);
  EXPECT_EQ(entries(state / "releases"), std::set<std::string>{revision(b)});
  EXPECT_EQ(entries(state / "objects"), objectsOf({gameB}));
}

TEST_F(CleanupTest, APendingDownloadKeepsItsPartialReleaseAndObjects) {
  const Client game = client();
  installRelease(state, gameA, "a", Component::game);
  const json b = installRelease(state, gameB, "b", Component::game);
  // C half downloaded: one object whole, one ".part", a release folder without its manifest.
  const json c = testing::manifestOf(gameC, "c");
  // The pending document's manifest keeps C's revision folder and every object C names, whole or
  // partial.
  atomicJson(state / "download.json", {{"manifest", c}, {"paused", true}});
  const std::string whole = gameC.at("data/gameplay.json");
  const std::string part = gameC.at("data/combat.json");
  writeFile(state / "objects" / sha256Text(whole), whole);
  // The three-byte partial object stays because its name without ".part" is a digest that C names.
  writeFile(state / "objects" / (sha256Text(part) + ".part"), part.substr(0, 3));
  writeFile(state / "releases" / revision(c) / "data/gameplay.json", whole);

  removeSuperseded(game);
  EXPECT_EQ(entries(state / "releases"), (std::set<std::string>{revision(b), revision(c)}));
  std::set<std::string> expected = objectsOf({gameB});
  expected.insert(sha256Text(whole));
  expected.insert(sha256Text(part) + ".part");
  EXPECT_EQ(entries(state / "objects"), expected);
  // The pending document itself is left untouched.
  EXPECT_EQ(game.pending().at("manifest"), c);
}

// A stop between the switch and the removal of "download.json" leaves a document naming the
// current release: that download is finished.
TEST_F(CleanupTest, APendingDownloadOfTheCurrentReleaseIsFinished) {
  const Client game = client();
  const json a = installRelease(state, gameA, "a", Component::game);
  atomicJson(state / "download.json", {{"manifest", a}, {"paused", false}});
  // pending() already reports nothing for it before the cleanup removes the file.
  EXPECT_EQ(game.pending(), json::object());
  removeSuperseded(game);
  EXPECT_FALSE(fs::exists(state / "download.json"));
  EXPECT_EQ(entries(state / "objects"), objectsOf({gameA}));
}

TEST_F(CleanupTest, NothingIsRemovedWhenWhatIsCurrentIsUnknown) {
  const Client game = client();
  const json launcher = installRelease(state / "launcher", launcherOne, "launcher-1", Component::launcher);
  installRelease(state, gameA, "a", Component::game);
  const json b = installRelease(state, gameB, "b", Component::game);
  const std::set<std::string> objects = entries(state / "objects");
  const struct {
    const char* what;
    std::function<void()> damage;
  } cases[] = {
      {"a current document that is not JSON", [&] { writeFile(state / "current.json", "{"); }},
      {"the current release's manifest not JSON",
       [&] { writeFile(state / "releases" / revision(b) / "manifest.json", "["); }},
      {"a pending document that is not JSON", [&] { writeFile(state / "download.json", "nul"); }},
      {"the launcher release's manifest not JSON",
       [&] { writeFile(state / "launcher" / "releases" / revision(launcher) / "manifest.json", "{"); }},
  };
  // Each case damages one document, then the tree is restored from the saved copy, so the cases
  // cannot affect one another.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    oravel::testing::TempFolder saved{"oravel-saved"};
    fs::copy(state, saved / "state", fs::copy_options::recursive);
    c.damage();
    removeSuperseded(game);
    // In every case the store's needs cannot be read whole, so the cleanup stops before it removes
    // any object.
    EXPECT_EQ(entries(state / "objects"), objects);
    fs::remove_all(state);
    fs::copy(saved / "state", state, fs::copy_options::recursive);
  }
}

// The game in a folder of its own: each store keeps only what its own releases need.
TEST_F(CleanupTest, AGameInAChosenFolderAndTheLauncherEachKeepTheirOwn) {
  const fs::path chosen = scratch / "Jeux";
  fs::create_directories(state);
  // The installation document points the game at the chosen folder, which gives the game and the
  // launcher separate stores.
  atomicJson(state / "installation.json", {{"directory", chosen.string()}});
  const Client game = client();
  installRelease(state / "launcher", launcherOne, "launcher-1", Component::launcher);
  Files launcherTwo = launcherOne;
  // A second launcher release that differs in one file, so launcher-1 is superseded.
  launcherTwo[oravel::platform::executableName("quarrion_launcher")] = "launcher two";
  const json two = installRelease(state / "launcher", launcherTwo, "launcher-2", Component::launcher);
  // A copy of one of A's objects in the state root's store; no release there names it, so it goes.
  writeFile(state / "objects" / sha256Text(gameA.at("data/scenes.json")), gameA.at("data/scenes.json"));
  installRelease(chosen, gameA, "a", Component::game);
  const json b = installRelease(chosen, gameB, "b", Component::game);

  removeSuperseded(game);
  EXPECT_EQ(entries(state / "launcher" / "releases"), std::set<std::string>{revision(two)});
  // Only launcher two's objects stay in the state root, since the game no longer installs there.
  EXPECT_EQ(entries(state / "objects"), objectsOf({launcherTwo}));
  EXPECT_EQ(entries(chosen / "releases"), std::set<std::string>{revision(b)});
  EXPECT_EQ(entries(chosen / "objects"), objectsOf({gameB}));
}

TEST_F(CleanupTest, ALinkInTheStoreIsRemovedAsALink) {
  const Client game = client();
  installRelease(state, gameB, "b", Component::game);
  writeFile(scratch / "outside" / "precious", "x");
  // The links are named like an object and like a release folder, and point outside the state
  // tree.
  fs::create_directory_symlink(scratch / "outside", state / "objects" / std::string(64, 'd'));
  fs::create_directory_symlink(scratch / "outside", state / "releases" / std::string(64, 'd'));
  removeSuperseded(game);
  EXPECT_FALSE(fs::exists(fs::symlink_status(state / "objects" / std::string(64, 'd'))));
  EXPECT_FALSE(fs::exists(fs::symlink_status(state / "releases" / std::string(64, 'd'))));
  // The links are removed without being followed, so the file they point to survives.
  EXPECT_TRUE(fs::exists(scratch / "outside" / "precious"));
}

}  // namespace
}  // namespace qrn::updates
