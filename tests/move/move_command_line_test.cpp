/*
 * Runs the built launcher as a child process against a local plain-HTTP test service, to check
 * installing into a chosen folder, moving the game, uninstalling it, and the messages for refused
 * move targets. SetUp publishes a small release: a shell-script executable that exits 0 plus three
 * data documents. It keeps the manifest the service returns. Each test then runs the launcher on
 * the fixture's state folder. It reads the outcome back through an updates client built on that
 * same folder. Within a test, the order matters: install first, then move, then uninstall.
 */
#include <filesystem>

#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "engine/updates/client.h"
#include "platform/platform_name.h"
#include "tests/support/build_paths.h"
#include "tests/support/program.h"
#include "tests/support/sample_files.h"
#include "tests/support/temp_folder.h"
#include "tests/support/test_service.h"

namespace fs = std::filesystem;
using nlohmann::json;
using oravel::testing::ProgramResult;

namespace {

class MoveCommandLineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const fs::path release = scratch_ / "release";
    oravel::testing::writeFiles(release,
                                {{oravel::platform::executableName("quarrion"), "#!/bin/sh\nexit 0\n"},
                                 {"data/combat.json", "{}"},
                                 {"data/gameplay.json", "{\"speed\":1}"},
                                 {"data/scenes.json", "[]"}},
                                {oravel::platform::executableName("quarrion")});
    // The published manifest is the reference: both the launcher's install output and
    // client().installed() must equal it.
    manifest_ = service_.publish(release, "/quarrion-desktop");
  }

  ProgramResult launcher(const std::vector<std::string>& mode) {
    // Every run uses the fixture's state folder and the service's game and launcher URLs.
    // `--allow-local-http` goes with the plain-HTTP URLs this service gives. The mode arguments
    // are appended after these.
    std::vector<std::string> arguments = {QUARRION_LAUNCHER_PATH, "--state", state_.string(), "--url",
                                          service_.url("/quarrion-desktop"), "--launcher-url",
                                          service_.url("/launcher"), "--allow-local-http"};
    arguments.insert(arguments.end(), mode.begin(), mode.end());
    // DISPLAY and WAYLAND_DISPLAY are set empty in the child's environment, so it finds no
    // graphical display. Each run is limited to 120 seconds.
    return oravel::testing::runProgram(arguments, {"DISPLAY=", "WAYLAND_DISPLAY="}, std::chrono::seconds(120));
  }
  qrn::updates::Client client(qrn::updates::Game game = qrn::updates::Game::quarrion) const {
    // The quarrion client works on the state folder itself. The veyport client works on
    // state_/games/veyport.
    const fs::path root = game == qrn::updates::Game::quarrion ? state_ : state_ / "games" / "veyport";
    return qrn::updates::Client(root, service_.url("/quarrion-desktop"), true, game, service_.url("/launcher"));
  }
  // This is the exact stdout of a successful move: one line of JSON holding the target folder,
  // followed by a newline.
  static std::string directory(const fs::path& folder) { return json{{"directory", folder.string()}}.dump() + "\n"; }

  oravel::testing::TestService service_{oravel::testing::TestService::Transport::plainHttp};
  oravel::testing::TempFolder scratch_{"oravel-move"};
  // This is derived from scratch_, so it must stay declared after scratch_: members are
  // initialised in declaration order.
  fs::path state_ = scratch_ / "state";
  json manifest_;
};

