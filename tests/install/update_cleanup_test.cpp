// Updating a game from A to B to C leaves only C's release and the objects the launcher needs (C's
// release holds C's files once, the store keeps no copy), also when each cleaning after a switch
// was killed, and a game running from B keeps its files until it ends.
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <set>

#include "engine/updates/release_hold.h"
#include "platform/process.h"
#include "tests/install/release_fixture.h"
#include "tests/support/build_paths.h"
#include "tests/support/program.h"
#include "tests/support/traced_program.h"

namespace oravel::testing {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::set<std::string> entriesOf(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
  return names;
}

std::set<std::string> objectsOf(std::initializer_list<const nlohmann::json*> manifests) {
  std::set<std::string> names;
  for (const nlohmann::json* manifest : manifests) {
    for (const auto& entry : manifest->at("files")) names.insert(entry.at("sha256").get<std::string>());
  }
  return names;
}

std::string revisionOf(const nlohmann::json& manifest) { return manifest.at("revision").get<std::string>(); }

class UpdateCleanupTest : public ::testing::Test {
 protected:
  std::vector<std::string> launcher(const std::vector<std::string>& mode) const {
    std::vector<std::string> arguments = {QUARRION_LAUNCHER_PATH, "--state", state.string(), "--url",
                                          service.url(gameBase), "--launcher-url", service.url(launcherBase),
                                          "--allow-local-http"};
    arguments.insert(arguments.end(), mode.begin(), mode.end());
    return arguments;
  }
  void run(const std::vector<std::string>& mode) const {
    const ProgramResult result = runProgram(launcher(mode));
    ASSERT_EQ(result.exitCode, 0) << result.err;
  }
  // Kills "--install" at `killAt`, a moment after the switch to `next`.
  void installKilledAfterTheSwitch(const nlohmann::json& next, std::function<bool(const PathCall&)> killAt) const {
    const std::string current = (state / "current.json").string();
    bool switched = false;
    const TracedResult result = runUntilCall(launcher({"--install"}), [&](const PathCall& call) {
      if (call.call.starts_with("rename") && call.target == current) switched = true;
      return switched && killAt(call);
    });
    ASSERT_TRUE(result.killed) << result.output;
    auto client = gameClient(service, state);
    EXPECT_EQ(client->installed(), next);
    expectReleaseIntact(client->gameRoot(), next);
  }
  void expectOnDisk(const std::set<std::string>& releases, const std::set<std::string>& objects) const {
    EXPECT_EQ(entriesOf(state / "releases"), releases);
    EXPECT_EQ(entriesOf(state / "objects"), objects);
  }

  TempFolder scratch{"oravel-cleanup"};
  TestService service{TestService::Transport::plainHttp};
  const fs::path state = scratch / "state";
};

TEST_F(UpdateCleanupTest, OnlyTheLastReleaseAndWhatItNeedsStay) {
  const nlohmann::json launcherRelease =
      publishRelease(service, scratch, launcherFiles("one"), launcherBase, "launcher", {"multi-game-v1"});
  run({"--update-launcher"});
  FileContents filesA = gameFiles("a");
  FileContents filesB = gameFiles("b");
  FileContents filesC = gameFiles("c");
  filesB["shared/first.bin"] = filesA["shared/first.bin"];  // each release shares files with the previous
  filesC["big.bin"] = filesB["big.bin"];
  filesC["data/scenes.json"] = filesB["data/scenes.json"];

  const nlohmann::json a = publishRelease(service, scratch, filesA, gameBase);
  run({"--install"});
  expectOnDisk({revisionOf(a)}, objectsOf({&launcherRelease}));

  // B: killed in the middle of taking A away. The next check finishes it.
  const nlohmann::json b = publishRelease(service, scratch, filesB, gameBase);
  installKilledAfterTheSwitch(b, [](const PathCall& call) {
    return call.call == "unlinkat" && !call.path.ends_with("download.json");
  });
  EXPECT_TRUE(fs::exists(state / "releases" / revisionOf(a)));
  run({"--check"});
  expectOnDisk({revisionOf(b)}, objectsOf({&launcherRelease}));

  // A game started from B holds it (as the launcher starts games: the hold goes to the game).
  platform::Process game;
  {
    qrn::updates::ReleaseHold hold(gameClient(service, state)->gameRoot());
    ASSERT_TRUE(hold.held());
    platform::ProcessStart start;
    start.executable = "/bin/sleep";
    start.arguments = {"sleep", "120"};
    start.inheritedDescriptors = {hold.descriptor()};
    game = platform::Process::start(start);
  }

  // C: killed between the switch and the removal of the pending document. That download is
  // finished: nothing is reported pending. B stays while the game runs, with its objects.
  const nlohmann::json c = publishRelease(service, scratch, filesC, gameBase);
  installKilledAfterTheSwitch(c, [](const PathCall& call) {
    return (call.call == "unlink" || call.call == "unlinkat") && call.path.ends_with("download.json");
  });
  EXPECT_TRUE(fs::exists(state / "download.json"));
  EXPECT_EQ(gameClient(service, state)->pending(), nlohmann::json::object());
  const ProgramResult status = runProgram(launcher({"--download-status"}));
  EXPECT_EQ(status.out, "{}\n");
  run({"--check"});
  EXPECT_FALSE(fs::exists(state / "download.json"));
  expectOnDisk({revisionOf(b), revisionOf(c)}, objectsOf({&launcherRelease}));
  expectReleaseIntact(state / "releases" / revisionOf(b), b);

  game.kill();
  ASSERT_TRUE(game.wait(10s).has_value());
  run({"--check"});
  expectOnDisk({revisionOf(c)}, objectsOf({&launcherRelease}));
  auto client = gameClient(service, state);
  EXPECT_EQ(client->installed(), c);
  expectReleaseIntact(client->gameRoot(), c);
  EXPECT_EQ(client->pending(), nlohmann::json::object());
  expectReleaseIntact(client->launcherRoot(), launcherRelease);
}

// Bytes the folder takes on disk, itself and everything below it, as du counts them.
std::uint64_t diskUsage(const fs::path& folder) {
  std::uint64_t bytes = 0;
  const auto add = [&](const fs::path& path) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) == 0) bytes += static_cast<std::uint64_t>(status.st_blocks) * 512;
  };
  add(folder);
  for (const auto& entry : fs::recursive_directory_iterator(folder)) add(entry.path());
  return bytes;
}

