// Checking and installing games and the launcher against the reference service.
#include <set>

#include "engine/updates/client.h"
#include "engine/updates/release_signature.h"
#include "platform/platform_name.h"
#include "tests/install/release_fixture.h"
#include "tests/support/program.h"

namespace oravel::testing {
namespace {

namespace fs = std::filesystem;
using qrn::updates::HttpError;
using qrn::updates::Progress;

using InstallTest = ServiceTest;
ORAVEL_BOTH_TRANSPORTS(InstallTest);

// Adds up the size of every manifest entry, so shared content counts once per file, e.g. entries
// of 10 and 20 bytes with one hash give 30. The tests use it as the expected progress total.
std::uint64_t totalSize(const nlohmann::json& manifest) {
  std::uint64_t total = 0;
  for (const auto& entry : manifest.at("files")) total += entry.at("size").get<std::uint64_t>();
  return total;
}

// Reads a file and parses it as JSON; nlohmann::json::parse throws on invalid text, which fails
// the test.
nlohmann::json parsedFile(const fs::path& file) { return nlohmann::json::parse(readFile(file)); }

// A fresh install checks, then installs. It fetches each distinct content once with the engine's
// headers and writes the release under its revision. Progress is monotonic, and the last step is
// the copy of the last file, so the switch comes after every copy.
TEST_P(InstallTest, FreshInstallFetchesEachContentOnceAndSwitchesLast) {
  const nlohmann::json manifest = publishRelease(*service, scratch, gameFiles("one"), gameBase);
  const fs::path state = scratch / "state";
  auto client = gameClient(*service, state);

  const nlohmann::json checked = client->check(cancel);
  EXPECT_EQ(checked, manifest);
  // A successful check leaves no temporary "available.tmp" behind.
  EXPECT_FALSE(fs::exists(state / "available.tmp"));
  std::vector<Progress> steps;
  client->install(checked, [&](const Progress step) { steps.push_back(step); }, cancel);

  EXPECT_EQ(client->installed(), manifest);
  // The release folder is named after the manifest's revision, and gameRoot points into it.
  const fs::path release = state / "releases" / manifest.at("revision").get<std::string>();
  EXPECT_EQ(client->gameRoot(), release);
  expectReleaseIntact(release, manifest);
  EXPECT_EQ(parsedFile(state / "current.json"), manifest);
  EXPECT_EQ(parsedFile(release / "manifest.json"), manifest);
  EXPECT_FALSE(fs::exists(state / "download.json"));
  EXPECT_EQ(client->pending(), nlohmann::json::object());

  // Files marked executable can be run; the others cannot.
  for (const auto& entry : manifest.at("files")) {
    const auto mode = fs::status(release / entry.at("path").get<std::string>()).permissions();
    // "executable" defaults to false when absent, so only marked files may carry the owner's
    // execute bit.
    EXPECT_EQ((mode & fs::perms::owner_exec) != fs::perms::none, entry.value("executable", false)) << entry;
  }

  // One request per distinct content, with the engine's headers; the shared content comes once.
  std::set<std::string> hashes;
  for (const auto& entry : manifest.at("files")) hashes.insert(entry.at("sha256").get<std::string>());
  // The fixture must contain shared content, otherwise the once-per-content check below would
  // prove nothing.
  ASSERT_LT(hashes.size(), manifest.at("files").size());
  const auto objects = objectRequests(*service, gameBase);
  EXPECT_EQ(objects.size(), hashes.size());
  std::set<std::string> asked;
  for (const auto& request : objects) {
    asked.insert(request.at("path").get<std::string>());
    EXPECT_EQ(request.at("userAgent"), "QuarrionLauncher/1");
    EXPECT_EQ(request.at("cacheControl"), "no-cache");
    // A fresh install has nothing to resume, so no request carries a range.
    EXPECT_EQ(request.at("range"), "");
  }
  // Distinct paths must equal distinct hashes, so no object is requested twice.
  EXPECT_EQ(asked.size(), hashes.size());
  bool manifestAsked = false;
  for (const auto& request : service->requests()) {
    if (request.at("path") == std::string(gameBase) + "/current/linux-x64.json") {
      manifestAsked = true;
      EXPECT_EQ(request.at("userAgent"), "QuarrionLauncher/1");
      EXPECT_EQ(request.at("cacheControl"), "no-cache");
    }
  }
  EXPECT_TRUE(manifestAsked);

  // Progress starts at 0, never goes back, and ends exactly on the total after the last copy.
  const std::uint64_t total = totalSize(manifest);
  ASSERT_FALSE(steps.empty());
  EXPECT_EQ(steps.front().text, "Reprise du téléchargement");
  EXPECT_EQ(steps.front().done, 0u);
  std::uint64_t previous = 0;
  for (const Progress& step : steps) {
    EXPECT_EQ(step.total, total);
    EXPECT_GE(step.done, previous) << step.text;
    previous = step.done;
  }
  EXPECT_EQ(steps.back().done, total);
  // substr(15) drops the 15-byte prefix "Installation : ". Matching the copied set against the
  // file count shows every file was reported as copied.
  EXPECT_EQ(steps.back().text, "Installation : " + manifest.at("files").back().at("path").get<std::string>());
  std::set<std::string> copied;
  for (const Progress& step : steps) {
    if (step.text.starts_with("Installation : ")) copied.insert(step.text.substr(15));
  }
  EXPECT_EQ(copied.size(), manifest.at("files").size());
}

// An install starting from a seeded ".part" of big.bin's object resumes where the part ends.
// Progress starts at that many bytes, and the part is gone afterwards.
TEST_P(InstallTest, ResumesFromAPartFile) {
  const FileContents files = gameFiles("one");
  const nlohmann::json manifest = publishRelease(*service, scratch, files, gameBase);
  const nlohmann::json& big = entryOf(manifest, "big.bin");
  const std::string content = files.at("big.bin");
  struct Case {
    std::string part;
    std::string range;  // of the object's request
    std::uint64_t startsAt;
  };
  // A 100000-byte prefix gives "bytes=100000-" and progress starting at 100000. A part longer than
  // the object counts for nothing, so progress starts at 0 and the object is fetched whole.
  const Case cases[] = {
      {content.substr(0, 100000), "bytes=100000-", 100000},
      {content + "trailing bytes", "", 0},  // larger than the object: not counted, fetched whole
  };
  int run = 0;
  for (const Case& item : cases) {
    const fs::path state = scratch / ("state-" + std::to_string(++run));
    auto client = gameClient(*service, state);
    // The part is seeded into a state with nothing installed, so big.bin can come only from the
    // part and the service.
    writeFiles(state / "objects", {{big.at("sha256").get<std::string>() + ".part", item.part}});
    service->clearRequests();
    std::vector<Progress> steps;
    client->install(manifest, [&](const Progress step) { steps.push_back(step); }, cancel);

    expectReleaseIntact(client->gameRoot(), manifest);
    ASSERT_FALSE(steps.empty());
    EXPECT_EQ(steps.front().text, "Reprise du téléchargement");
    EXPECT_EQ(steps.front().done, item.startsAt);
    bool seen = false;
    for (const auto& request : objectRequests(*service, gameBase)) {
      if (request.at("path") == std::string(gameBase) + "/objects/" + big.at("sha256").get<std::string>()) {
        seen = true;
        EXPECT_EQ(request.at("range"), item.range);
      }
    }
    EXPECT_TRUE(seen);
    EXPECT_FALSE(fs::exists(state / "objects" / (big.at("sha256").get<std::string>() + ".part")));
    EXPECT_EQ(steps.back().done, totalSize(manifest));
  }
}

// A store already holding every published object lets the install make no object request. Its
// first progress step already reports the whole total as done.
TEST_P(InstallTest, EverythingInTheStoreDownloadsNothing) {
  const nlohmann::json manifest = publishRelease(*service, scratch, gameFiles("one"), gameBase);
  const fs::path state = scratch / "second";
  auto client = gameClient(*service, state);
  // The objects as published (an installation keeps none once its release holds them).
  fs::copy(service->dataFolder() / "quarrion-desktop" / "objects", state / "objects",
           fs::copy_options::recursive | fs::copy_options::overwrite_existing);
  service->clearRequests();

  std::vector<Progress> steps;
  client->install(manifest, [&](const Progress step) { steps.push_back(step); }, cancel);
  EXPECT_TRUE(objectRequests(*service, gameBase).empty());
  const std::uint64_t total = totalSize(manifest);
  ASSERT_FALSE(steps.empty());
  EXPECT_EQ(steps.front().text, "Reprise du téléchargement");
  // Content found in the store counts as done before any copy, so the first step is already at the
  // total.
  EXPECT_EQ(steps.front().done, total);
  EXPECT_EQ(steps.front().total, total);
  EXPECT_EQ(steps.back().done, total);
  expectReleaseIntact(client->gameRoot(), manifest);
}

// Raising the cancel flag after a chosen copy makes the install of the next release fail with a
// message. The old release stays current, with the next release pending and its download document
// kept. A final install without cancelling completes.
TEST_P(InstallTest, CancellationKeepsThePreviousRelease) {
  const nlohmann::json old = publishRelease(*service, scratch, gameFiles("old"), gameBase);
  const nlohmann::json next = publishRelease(*service, scratch, gameFiles("new"), gameBase);
  const fs::path state = scratch / "state";
  auto client = gameClient(*service, state);
  client->install(old, {}, cancel);

  const auto& files = next.at("files");
  struct Case {
    std::string stopAfter;  // the copy after which the flag is raised
    std::string message;
  };
  // Cancelling after the first copy and after the last copy give different messages; both keep the
  // old release current.
  const Case cases[] = {
      {files.front().at("path").get<std::string>(), "Installation annulée. La version précédente reste disponible."},
      {files.back().at("path").get<std::string>(), "Installation annulée."},
  };
  for (const Case& item : cases) {
    // The flag is reset each case because the callback of the previous case left it raised.
    cancel = false;
    try {
      client->install(next, [&](const Progress step) {
        if (step.text == "Installation : " + item.stopAfter) cancel = true;
      }, cancel);
      ADD_FAILURE() << item.stopAfter << ": no error";
    } catch (const std::runtime_error& error) {
      EXPECT_EQ(std::string(error.what()), item.message);
    }
    EXPECT_EQ(client->installed(), old);
    expectReleaseIntact(client->gameRoot(), old);
    EXPECT_EQ(client->pending().at("manifest"), next);
    // download.json survives cancellation so that the later install can go on from it.
    EXPECT_TRUE(fs::exists(state / "download.json"));
  }

  cancel = false;
  client->install(next, {}, cancel);
  EXPECT_EQ(client->installed(), next);
  EXPECT_FALSE(fs::exists(state / "download.json"));
}

// A launcher install keeps its object in the store, and a repeated install does nothing: no
// progress, no request, current.json untouched. Damage to the installed launcher makes a further
// install fail instead of repairing it.
TEST_P(InstallTest, LauncherReinstallIsANoOpAndADamagedOneIsRefused) {
  const FileContents files = launcherFiles("one");
  const nlohmann::json manifest = publishRelease(*service, scratch, files, launcherBase, "launcher", {"multi-game-v1"});
  const fs::path state = scratch / "state";
  auto client = gameClient(*service, state);
  EXPECT_EQ(client->checkLauncher(cancel), manifest);
  client->installLauncher(manifest, {}, cancel);
  EXPECT_EQ(client->installedLauncher(), manifest);
  const fs::path release = client->launcherRoot();
  EXPECT_EQ(release, state / "launcher" / "releases" / manifest.at("revision").get<std::string>());
  expectReleaseIntact(release, manifest);
  // Unlike a game install, whose store keeps no copy once the release holds it, the launcher's
  // object stays in the store.
  EXPECT_TRUE(fs::exists(state / "objects" / entryOf(manifest, "sans.ttf").at("sha256").get<std::string>()));
  EXPECT_FALSE(fs::exists(state / "download.json")) << "the launcher keeps no pending-download document";

  service->clearRequests();
  // The timestamp is taken before the reinstall to prove that current.json is not rewritten.
  const auto switched = fs::last_write_time(state / "launcher" / "current.json");
  std::vector<Progress> steps;
  client->installLauncher(manifest, [&](const Progress step) { steps.push_back(step); }, cancel);
  EXPECT_TRUE(steps.empty());
  EXPECT_TRUE(service->requests().empty());
  EXPECT_EQ(fs::last_write_time(state / "launcher" / "current.json"), switched);

  struct Damage {
    const char* name;
    std::function<void()> apply;
  };
  // Three damages are tried in turn. The link case points at identical content outside the
  // release, and it is refused all the same.
  const Damage damages[] = {
      {"altered", [&] { writeFiles(release, {{"sans.ttf", "sans two"}}); }},
      {"missing", [&] { fs::remove(release / "serif.ttf"); }},
      {"link", [&] {
         fs::remove(release / "launcher.png");
         writeFiles(scratch / "elsewhere", {{"launcher.png", files.at("launcher.png")}});
         fs::create_symlink(scratch / "elsewhere" / "launcher.png", release / "launcher.png");
       }},
  };
  for (const Damage& damage : damages) {
    damage.apply();
    try {
      client->installLauncher(manifest, {}, cancel);
      ADD_FAILURE() << damage.name << ": no error";
    } catch (const std::runtime_error& error) {
      EXPECT_STREQ(error.what(), "Lanceur endommagé : relancez le fichier téléchargé.") << damage.name;
    }
    // launcher.png is removed before the restore so that the symlink left by the "link" damage is
    // replaced by a regular file.
    fs::remove(release / "launcher.png");
    writeFiles(release, files);  // put back for the next damage
  }
}

// With nothing published, both the game check and the launcher check fail with HTTP 404.
TEST_P(InstallTest, NothingPublishedIsAnHttpError404) {
  auto client = gameClient(*service, scratch / "state");
  // The unary + turns each captureless lambda into a plain function pointer, so both elements
  // share one type and form an initializer_list.
  for (const auto& check : {+[](qrn::updates::Client& c, std::atomic<bool>& flag) { c.check(flag); },
                            +[](qrn::updates::Client& c, std::atomic<bool>& flag) { c.checkLauncher(flag); }}) {
    try {
      check(*client, cancel);
      ADD_FAILURE() << "no error";
    } catch (const HttpError& error) {
      EXPECT_EQ(error.status, 404);
      EXPECT_STREQ(error.what(), "Téléchargement refusé (HTTP 404).");
    }
  }
}

}  // namespace
}  // namespace oravel::testing

