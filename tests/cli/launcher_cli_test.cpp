/*
 * Runs the launcher executable with different argument lists and checks its exit code, standard
 * output, standard error and the state tree it touches. The launcher helper puts --state and the
 * test's state folder first unless told not to. It also points XDG_DATA_HOME into the test folder
 * and empties the display variables. snapshot records every entry's kind and content, so a failing
 * run can be shown to leave the tree exactly as it was. Most tests first run --download-status
 * once so the tree exists before the case under test.
 */
#include <map>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "engine/updates/client.h"
#include "engine/updates/file_primitives.h"
#include "engine/updates/manifest_test_support.h"
#include "launcher/game/launcher_lock.h"
#include "platform/platform_name.h"
#include "tests/support/build_paths.h"
#include "tests/support/program.h"
#include "tests/support/sample_files.h"
#include "tests/support/temp_folder.h"

namespace oravel {
namespace {
namespace fs = std::filesystem;
using nlohmann::json;
using testing::ProgramResult;

// Every entry of a tree with its kind and content, to show that a failing run changed nothing.
std::map<std::string, std::string> snapshot(const fs::path& root) {
  std::map<std::string, std::string> entries;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const std::string name = fs::relative(entry.path(), root).string();
    // Symbolic links are tested first because is_regular_file follows them; a link to a file would
    // otherwise be recorded as its target's content.
    if (entry.is_symlink()) {
      entries[name] = "link:" + fs::read_symlink(entry.path()).string();
    } else if (entry.is_regular_file()) {
      entries[name] = "file:" + testing::readFile(entry.path());
    } else {
      entries[name] = "folder";
    }
  }
  return entries;
}

class LauncherCommandLine : public ::testing::Test {
 protected:
  ProgramResult launcher(std::vector<std::string> arguments, bool withState = true) {
    // Inserting the path first and then "--state", each at the front, followed by the program,
    // gives the order program, --state, path, then the caller's arguments.
    if (withState) {
      arguments.insert(arguments.begin(), state().string());
      arguments.insert(arguments.begin(), "--state");
    }
    arguments.insert(arguments.begin(), QUARRION_LAUNCHER_PATH);
    // The per-user folder points into the test folder, whatever the run does.
    return testing::runProgram(arguments, {"XDG_DATA_HOME=" + (folder / "xdg").string(), "DISPLAY=", "WAYLAND_DISPLAY="});
  }
  fs::path state() const { return folder / "state"; }

  testing::TempFolder folder{"oravel-cli"};
};

TEST_F(LauncherCommandLine, HelpAndVersionEndBeforeAnythingElse) {
  const std::string usage =
      "Oravel Games [--game quarrion|veyport] [--state chemin] [--offline]\n"
      "              [--check|--install|--check-launcher|--update-launcher]\n";
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"--help"}, {"--help", "--width", "5"}, {"--width", "5", "--help"}, {"--help", "--bogus"}}) {
    const ProgramResult result = launcher(arguments, false);
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.out, usage);
    EXPECT_EQ(result.err, "");
  }
  // --launcher-version answers even though --state has no value after it.
  const ProgramResult version = launcher({"--launcher-version", "--state"}, false);
  EXPECT_EQ(version.exitCode, 0);
  EXPECT_EQ(version.out, std::string("{\"name\":\"Oravel Games\",\"platform\":\"") + platform::name +
                             "\",\"updateProtocol\":1,\"version\":\"1.0.0\"}\n");
  // The XDG folder is never created, so no per-user tree is created either.
  EXPECT_FALSE(fs::exists(folder / "xdg")) << "an informational mode creates no state folder";
}

