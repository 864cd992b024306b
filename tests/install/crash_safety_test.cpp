// An installation killed outright at chosen moments leaves the previous release current and
// whole, and the next run completes the new one.
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <functional>
#include <random>
#include <thread>

#include "engine/updates/client.h"
#include "platform/process.h"
#include "tests/install/release_fixture.h"
#include "tests/support/build_paths.h"
#include "tests/support/program.h"
#include "tests/support/traced_program.h"

namespace oravel::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class CrashSafetyTest : public ::testing::Test {
 protected:
  std::vector<std::string> installArguments() const {
    return {QUARRION_LAUNCHER_PATH, "--state",       state.string(), "--url", service.url(gameBase),
            "--launcher-url",       service.url(launcherBase), "--allow-local-http", "--install"};
  }

  platform::Process startInstall() const {
    platform::ProcessStart request;
    request.executable = QUARRION_LAUNCHER_PATH;
    request.arguments = installArguments();
    request.inheritStandardHandles = false;
    return platform::Process::start(request);
  }

  // Polls until `reached` holds; the child must still be running then.
  void waitUntil(platform::Process& child, const std::function<bool()>& reached, const char* moment) {
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (!reached()) {
      ASSERT_TRUE(child.running()) << "the installation ended before " << moment;
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << moment << " never came";
      std::this_thread::sleep_for(10ms);
    }
  }

  bool requested(const std::string& path, const std::string& range) const {
    for (const auto& request : service.requests()) {
      if (request.at("path") == path && request.at("range") == range) return true;
    }
    return false;
  }

  // SIGKILL, then the previous release must still be the current one, whole and readable.
  void killAndCheck(platform::Process& child, const nlohmann::json& previous, const nlohmann::json& next) {
    child.kill();
    const auto exit = child.wait(10s);
    ASSERT_TRUE(exit.has_value());
    EXPECT_EQ(exit->signal, SIGKILL);
    auto client = gameClient(service, state);
    EXPECT_EQ(client->installed(), previous);
    expectReleaseIntact(client->gameRoot(), previous);
    EXPECT_EQ(client->pending().at("manifest"), next);
  }

  TempFolder scratch{"oravel-crash"};
  TestService service{TestService::Transport::plainHttp};
  const fs::path state = scratch / "state";
};

TEST_F(CrashSafetyTest, KilledInstallationKeepsThePreviousReleaseAndResumes) {
  const nlohmann::json previous = publishRelease(service, scratch, gameFiles("old"), gameBase);
  ASSERT_EQ(runProgram(installArguments()).exitCode, 0);
  const nlohmann::json next = publishRelease(service, scratch, gameFiles("new"), gameBase);
  const auto& files = next.at("files");
  const auto objectOf = [&](std::size_t index) {
    return std::string(gameBase) + "/objects/" + files.at(index).at("sha256").get<std::string>();
  };
  // The object of "big.bin" (several blocks) and the one of the file after it.
  std::size_t big = 0;
  while (big < files.size() && files.at(big).at("path") != "big.bin") ++big;
  ASSERT_LT(big + 1, files.size());
  const std::string first = objectOf(big);
  const std::string second = objectOf(big + 1);
  ASSERT_NE(first, second);

  // During a download: big.bin's object was cut short earlier and its range request is held.
  service.setFault({{"path", first}, {"kind", "cut"}, {"bytes", 1000}, {"times", 1}});
  ASSERT_EQ(runProgram(installArguments()).exitCode, 1);
  service.setFault({{"path", first}, {"kind", "stall"}, {"ms", 20000}, {"times", 1}});
  {
    platform::Process child = startInstall();
    waitUntil(child, [&] { return requested(first, "bytes=1000-"); }, "the range request");
    killAndCheck(child, previous, next);
  }

  // Between files: big.bin is in the new release folder (copied while the next file downloads),
  // the next file's request is held.
  const fs::path release = state / "releases" / next.at("revision").get<std::string>();
  service.setFault({{"path", second}, {"kind", "stall"}, {"ms", 20000}, {"times", 1}});
  {
    platform::Process child = startInstall();
    waitUntil(child, [&] { return requested(second, "") && fs::is_regular_file(release / "big.bin"); },
              "the second file");
    killAndCheck(child, previous, next);
  }

  // Just before the switch: every file and the release's manifest are written, and the new
  // "current.json" cannot be written (its temporary is a named pipe, refused at once rather than
  // waited on): the installation stops there, as a kill would stop it, with the previous release
  // still the current one.
  const fs::path held = state / "current.json.tmp";
  ASSERT_EQ(::mkfifo(held.c_str(), 0600), 0);
  {
    const ProgramResult stopped = runProgram(installArguments());
    EXPECT_EQ(stopped.exitCode, 1);
    EXPECT_TRUE(stopped.err.ends_with("\nÉcriture impossible : " + held.string() + "\n")) << stopped.err;
    EXPECT_TRUE(fs::exists(release / "manifest.json"));
    auto client = gameClient(service, state);
    EXPECT_EQ(client->installed(), previous);
    expectReleaseIntact(client->gameRoot(), previous);
    EXPECT_EQ(client->pending().at("manifest"), next);
  }
  expectReleaseIntact(release, next);
  fs::remove(held);

  const ProgramResult rerun = runProgram(installArguments());
  EXPECT_EQ(rerun.exitCode, 0) << rerun.err;
  auto client = gameClient(service, state);
  EXPECT_EQ(client->installed(), next);
  expectReleaseIntact(client->gameRoot(), next);
  EXPECT_EQ(client->pending(), nlohmann::json::object());
  // The verified release holds each file once: the store keeps no copy of them, whole or partial.
  for (const auto& entry : files) {
    const fs::path object = state / "objects" / entry.at("sha256").get<std::string>();
    EXPECT_FALSE(fs::exists(object));
    EXPECT_FALSE(fs::exists(object.string() + ".part"));
  }
}