namespace oravel::testing {
namespace {

using SignedInstallTest = ServiceTest;
ORAVEL_BOTH_TRANSPORTS(SignedInstallTest);

// Runs the publish tool with the given arguments after its path and returns its exit code and
// output.
ProgramResult publishTool(const std::vector<std::string>& arguments) {
  std::vector<std::string> command = {publishPath().string()};
  command.insert(command.end(), arguments.begin(), arguments.end());
  return runProgram(command);
}

// With the manifest's signature removed, the check is refused and nothing becomes current. Once
// the signature is served again, the release installs, and its signature is kept beside
// current.json.
TEST_P(SignedInstallTest, AReleaseWhoseSignatureIsGoneIsRefusedAndKeepsItsSignatureOnceInstalled) {
  const nlohmann::json manifest = publishRelease(*service, scratch, gameFiles("one"), gameBase);
  const fs::path signature = service->dataFolder() / "quarrion-desktop/current/linux-x64.json.sig";
  const std::string kept = readFile(signature);
  fs::remove(signature);
  const fs::path state = scratch / "state";
  auto client = gameClient(*service, state);
  try {
    client->check(cancel);
    ADD_FAILURE() << "an unsigned release was accepted";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), qrn::updates::unsignedRelease);
  }
  // A refused check writes no current.json.
  EXPECT_FALSE(fs::exists(state / "current.json"));