TEST_F(LauncherCommandLine, ErrorsGoToStandardErrorWithExitCodeOne) {
  struct Case {
    std::vector<std::string> arguments;
    std::string message;
  };
  // The launcher helper puts its own --state first, so each case's arguments follow a valid
  // --state. "\xC3(" is invalid UTF-8 because '(' is not a continuation byte.
  const Case cases[] = {
      {{"--state"}, "Valeur manquante : --state"},
      {{"--bogus"}, "Option inconnue : --bogus"},
      {{"--width", "919"}, "Options d’affichage ou de vérification invalides."},
      {{"--frames", "-1"}, "Options d’affichage ou de vérification invalides."},
      {{"--poll-seconds", "0"}, "Options d’affichage ou de vérification invalides."},
      {{"--frames", "+1"}, "Nombre invalide : +1"},
      {{"--game", "pong"}, "Jeu inconnu : pong"},
      {{"--panel", "x"}, "Panneau inconnu : x"},
      {{"--url", "http://updates.example.com", "--download-status"}, "Une adresse HTTPS est requise."},
      {{"--offline", "--check"}, "Une connexion est nécessaire pour vérifier les versions."},
      {{"--offline", "--check-launcher"}, "Une connexion est nécessaire pour vérifier les versions."},
      {{"--state", "\xC3("}, "Texte UTF-8 invalide."},
      {{"--offline", "--submit-crash", "crash-folder"}, ""},  // offline: nothing is sent, exit 1
  };
  for (const Case& c : cases) {
    const ProgramResult result = launcher(c.arguments);
    EXPECT_EQ(result.exitCode, 1) << c.arguments.front();
    // An empty message in the table means standard error must also be empty.
    EXPECT_EQ(result.err, c.message.empty() ? "" : c.message + "\n") << c.arguments.front();
    EXPECT_EQ(result.out, "") << c.arguments.front();
  }
}

TEST_F(LauncherCommandLine, OfflineTelemetryFlushSendsNothing) {
  // Offline, the flush still exits 0 and reports that nothing was sent.
  const ProgramResult result = launcher({"--offline", "--telemetry-flush"});
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.out, "{\"sent\":false}\n");
}

TEST_F(LauncherCommandLine, TelemetryWithoutASignedInAccountSendsNothing) {
  // The account check needs a signed-in account before anything is read or sent.
  const ProgramResult flush = launcher({"--telemetry-flush", "--account-url", "http://127.0.0.1:9/quarrion-api/v1",
                                        "--allow-local-http"});
  EXPECT_EQ(flush.exitCode, 0) << flush.err;
  EXPECT_EQ(flush.out, "{\"sent\":false}\n");
  // Without an account, a crash submission fails with exit code 1 and prints nothing.
  const ProgramResult crash = launcher({"--submit-crash", std::string(64, 'a')});
  EXPECT_EQ(crash.exitCode, 1);
  EXPECT_EQ(crash.out, "");
}

TEST_F(LauncherCommandLine, MachineInfoPrintsTheProfile) {
  const ProgramResult result = launcher({"--machine-info"});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  ASSERT_EQ(result.out.back(), '\n');
  const json profile = json::parse(result.out);
  // Comparing with a re-dump checks the exact format: nlohmann::json keeps object keys sorted, and
  // dump() without indentation is compact.
  EXPECT_EQ(result.out, profile.dump() + "\n");  // compact, keys sorted
  EXPECT_EQ(profile.size(), 7u);
  EXPECT_EQ(profile.at("schema"), 1);
  // The expected architecture is fixed to x86_64, the machine these tests run on.
  EXPECT_EQ(profile.at("architecture"), "x86_64");
  for (const char* text : {"os", "cpu"}) EXPECT_TRUE(profile.at(text).is_string()) << text;
  for (const char* number : {"logicalCores", "ramMiB"}) EXPECT_GT(profile.at(number).get<int>(), 0) << number;
  EXPECT_TRUE(profile.at("gpus").is_array());
}

TEST_F(LauncherCommandLine, DefaultStateFolderIsPerUser) {
  // Without --state, the tree is created under the XDG folder the helper sets.
  const ProgramResult result = launcher({"--download-status"}, false);
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.out, "{}\n");
  EXPECT_TRUE(fs::is_directory(folder / "xdg" / "Kestrelworks" / "Quarrion" / "objects"));
}

TEST_F(LauncherCommandLine, DownloadStatusAndPause) {
  ProgramResult result = launcher({"--download-status"});
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.out, "{}\n");
  // The first status run creates the lock file and the second game's folders.
  EXPECT_TRUE(fs::is_regular_file(state() / "launcher.lock"));
  EXPECT_TRUE(fs::is_directory(state() / "games" / "veyport" / "objects"));

  json manifest = qrn::updates::validManifest();
  manifest["files"][0]["size"] = 1000;
  qrn::updates::atomicJson(state() / "download.json", {{"manifest", manifest}, {"paused", false}});
  // The .part file is named by the digest that all four entries share, and holds 400 bytes.
  testing::writeFile(state() / "objects" / (std::string(64, 'a') + ".part"), std::string(400, 'x'));

  result = launcher({"--download-status"});
  EXPECT_EQ(result.exitCode, 0) << result.err;
  // All four entries share one digest: the partial object fits only the first (1000 bytes); it
  // is larger than the three one-byte entries, so it does not count for them.
  json answer = json::parse(result.out);
  // The total adds up every entry: 1000 + 1 + 1 + 1 = 1003.
  EXPECT_EQ(answer["total"], 1003);
  // Only the 1000-byte entry can be partly downloaded, so "done" is the 400 bytes already on disk.
  EXPECT_EQ(answer["done"], 400);
  EXPECT_EQ(result.out, answer.dump() + "\n") << "compact, sorted keys";

  result = launcher({"--pause-download"});
  EXPECT_EQ(result.exitCode, 0) << result.err;
  answer = json::parse(result.out);
  EXPECT_EQ(answer["paused"], true);
  // The pause is written to download.json, not only reported in the output.
  EXPECT_EQ(qrn::updates::read(state() / "download.json")["paused"], true);

  // The second game has its own tree.
  result = launcher({"--game", "veyport", "--download-status"});
  EXPECT_EQ(result.exitCode, 0) << result.err;
  // veyport has its own download.json, and it is absent, so the answer is an empty object.
  EXPECT_EQ(result.out, "{}\n");
}