TEST_F(MoveCommandLineTest, PlaceInstallMoveAndUninstall) {
  const fs::path chosen = scratch_ / "Jeux" / "Quarrion";
  // The whole installation is placed in `chosen`, not in the state folder.
  const ProgramResult install = launcher({"--install-dir", chosen.string(), "--install"});
  ASSERT_EQ(install.exitCode, 0) << install.err;
  EXPECT_EQ(json::parse(install.out), manifest_);
  EXPECT_EQ(client().installationRoot(), chosen);
  EXPECT_EQ(client().installed(), manifest_);
  // The game root sits two levels below the installation root, at releases/<revision>.
  EXPECT_EQ(client().gameRoot().parent_path().parent_path(), chosen);
  // Once the game is installed elsewhere, the state folder keeps no current.json of its own.
  EXPECT_FALSE(fs::exists(state_ / "current.json"));

  const fs::path moved = scratch_ / "Autre disque" / "Quarrion";
  const ProgramResult move = launcher({"--move-game", moved.string()});
  ASSERT_EQ(move.exitCode, 0) << move.err;
  EXPECT_EQ(move.out, directory(moved));
  EXPECT_EQ(client().installed(), manifest_);
  // The release folder keeps its revision name under the new root.
  EXPECT_EQ(client().gameRoot(), moved / "releases" / manifest_["revision"].get<std::string>());
  // The copy at the old place is gone.
  EXPECT_FALSE(fs::exists(chosen / "releases" / manifest_["revision"].get<std::string>()));

  // To where it already is: nothing moves, the folder is printed.
  const ProgramResult again = launcher({"--move-game", moved.string()});
  EXPECT_EQ(again.exitCode, 0) << again.err;
  EXPECT_EQ(again.out, directory(moved));

  // The uninstall is run after the move, so it has to find the game at the moved root.
  const ProgramResult uninstall = launcher({"--uninstall-game"});
  ASSERT_EQ(uninstall.exitCode, 0) << uninstall.err;
  EXPECT_EQ(uninstall.out, "{\"uninstalled\":true}\n");
  EXPECT_TRUE(client().installed().empty());
  // The store folder stays in place, but empty.
  EXPECT_TRUE(fs::is_empty(moved / "objects"));
  // Uninstalling forgets the game, but keeps the root it was moved to.
  EXPECT_EQ(client().installationRoot(), moved);
}

TEST_F(MoveCommandLineTest, RefusedTargetsFailWithTheirMessage) {
  // The game is installed in the state folder itself, which is the root every refused case must
  // leave unchanged.
  ASSERT_EQ(launcher({"--install"}).exitCode, 0);
  const fs::path veyport = scratch_ / "Veyport";
  // This gives the other game a root of its own, so that a target inside it can be refused.
  ASSERT_EQ(launcher({"--game", "veyport", "--move-game", veyport.string()}).exitCode, 0);
  const fs::path file = scratch_ / "fichier";
  // This creates a plain file, so that a target path through it hits a file where a folder is
  // needed.
  std::ofstream(file) << "not a folder";

  // Each case pairs a move's arguments with the exact French line it must print on stderr.
  const struct {
    std::vector<std::string> mode;
    std::string message;
  } cases[] = {
      {{"--move-game", (state_ / "sous-dossier").string()},
       "Choisissez un dossier distinct du dossier actuel et du cache du lanceur."},
      {{"--move-game", (veyport / "Quarrion").string()},
       "Choisissez un dossier en dehors de l’installation de l’autre jeu."},
      {{"--move-game", scratch_.path().string(), "--install"},
       "Choisissez un dossier distinct du dossier actuel et du cache du lanceur."},
      // A file-system failure is told in French too, not in the system's English.
      {{"--move-game", (file / "Quarrion").string()},
       "Un fichier occupe la place d’un dossier : " + (file / "Quarrion").string() + "."},
  };
  for (const auto& refused : cases) {
    // mode[1] is the target path, which names the case in a failure.
    SCOPED_TRACE(refused.mode[1]);
    const ProgramResult result = launcher(refused.mode);
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.err, refused.message + "\n");
    EXPECT_EQ(result.out, "");
    // A refused move changes nothing: the root is still state_ and the same manifest is installed.
    EXPECT_EQ(client().installationRoot(), state_);
    EXPECT_EQ(client().installed(), manifest_);
  }
}

}  // namespace