  writeFiles(signature.parent_path(), {{"linux-x64.json.sig", kept}});
  client->install(client->check(cancel), {}, cancel);
  EXPECT_EQ(client->installed(), manifest);
  // The stored signature is compared as parsed JSON, so only its content matters, not its
  // formatting.
  EXPECT_EQ(nlohmann::json::parse(readFile(state / "current.json.sig")), nlohmann::json::parse(kept));
}

// The tool makes a new key and prints only its public side. A release signed with it alone is
// refused until a key list signed with the current key names it. After that the release installs
// and the new key id is trusted in the state.
TEST_P(SignedInstallTest, TheStudioMovesToANewKeyWithTheToolAndLaunchersFollow) {
  // The new key, made by the tool: only its public side is printed.
  const fs::path nextKey = scratch / "next-key.pem";
  const ProgramResult made = publishTool({"--new-key", nextKey.string()});
  ASSERT_EQ(made.exitCode, 0) << made.err;
  const nlohmann::json next = nlohmann::json::parse(made.out);
  // The printed output must not contain "PRIVATE".
  EXPECT_EQ(made.out.find("PRIVATE"), std::string::npos);
  // A second run on the same key file fails instead of replacing the key.
  EXPECT_EQ(publishTool({"--new-key", nextKey.string()}).exitCode, 1) << "never overwritten";

  // A release signed with the new key alone is refused while no key list names it.
  const fs::path release = scratch / "next-release";
  writeFiles(release, gameFiles("next"), {platform::executableName("quarrion")});
  const std::vector<std::string> publishNext = {"--data", service->dataFolder().string(), "--base", gameBase,
                                                "--source", release.string(), "--component", "game",
                                                "--commit", std::string(TestService::testCommit),
                                                "--key", nextKey.string()};
  // The tool publishes with the new key without complaint; the refusal happens only in the
  // client's check.
  ASSERT_EQ(publishTool(publishNext).exitCode, 0);
  const fs::path state = scratch / "state";
  auto client = gameClient(*service, state);
  try {
    client->check(cancel);
    ADD_FAILURE() << "a release signed by an unknown key was accepted";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), qrn::updates::unsignedRelease);
  }
  // A refused check adds nothing to the state's trusted-keys file.
  EXPECT_FALSE(fs::exists(state / qrn::updates::trustedKeysName));

  // The key list, signed with the current (test) key, names the new one.
  writeFiles(scratch.path(), {{"keys.json", nlohmann::json{{"keys", {{{"publicKey", next["publicKey"]}}}}}.dump()}});
  const ProgramResult listed = publishTool({"--data", service->dataFolder().string(), "--base", gameBase, "--key",
                                            testSigningKeyPath().string(), "--key-list", (scratch / "keys.json").string()});
  ASSERT_EQ(listed.exitCode, 0) << listed.err;
  const nlohmann::json manifest = client->check(cancel);
  EXPECT_EQ(manifest.at("sequence"), 1);  // the first publication of this base
  client->install(manifest, {}, cancel);
  EXPECT_EQ(client->installed(), manifest);
  // After the install, the new key's id is among the trusted keys of this state.
  EXPECT_EQ(qrn::updates::trustedKeys(state).count(next["keyId"].get<std::string>()), 1u);
}

}  // namespace
}  // namespace oravel::testing