TEST_F(LauncherCommandLine, AnotherLauncherHoldingTheTreeIsRefused) {
  ASSERT_EQ(launcher({"--download-status"}).exitCode, 0);
  // The lock is held in the test process while both modes run.
  qrn::launcher::LauncherLock held(state());
  for (const char* mode : {"--download-status", "--pause-download"}) {
    const ProgramResult result = launcher({mode});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.err, "Un autre lanceur est déjà ouvert.\n");
    EXPECT_EQ(result.out, "");
  }
}

TEST_F(LauncherCommandLine, BrokenStateLeavesTheTreeUnchanged) {
  ASSERT_EQ(launcher({"--download-status"}).exitCode, 0);
  struct Case {
    const char* name;
    std::string content;  // of download.json
    std::string message;  // empty: the JSON library's own message
  };
  json wrongPlatform = qrn::updates::validManifest();
  wrongPlatform["platform"] = "amiga-68k";
  // Two of the cases are malformed JSON; the third is well-formed JSON whose manifest names a
  // platform other than this one.
  const Case cases[] = {
      {"truncated", "{\"manifest\":", ""},
      {"wrong manifest", json{{"manifest", wrongPlatform}, {"paused", false}}.dump(),
       "Version incompatible avec ce lanceur.\n"},
      {"missing manifest", "{\"paused\":false}", ""},
  };
  for (const Case& c : cases) {
    testing::writeFile(state() / "download.json", c.content);
    // The snapshot covers the whole test folder, so changes outside the state tree are caught too.
    const auto before = snapshot(folder.path());
    for (const char* mode : {"--download-status", "--pause-download"}) {
      const ProgramResult result = launcher({mode});
      EXPECT_EQ(result.exitCode, 1) << c.name;
      EXPECT_EQ(result.out, "") << c.name;
      if (c.message.empty()) {
        // Errors from the JSON library carry "json.exception" in their message.
        EXPECT_NE(result.err.find("json.exception"), std::string::npos) << c.name << ": " << result.err;
      } else {
        EXPECT_EQ(result.err, c.message) << c.name;
      }
      EXPECT_EQ(snapshot(folder.path()), before) << c.name;
    }
  }
}

TEST_F(LauncherCommandLine, SymbolicLinksAreRefused) {
  ASSERT_EQ(launcher({"--download-status"}).exitCode, 0);
  testing::writeFile(folder / "elsewhere.json", "{}");
  // download.json becomes a link to a file outside the tree.
  fs::create_symlink(folder / "elsewhere.json", state() / "download.json");
  ProgramResult result = launcher({"--pause-download"});
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.err, "Lien symbolique refusé.\n");

  // The state folder itself is reached through a link, and the refusal names that path.
  fs::create_symlink(state(), folder / "alias");
  result = launcher({"--state", (folder / "alias").string(), "--download-status"}, false);
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.err, "Lien symbolique refusé : " + (folder / "alias").string() + "\n");

  fs::remove(state() / "download.json");
  // Renaming a dangling link over launcher.lock puts a link in the lock's place. Since the lock
  // file is never opened through the link, elsewhere.lock is never created.
  fs::create_symlink(folder / "elsewhere.lock", state() / "launcher.lock.new");
  fs::remove(state() / "launcher.lock");
  fs::rename(state() / "launcher.lock.new", state() / "launcher.lock");
  result = launcher({"--download-status"});
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.err, "Lien symbolique refusé.\n");
  EXPECT_FALSE(fs::exists(folder / "elsewhere.lock"));
}

}  // namespace
}  // namespace oravel
