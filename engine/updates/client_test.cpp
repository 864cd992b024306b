/*
 * Tests the update client against a state tree in a temporary folder: which game and launcher
 * addresses it accepts, the folders its constructor makes, and how it reads the installation root,
 * installed manifests, release roots and pending downloads from documents under that root. Each
 * test owns its TempFolder, so no test sees another's state. Documents are planted with
 * atomicJson, or raw with writeFile when they must be broken. Failures are compared by their
 * player-facing text through failureOf. Links planted in place of documents, folders or partial
 * downloads check that every reader refuses them.
 */
#include <gtest/gtest.h>

#include "engine/updates/client.h"
#include "engine/updates/file_primitives.h"
#include "engine/updates/manifest_test_support.h"
#include "platform/platform_name.h"
#include "tests/support/failure.h"
#include "tests/support/sample_files.h"
#include "tests/support/temp_folder.h"

namespace qrn::updates {
namespace {
namespace fs = std::filesystem;
using nlohmann::json;
using oravel::testing::failureOf;
using oravel::testing::readFile;
using oravel::testing::TempFolder;
using oravel::testing::writeFile;

// Each case is tried once as the game address and once as the launcher address. The other address
// stays a good HTTPS one, so any refusal comes from the case alone.
TEST(ClientUrls, AcceptanceTable) {
  struct Case {
    const char* url;
    bool allowLocal;
    const char* stored;  // nullptr: refused
  };
  const Case cases[] = {
      {"https://updates.example.com/quarrion-desktop", false, "https://updates.example.com/quarrion-desktop"},
      {"https://updates.example.com/quarrion-desktop///", false, "https://updates.example.com/quarrion-desktop"},
      {"https://u", false, "https://u"},
      {"https://", false, nullptr},  // trailing slashes go first: nothing of a host is left
      {"https:///", false, nullptr},
      {"HTTPS://updates.example.com", false, nullptr},
      {"http://updates.example.com", false, nullptr},
      {"http://127.0.0.1:8080", false, nullptr},
      {"", false, nullptr},
      {"", true, nullptr},
      {"ftp://updates.example.com", true, nullptr},
      {"http://127.0.0.1:8080", true, "http://127.0.0.1:8080"},
      {"http://localhost:1/quarrion-desktop/", true, "http://localhost:1/quarrion-desktop"},
      {"http://localhost/quarrion-desktop", true, nullptr},
      {"http://127.0.0.2:80", true, nullptr},
      {"http://localhost:80/a?b", true, nullptr},
      {"http://localhost:80@evil.example", true, nullptr},
  };
  // Every case builds its client on the same state path.
  TempFolder folder;
  for (const Case& c : cases) {
    for (bool launcherSide : {false, true}) {
      const std::string good = "https://updates.example.com/launcher";
      try {
        // Members are initialised in declaration order, root first, so a refused address throws
        // after the state path is resolved but before any folder is made.
        Client client(folder.path() / "state", launcherSide ? good : c.url, c.allowLocal, Game::quarrion,
                      launcherSide ? c.url : good);
        // ASSERT stops the test when an address that should be refused was accepted.
        ASSERT_NE(c.stored, nullptr) << c.url << " accepted";
        EXPECT_EQ(launcherSide ? client.launcherUrl : client.url, c.stored);
      } catch (const std::runtime_error& error) {
        EXPECT_EQ(c.stored, nullptr) << c.url << " refused";
        EXPECT_STREQ(error.what(), "Une adresse HTTPS est requise.");
      }
    }
  }
}

class ClientState : public ::testing::Test {
 protected:
  // Returning a non-copyable Client by value relies on guaranteed copy elision of the prvalue.
  Client client(Game game = Game::quarrion) {
    return Client(state(), "https://updates.example.com/q", false, game, "https://updates.example.com/launcher");
  }
  fs::path state() const { return folder.path() / "state"; }
  TempFolder folder;
};

TEST_F(ClientState, ConstructorCreatesTheTreeAndRefusesALinkedRoot) {
  const Client c = client();
  // The stored root is the resolved location, so it is compared with the canonical state path.
  EXPECT_EQ(c.root, fs::canonical(state()));
  EXPECT_TRUE(fs::is_directory(state() / "objects"));
  EXPECT_TRUE(fs::is_directory(state() / "releases"));

  // A link as the last component is refused by resolvedLocation, and the message shows the path as
  // it was given.
  fs::create_symlink(state(), folder.path() / "alias");
  EXPECT_EQ(failureOf([&] {
              Client(folder.path() / "alias", "https://a", false, Game::quarrion, "https://b");
            }),
            "Lien symbolique refusé : " + (folder.path() / "alias").string());
}

TEST_F(ClientState, InstallationRoot) {
  const Client c = client();
  EXPECT_EQ(c.installationRoot(), c.root);

  const fs::path elsewhere = folder.path() / "Games" / "Quarrion";
  // The directory is stored with a trailing slash, and the check below shows it coming back
  // without one.
  writeFile(c.root / "installation.json", json{{"directory", elsewhere.string() + "/"}}.dump());
  EXPECT_EQ(c.installationRoot(), elsewhere);

  writeFile(c.root / "installation.json", R"({"directory":"relative/games"})");
  EXPECT_EQ(failureOf([&] { c.installationRoot(); }), "Répertoire d’installation invalide.");

  writeFile(c.root / "installation.json", R"({"directory":5})");
  // A directory that is not a string escapes as nlohmann's type_error, not as a player message.
  EXPECT_THROW(c.installationRoot(), json::type_error);

  fs::remove(c.root / "installation.json");
  // The link points at a file that does not exist: a dangling link is refused all the same.
  fs::create_symlink(folder.path() / "nowhere.json", c.root / "installation.json");
  EXPECT_EQ(failureOf([&] { c.installationRoot(); }), "Lien symbolique refusé.");
}

TEST_F(ClientState, InstalledComponentsAndTheirRoots) {
  const Client quarrion = client();
  EXPECT_EQ(quarrion.installed(), json::object());
  EXPECT_EQ(quarrion.installedLauncher(), json::object());
  EXPECT_TRUE(quarrion.gameRoot().empty());
  EXPECT_TRUE(quarrion.launcherRoot().empty());

  const json game = validManifest();
  const fs::path release = quarrion.root / "releases" / std::string(64, 'b');
  atomicJson(quarrion.root / "current.json", game);
  fs::create_directories(release);
  // A current document alone is not enough: the release folder must also hold the platform's
  // executable.
  EXPECT_EQ(quarrion.installed(), json::object()) << "no executable in the release yet";
  EXPECT_TRUE(quarrion.gameRoot().empty());

  writeFile(release / oravel::platform::executableName("quarrion"), "game");
  EXPECT_EQ(quarrion.installed(), game);
  EXPECT_EQ(quarrion.gameRoot(), release);

  // The launcher lives under "launcher" whatever the game.
  const json launcher = validManifest(Component::launcher);
  // The launcher keeps its own current document and releases under root/"launcher".
  fs::create_directories(quarrion.root / "launcher");
  atomicJson(quarrion.root / "launcher" / "current.json", launcher);
  const fs::path launcherRelease = quarrion.root / "launcher" / "releases" / std::string(64, 'b');
  writeFile(launcherRelease / oravel::platform::executableName("quarrion_launcher"), "launcher");
  EXPECT_EQ(quarrion.installedLauncher(), launcher);
  EXPECT_EQ(quarrion.launcherRoot(), launcherRelease);

  // A game manifest of the wrong game fails the stored-manifest check.
  const Client veyport = client(Game::veyport);
  // veyport reads quarrion's current document, and the check names the executable veyport would
  // need.
  EXPECT_EQ(failureOf([&] { veyport.installed(); }), "Version incomplète : " + oravel::platform::executableName("veyport"));

  // Links in place of the current document or the release folder are refused.
  fs::rename(release, folder.path() / "moved");
  // The release folder is replaced by a link to its own moved contents, so only the link itself is
  // refused.
  fs::create_symlink(folder.path() / "moved", release);
  EXPECT_EQ(failureOf([&] { quarrion.installed(); }), "Lien symbolique refusé.");
  fs::remove(release);
  fs::remove(quarrion.root / "current.json");
  // This link also dangles.
  fs::create_symlink(folder.path() / "other.json", quarrion.root / "current.json");
  EXPECT_EQ(failureOf([&] { quarrion.installed(); }), "Lien symbolique refusé.");
}

// The total sums every entry, duplicates included: 100+50+10+100 = 260. After the writes below,
// done is 100 for each of the two entries sharing object a, plus 20 from b's part, plus 0 for d,
// whose part is longer than its 10-byte entry: 220.
TEST_F(ClientState, PendingCountsObjectsAndParts) {
  Client c = client();
  EXPECT_EQ(c.pending(), json::object());
  c.pauseDownload(true);  // nothing pending: nothing written
  EXPECT_FALSE(fs::exists(c.root / "download.json"));

  json manifest = validManifest();
  const std::string a(64, '1'), b(64, '2'), d(64, '3');
  manifest["files"] = json::array({manifestEntry("quarrion", 100, a), manifestEntry("data/combat.json", 50, b),
                                   manifestEntry("data/gameplay.json", 10, d),
                                   manifestEntry("data/scenes.json", 100, a)});
  atomicJson(c.root / "download.json", {{"manifest", manifest}, {"paused", false}});

  json pending = c.pending();
  EXPECT_EQ(pending["done"], 0);
  EXPECT_EQ(pending["total"], 260);
  EXPECT_EQ(pending["paused"], false);

  writeFile(c.root / "objects" / a, std::string(100, 'x'));          // whole object: counts for both entries
  writeFile(c.root / "objects" / (b + ".part"), std::string(20, 'x'));  // partial download
  writeFile(c.root / "objects" / (d + ".part"), std::string(11, 'x'));  // larger than its entry: ignored
  pending = c.pending();
  EXPECT_EQ(pending["done"], 220);
  EXPECT_EQ(pending["total"], 260);

  // Pausing writes the flag and the current done count into download.json and keeps the manifest
  // unchanged.
  c.pauseDownload(true);
  const json stored = read(c.root / "download.json");
  EXPECT_EQ(stored["paused"], true);
  EXPECT_EQ(stored["done"], 220);
  EXPECT_EQ(stored["manifest"], manifest);
  c.pauseDownload(false);
  EXPECT_EQ(c.pending()["paused"], false);

  fs::remove(c.root / "objects" / (b + ".part"));
  // A part file that is a link is refused even when it points at a real object in the store.
  fs::create_symlink(c.root / "objects" / a, c.root / "objects" / (b + ".part"));
  EXPECT_EQ(failureOf([&] { c.pending(); }), "Lien symbolique refusé.");
}

TEST_F(ClientState, PendingFollowsTheInstallationRootAndRefusesBrokenDocuments) {
  Client c = client();
  const fs::path elsewhere = folder.path() / "games";
  fs::create_directories(elsewhere);
  atomicJson(c.root / "installation.json", {{"directory", elsewhere.string()}});
  atomicJson(elsewhere / "download.json", {{"manifest", validManifest()}, {"paused", false}});
  // download.json is read from the installation directory, not the state root. The valid
  // manifest's files total 4 bytes.
  EXPECT_EQ(c.pending()["total"], 4);

  writeFile(elsewhere / "download.json", "{\"manifest\":");
  // A truncated document makes both pending and pauseDownload throw parse_error, and the check
  // below shows the file is left as it was.
  EXPECT_THROW(c.pending(), json::parse_error);
  EXPECT_THROW(c.pauseDownload(true), json::parse_error);
  EXPECT_EQ(readFile(elsewhere / "download.json"), "{\"manifest\":");
}

}  // namespace
}  // namespace qrn::updates