std::uint64_t releaseSize(const nlohmann::json& manifest) {
  std::uint64_t total = 0;
  for (const auto& entry : manifest.at("files")) total += entry.at("size").get<std::uint64_t>();
  return total;
}

// At rest a game takes its size once: each update takes the files it keeps from the release in
// force and downloads only the ones that changed, and no store object doubles a release file.
TEST_F(UpdateCleanupTest, AGameTakesItsSizeOnceAndAnUpdateDownloadsOnlyWhatChanged) {
  service.trustInThisProcess();
  const auto filesOf = [](const std::string& first, const std::string& second) {
    FileContents files = gameFiles(first);
    files.erase("big.bin");
    for (int index = 0; index < 6; ++index) {
      const std::string& flavour = index < 3 ? first : second;
      files["levels/" + std::to_string(index) + ".bin"] = std::string(1 << 20, static_cast<char>('a' + index)) + flavour;
    }
    return files;
  };
  FileContents filesA = filesOf("a", "a");
  FileContents filesB = filesOf("b", "a");  // the first half changes
  FileContents filesC = filesOf("b", "c");  // then the other half
  auto client = gameClient(service, state);
  std::atomic<bool> cancel{false};

  const nlohmann::json a = publishRelease(service, scratch, filesA, gameBase);
  client->install(a, {}, cancel);
  for (const auto& [previous, files] : {std::pair{&filesA, &filesB}, std::pair{&filesB, &filesC}}) {
    const nlohmann::json next = publishRelease(service, scratch, *files, gameBase);
    service.clearRequests();
    client->install(next, {}, cancel);
    expectReleaseIntact(client->gameRoot(), next);

    std::set<std::string> expected;  // each changed content once, even when two files hold it
    std::uint64_t changedBytes = 0;
    for (const auto& [path, content] : *files) {
      if (previous->at(path) == content) continue;
      expected.insert(std::string(gameBase) + "/objects/" + entryOf(next, path).at("sha256").get<std::string>());
      changedBytes += content.size();
    }
    std::multiset<std::string> asked;
    for (const auto& request : objectRequests(service, gameBase)) asked.insert(request.at("path").get<std::string>());
    EXPECT_EQ(asked, std::multiset<std::string>(expected.begin(), expected.end()));
    EXPECT_LT(changedBytes, releaseSize(next) / 2 + 100000) << "about half of the release changed";
  }

  const nlohmann::json c = client->installed();
  ASSERT_EQ(entriesOf(state / "releases"), std::set<std::string>{revisionOf(c)});
  EXPECT_TRUE(entriesOf(state / "objects").empty());
  const std::uint64_t used = diskUsage(state / "releases") + diskUsage(state / "objects");
  EXPECT_LE(used, releaseSize(c) * 102 / 100) << used << " bytes on disk for a release of " << releaseSize(c);
}

}  // namespace
}  // namespace oravel::testing
