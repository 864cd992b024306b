/*
 * Runs the built bootstrap program as a child process against a fresh state folder and checks its
 * exit code, standard output, standard error and the tree it leaves. It checks that the bundle
 * index matches the launcher release folder, and that a first start installs and runs the bundled
 * launcher. It also covers repairing damaged files without a network and handing off to a newer
 * release already recorded as current. The refusals tested are a held lock, a pipe, a state folder
 * others can change or own, a case-twisted file and a missing option value. runBootstrap is the
 * single entry point and adds the no-display environment to every run.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "engine/updates/client.h"
#include "engine/updates/release_signature.h"
#include "platform/file_lock.h"
#include "platform/platform_name.h"
#include "tests/support/build_paths.h"
#include "tests/support/program.h"
#include "tests/support/sample_files.h"
#include "tests/support/temp_folder.h"
#include "tests/support/test_service.h"

namespace fs = std::filesystem;
using nlohmann::json;
using oravel::testing::ProgramResult;
using oravel::testing::readFile;
using oravel::testing::runProgram;

namespace {

// No display: an error must only reach standard error, never wait on a message box.
const std::vector<std::string> kNoDisplay = {"DISPLAY=", "WAYLAND_DISPLAY="};

// The program path goes in front of the caller's arguments, and the no-display entries are added
// after any environment the caller gives.
ProgramResult runBootstrap(std::vector<std::string> arguments, std::vector<std::string> environment = {}) {
  arguments.insert(arguments.begin(), BOOTSTRAP_PATH);
  environment.insert(environment.end(), kNoDisplay.begin(), kNoDisplay.end());
  return runProgram(arguments, environment);
}

// The bundle index is a JSON document, and its "manifest" member is the launcher manifest the
// bootstrap carries.
json bundledManifest() { return json::parse(readFile(BUNDLE_INDEX_PATH)).at("manifest"); }

std::set<std::string> namesIn(const fs::path& folder) {
  std::set<std::string> names;
  // Folders are listed as well as files, and generic form keeps separators the same, so comparing
  // two listings shows any entry created, renamed or removed.
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    names.insert(fs::relative(entry.path(), folder).generic_string());
  }
  return names;
}

class BootstrapProgramTest : public ::testing::Test {
 protected:
  fs::path releaseOf(const json& manifest) const {
    // Each release lives in a folder named after its manifest's revision.
    return state_ / "launcher" / "releases" / manifest.at("revision").get<std::string>();
  }

  oravel::testing::TempFolder folder_{"bootstrap-test"};
  // This is declared after folder_, so folder_ already exists when it is initialised.
  fs::path state_ = folder_ / "state";
};

TEST_F(BootstrapProgramTest, TheBundleHoldsTheLauncherReleaseFolder) {
  const json index = json::parse(readFile(BUNDLE_INDEX_PATH));
  const json& manifest = index.at("manifest");
  // The carried manifest must pass the same validation as any launcher manifest for this game.
  qrn::updates::validateManifest(manifest, qrn::updates::Component::launcher, qrn::updates::Game::quarrion);
  EXPECT_EQ(manifest.at("capabilities"), json({"account-launch-v1", "multi-game-v1"}));
  std::set<std::string> files;
  // Resource identifiers follow manifest order from 1000: the first file maps to 1000, the second
  // to 1001, and so on.
  int identifier = 1000;
  for (const auto& entry : manifest.at("files")) {
    files.insert(entry.at("path").get<std::string>());
    EXPECT_EQ(index.at("resources").at(entry.at("path").get<std::string>()), identifier++);
  }
  std::set<std::string> released;
  // Only regular files are compared, because the manifest lists files and never folders.
  for (const auto& entry : fs::recursive_directory_iterator(LAUNCHER_RELEASE_PATH)) {
    if (entry.is_regular_file()) released.insert(fs::relative(entry.path(), LAUNCHER_RELEASE_PATH).generic_string());
  }
  EXPECT_EQ(files, released);
  EXPECT_TRUE(files.contains(oravel::platform::executableName("quarrion_launcher")));
}

// The launcher the bootstrap carries and the same files published are one release: a first start
// against a service publishing them installs nothing more.
TEST_F(BootstrapProgramTest, TheCarriedLauncherIsThePublishedReleaseOfTheSameFiles) {
  // The service speaks plain HTTP, which is why the run below needs --allow-local-http.
  oravel::testing::TestService service{oravel::testing::TestService::Transport::plainHttp};
  const json published =
      service.publish(LAUNCHER_RELEASE_PATH, "/launcher", "launcher", {"account-launch-v1", "multi-game-v1"});
  const json bundled = bundledManifest();
  // Publishing the same files gives the same revision that the bundle records.
  EXPECT_EQ(published.at("revision"), bundled.at("revision"));

  const ProgramResult result = runBootstrap({"--update-launcher", "--allow-local-http", "--launcher-url",
                                             service.url("/launcher"), "--state", state_.string()});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(json::parse(result.out).at("revision"), bundled.at("revision"));
  // After the update, the releases folder holds exactly one entry, named after the bundled
  // revision.
  EXPECT_EQ(namesIn(state_ / "launcher" / "releases").count(bundled.at("revision").get<std::string>()), 1u);
  std::set<std::string> releases;
  for (const auto& entry : fs::directory_iterator(state_ / "launcher" / "releases")) {
    releases.insert(entry.path().filename().string());
  }
  EXPECT_EQ(releases, std::set<std::string>{bundled.at("revision").get<std::string>()});
  // Only the manifest was asked for: no object of the launcher was downloaded.
  for (const auto& request : service.requests()) {
    // Each logged request path must fall outside /launcher/objects/; only the manifest and its
    // signature may be fetched.
    EXPECT_EQ(request.at("path").get<std::string>().find("/launcher/objects/"), std::string::npos) << request.dump();
  }
}

TEST_F(BootstrapProgramTest, AFreshTreeGetsTheBundledLauncherInstalledAndStarted) {
  // On an empty state tree, the bundle is installed before --launcher-version runs, and the
  // printed JSON comes from the installed launcher.
  const ProgramResult result = runBootstrap({"--launcher-version", "--state", state_.string()});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  const json version = json::parse(result.out);
  EXPECT_EQ(version.at("name"), "Oravel Games");
  EXPECT_EQ(version.at("platform"), qrn::updates::platform);

  const json manifest = bundledManifest();
  EXPECT_EQ(json::parse(readFile(state_ / "launcher" / "current.json")), manifest);
  for (const auto& entry : manifest.at("files")) {
    const fs::path file = releaseOf(manifest) / entry.at("path").get<std::string>();
    // Every installed file must hash to its manifest digest and must also be stored under that
    // digest in the shared objects folder.
    EXPECT_EQ(oravel::testing::sha256Hex(readFile(file)), entry.at("sha256")) << file;
    EXPECT_TRUE(fs::exists(state_ / "objects" / entry.at("sha256").get<std::string>()));
  }
  // No ".bundle.tmp" entry may remain from extracting the bundle.
  for (const auto& name : namesIn(state_ / "objects")) EXPECT_EQ(name.find(".bundle.tmp"), std::string::npos);

  // The launcher's own exit code comes back: offline, a check fails in the launcher.
  const ProgramResult offline = runBootstrap({"--check", "--offline", "--state", state_.string()});
  // The exit code 1 and the message come from the launcher itself and pass through the bootstrap
  // unchanged.
  EXPECT_EQ(offline.exitCode, 1);
  EXPECT_EQ(offline.err, "Une connexion est nécessaire pour vérifier les versions.\n");
}

TEST_F(BootstrapProgramTest, WithoutStateTheLauncherUsesThePerUserFolder) {
  const fs::path data = folder_ / "xdg data";
  // Without --state, the tree goes under XDG_DATA_HOME; the space in "xdg data" checks that the
  // path is handled whole.
  const ProgramResult result = runBootstrap({"--launcher-version"}, {"XDG_DATA_HOME=" + data.string()});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(json::parse(readFile(data / "Kestrelworks" / "Quarrion" / "launcher" / "current.json")), bundledManifest());
}

TEST_F(BootstrapProgramTest, ADamagedInstalledFileIsRepairedFromTheBundle) {
  // The first run installs the release; the damage is then done to its files.
  ASSERT_EQ(runBootstrap({"--launcher-version", "--state", state_.string()}).exitCode, 0);
  const json manifest = bundledManifest();
  const fs::path release = releaseOf(manifest);
  const fs::path program = release / oravel::platform::executableName("quarrion_launcher");
  const std::string original = readFile(release / "sans.ttf");
  // One file is overwritten with wrong content and another is removed, so both repair paths are
  // exercised.
  oravel::testing::writeFiles(release, {{"sans.ttf", "not a font"}});
  fs::remove(program);

  const ProgramResult result = runBootstrap({"--launcher-version", "--state", state_.string()});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(readFile(release / "sans.ttf"), original);
  EXPECT_TRUE(fs::exists(program));
  for (const auto& name : namesIn(state_ / "launcher" / "releases")) {
    // No ".repair-" working folder may remain after the repair.
    EXPECT_EQ(name.find(".repair-"), std::string::npos) << name;
  }
  // Repaired without any network, from the signature the bundle carries: kept with the release,
  // and it signs the stored manifest with a key the build trusts.
  const json kept = json::parse(readFile(state_ / "launcher" / "current.json.sig"));
  // The signature kept beside current.json is the one from the bundle index, so the repair works
  // offline.
  EXPECT_EQ(kept, json::parse(readFile(BUNDLE_INDEX_PATH)).at("signature"));
  EXPECT_TRUE(qrn::updates::signedBy(qrn::updates::builtInKeys(), readFile(state_ / "launcher" / "current.json"), kept));
}

TEST_F(BootstrapProgramTest, ANewerVerifiedReleaseIsStartedUnchanged) {
  ASSERT_EQ(runBootstrap({"--launcher-version", "--state", state_.string()}).exitCode, 0);

  // A newer release whose launcher only echoes what it was given.
  const std::string program = oravel::platform::executableName("quarrion_launcher");
  // The newer launcher is a shell script that prints each argument in brackets and exits with 7,
  // so both the argument passing and the exit code can be checked.
  const oravel::testing::FileContents files = {
      {program, "#!/bin/sh\nprintf 'newer'; printf ' [%s]' \"$@\"; echo\nexit 7\n"},
      {"sans.ttf", "sans"}, {"serif.ttf", "serif"}, {"launcher.png", "png"}};
  json entries = json::array();
  for (const auto& [path, content] : files) {
    entries.push_back({{"path", path}, {"size", content.size()}, {"sha256", oravel::testing::sha256Hex(content)}});
  }
  const json newer = {{"format", 1}, {"platform", qrn::updates::platform},
                      {"revision", oravel::testing::sha256Hex("newer release")}, {"commit", std::string(40, 'b')},
                      {"component", "launcher"}, {"capabilities", {"account-launch-v1", "multi-game-v1"}},
                      {"files", entries}};
  oravel::testing::writeFiles(releaseOf(newer), files, {program});
  qrn::updates::atomicJson(releaseOf(newer) / "manifest.json", newer);
  // Pointing current.json at the newer release makes the bootstrap start it instead of the bundled
  // one.
  qrn::updates::atomicJson(state_ / "launcher" / "current.json", newer);
  // The tree's names are recorded now to show that starting the newer release adds and removes
  // nothing.
  const std::set<std::string> before = namesIn(state_);

  // Arguments containing a space or quotes must each arrive as one unchanged argument.
  const ProgramResult result = runBootstrap({"--check", "two words", "say \"hi\"", "--state", state_.string()});
  EXPECT_EQ(result.exitCode, 7) << result.err;
  // The --state value is passed on in canonical form, so the expected output uses fs::canonical.
  EXPECT_EQ(result.out, "newer [--check] [two words] [say \"hi\"] [--state] [" + fs::canonical(state_).string() + "]\n");
  EXPECT_EQ(namesIn(state_), before);
  EXPECT_EQ(readFile(releaseOf(newer) / program), files.at(program));
  EXPECT_EQ(json::parse(readFile(state_ / "launcher" / "current.json")), newer);
}

TEST_F(BootstrapProgramTest, ARunningLauncherKeepsTheBootstrapOut) {
  fs::create_directories(state_);
  // The test process holds launcher.lock for the whole run, acting as a running launcher.
  oravel::platform::ExclusiveFileLock running;
  ASSERT_EQ(running.tryLock(state_ / "launcher.lock"), oravel::platform::LockResult::locked);
  const ProgramResult result = runBootstrap({"--launcher-version", "--state", state_.string()});
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.err, "Un autre lanceur est déjà ouvert.\n");
  EXPECT_EQ(result.out, "");
  // The refusal comes before any install: current.json is never written.
  EXPECT_FALSE(fs::exists(state_ / "launcher" / "current.json"));
}

TEST_F(BootstrapProgramTest, APipeInPlaceOfTheLauncherDocumentIsRefusedAtOnce) {
  fs::create_directories(state_ / "launcher");
  const fs::path pipe = state_ / "launcher" / "current.json";
  // Opening a FIFO for reading blocks until a writer appears, so only an immediate refusal lets
  // this run end.
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  const ProgramResult result = runBootstrap({"--launcher-version", "--state", state_.string()});
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.err, "Fichier spécial refusé : " + pipe.string() + "\n");
  // The lock was let go: a launcher can start.
  oravel::platform::ExclusiveFileLock launcher;
  // The test can take the lock afterwards, which shows the bootstrap released it when it refused.
  EXPECT_EQ(launcher.tryLock(state_ / "launcher.lock"), oravel::platform::LockResult::locked);
}

TEST_F(BootstrapProgramTest, AStateTreeOthersCanChangeIsRefusedUntouched) {
  fs::create_directories(state_);
  // fs::permissions sets the mode as given, not through the umask, so the folder really is
  // writable by everyone.
  fs::permissions(state_, fs::perms(0777));
  ProgramResult result = runBootstrap({"--launcher-version", "--state", state_.string()});
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.err, "Dossier modifiable par d’autres utilisateurs refusé : " + state_.string() + "\n");
  // The refused folder is left empty.
  EXPECT_TRUE(fs::is_empty(state_));

  // Handing the folder to another user needs root, so the second half is skipped otherwise.
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give a folder to another user";
  fs::permissions(state_, fs::perms(0700));
  ASSERT_EQ(::chown(state_.c_str(), 65534, 65534), 0);
  result = runBootstrap({"--launcher-version", "--state", state_.string()});
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.err, "Dossier d’un autre utilisateur refusé : " + state_.string() + "\n");
  EXPECT_TRUE(fs::is_empty(state_));
}

TEST_F(BootstrapProgramTest, ARequiredFileNamedInAnotherCaseLeavesTheRealOneUnstarted) {
  // Installs the bundled launcher so the tree has a lock and folders before the twisted manifest
  // replaces current.json.
  ASSERT_EQ(runBootstrap({"--launcher-version", "--state", state_.string()}).exitCode, 0);
  // The manifest checks "QUARRION_LAUNCHER"; a planted "quarrion_launcher" beside it is unchecked.
  const std::string program = oravel::platform::executableName("quarrion_launcher");
  // On a case-sensitive filesystem, these two names are two different files.
  const std::string twisted = oravel::platform::executableName("QUARRION_LAUNCHER");
  // The planted script creates this marker if it ever runs.
  const fs::path marker = folder_ / "planted-ran";
  const oravel::testing::FileContents files = {
      {twisted, "checked"}, {program, "#!/bin/sh\ntouch '" + marker.string() + "'\n"},
      {"sans.ttf", "sans"}, {"serif.ttf", "serif"}, {"launcher.png", "png"}};
  json entries = json::array();
  for (const auto& [path, content] : files) {
    // The lowercase program is left out of the manifest, so nothing checks it.
    if (path == program) continue;
    entries.push_back({{"path", path}, {"size", content.size()}, {"sha256", oravel::testing::sha256Hex(content)}});
  }
  const json hostile = {{"format", 1}, {"platform", qrn::updates::platform},
                        {"revision", oravel::testing::sha256Hex("twisted release")}, {"commit", std::string(40, 'b')},
                        {"component", "launcher"}, {"capabilities", {"multi-game-v1"}}, {"files", entries}};
  oravel::testing::writeFiles(releaseOf(hostile), files, {program});
  // The manifest is written as plain text over current.json, making this twisted release the
  // current one.
  oravel::testing::writeFile(state_ / "launcher" / "current.json", hostile.dump());

  const ProgramResult result = runBootstrap({"--launcher-version", "--state", state_.string()});
  EXPECT_EQ(result.exitCode, 1);
  // The refusal names the lowercase program as missing rather than accepting the uppercase entry.
  EXPECT_EQ(result.err, "Version incomplète : " + program + "\n");
  EXPECT_FALSE(fs::exists(marker));
}

TEST_F(BootstrapProgramTest, StateWithoutAValueIsRefused) {
  // --state comes last, with no value after it.
  const ProgramResult result = runBootstrap({"--launcher-version", "--state"});
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.err, "Valeur manquante : --state\n");
}

}  // namespace