// A repair killed at random moments (any system call on a path, on any thread): the release in
// force stays current, each of its files is intact or still the damaged one, never half-written
// or gone, and the next run completes the repair.
TEST_F(CrashSafetyTest, RepairKilledAtRandomMomentsKeepsTheReleaseInForce) {
  const FileContents files = gameFiles("one");
  const nlohmann::json manifest = publishRelease(service, scratch, files, gameBase);
  ASSERT_EQ(runProgram(installArguments()).exitCode, 0);
  const fs::path release = gameClient(service, state)->gameRoot();

  // Damage fetched from the service (the store is empty at rest), damage repaired from another
  // file holding the same content, and a file the manifest does not name.
  std::map<std::string, std::string> damaged = {{"big.bin", files.at("big.bin")}, {"data/gameplay.json", "{"}};
  damaged["big.bin"][1234] ^= 0x11;
  const auto damage = [&] {
    for (const auto& [path, content] : damaged) writeFile(release / path, content);
    fs::remove(release / "shared/second.bin");
    writeFile(release / "notes.txt", "extra");
  };

  damage();
  std::size_t calls = 0;
  const TracedResult whole = runUntilCall(installArguments(), [&](const PathCall&) { return ++calls == 0; });
  ASSERT_FALSE(whole.killed);
  ASSERT_EQ(whole.exitCode, 0) << whole.output;
  expectReleaseIntact(release, manifest);

  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed) + ", " + std::to_string(calls) + " calls in a whole repair");
  std::mt19937 random(seed);
  for (int round = 0; round < 8; ++round) {
    damage();
    const std::size_t at = 1 + random() % calls;
    SCOPED_TRACE("killed at call " + std::to_string(at));
    std::size_t seen = 0;
    runUntilCall(installArguments(), [&](const PathCall&) { return ++seen == at; });

    EXPECT_EQ(gameClient(service, state)->installed(), manifest);
    for (const auto& [path, content] : files) {
      const fs::path file = release / path;
      if (path == "shared/second.bin" && !fs::exists(file)) continue;  // gone before the repair
      const std::string now = readFile(file);
      EXPECT_TRUE(now == content || (damaged.contains(path) && now == damaged.at(path))) << path;
    }

    const ProgramResult rerun = runProgram(installArguments());
    ASSERT_EQ(rerun.exitCode, 0) << rerun.err;
    expectReleaseIntact(release, manifest);
    EXPECT_FALSE(fs::exists(release / "notes.txt"));
  }
}

}  // namespace
}  // namespace oravel::testing
