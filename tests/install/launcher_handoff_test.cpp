// The hand-off to an installed launcher release: the first launcher starts it and exits at once,
// and the new launcher does not keep the first one's standard handles, so a script reading the
// first launcher's output through a pipe sees its end.
#include <signal.h>

#include <chrono>
#include <thread>

#include "platform/platform_name.h"
#include "tests/install/release_fixture.h"
#include "tests/support/build_paths.h"
#include "tests/support/program.h"

namespace oravel::testing {
namespace {

namespace fs = std::filesystem;

class LauncherHandOffTest : public ServiceTest {
 protected:
  std::vector<std::string> launcher(std::vector<std::string> mode) const {
    std::vector<std::string> arguments = {QUARRION_LAUNCHER_PATH, "--state", state.string(), "--url",
                                          service->url(gameBase), "--launcher-url", service->url(launcherBase)};
    if (plainHttp()) arguments.push_back("--allow-local-http");
    arguments.insert(arguments.end(), mode.begin(), mode.end());
    return arguments;
  }

  // Whatever happens, the restarted stand-in does not outlive the test.
  ~LauncherHandOffTest() override {
    if (fs::exists(record / "pid")) ::kill(std::stoi(readFile(record / "pid")), SIGKILL);
  }

  const fs::path state = scratch / "state";
  const fs::path record = scratch / "record";
};
INSTANTIATE_TEST_SUITE_P(, LauncherHandOffTest, ::testing::Values(TestService::Transport::plainHttp), transportName);

TEST_P(LauncherHandOffTest, TheRestartedLauncherHasItsOwnStandardHandles) {
  // The installed release's launcher records where its standard handles lead, then stays running
  // as a window would.
  fs::create_directories(record);
  FileContents files = launcherFiles("handoff");
  files[platform::executableName("quarrion_launcher")] =
      "#!/bin/sh\n"
      "record='" + record.string() + "'\n"
      "printf '[%s]\\n' \"$@\" > \"$record/arguments\"\n"
      "streams=$(readlink /proc/$$/fd/0 /proc/$$/fd/1 /proc/$$/fd/2)\n"
      "printf '%s\\n' \"$streams\" > \"$record/streams.tmp\"\n"
      "echo $$ > \"$record/pid\"\n"
      "mv \"$record/streams.tmp\" \"$record/streams\"\n"
      "exec sleep 120\n";
  publishRelease(*service, scratch, files, launcherBase, "launcher", {"multi-game-v1"});
  const ProgramResult update = runProgram(launcher({"--update-launcher"}), service->trustEnvironment(),
                                          std::chrono::seconds(120));
  ASSERT_EQ(update.exitCode, 0) << update.err;

  // runProgram reads both pipes to their end: a restarted launcher holding them would keep it
  // waiting until the time limit.
  ProgramResult first;
  try {
    first = runProgram(launcher({}), service->trustEnvironment(), std::chrono::seconds(40));
  } catch (const std::exception& error) {
    FAIL() << "the first launcher's output stayed open after it exited: " << error.what();
  }
  EXPECT_EQ(first.exitCode, 0) << first.err;
  EXPECT_EQ(first.out, "");
  EXPECT_EQ(first.err, "");

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!fs::exists(record / "streams") && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_TRUE(fs::exists(record / "streams")) << "the installed launcher was not started";
  EXPECT_EQ(readFile(record / "streams"), "/dev/null\n/dev/null\n/dev/null\n");
  EXPECT_NE(readFile(record / "arguments").find("[--state]\n[" + state.string() + "]\n"), std::string::npos);
}

}  // namespace
}  // namespace oravel::testing
