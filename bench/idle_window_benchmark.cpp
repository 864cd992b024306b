// Processor time of an idle launcher window: opened offline on a private X server (where vertical
// sync paces nothing), nothing installed, nobody touching it. Target: at most 2 % of one core.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>

#include "platform/process.h"
#include "tests/support/build_paths.h"
#include "tests/support/temp_folder.h"
#include "tests/window/virtual_display.h"

namespace {

using Clock = std::chrono::steady_clock;

// User and system time of a process and all its threads, from /proc/PID/stat.
std::chrono::duration<double> processorTime(int pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(file, line)) throw std::runtime_error("no /proc entry for " + std::to_string(pid));
  std::istringstream fields(line.substr(line.rfind(')') + 2));  // after the command name
  std::string field;
  unsigned long long user = 0, system = 0;
  for (int index = 3; fields >> field; ++index) {  // field 3 is the state
    if (index == 14) user = std::stoull(field);
    if (index == 15) {
      system = std::stoull(field);
      break;
    }
  }
  return std::chrono::duration<double>(static_cast<double>(user + system) / static_cast<double>(sysconf(_SC_CLK_TCK)));
}

void idleWindow(benchmark::State& state) {
  const auto span = std::chrono::seconds(state.range(0));
  oravel::testing::VirtualDisplay display(1280, 760);
  const oravel::testing::TempFolder folder("oravel-idle-window");
  const std::filesystem::path capture = folder / "capture.png";

  // ORAVEL_BENCHMARK_LAUNCHER measures another build (an older one, to compare) on the same terms.
  const char* other = std::getenv("ORAVEL_BENCHMARK_LAUNCHER");
  const std::string program = other && *other ? other : QUARRION_LAUNCHER_PATH;
  oravel::platform::ProcessStart request;
  request.executable = program;
  request.arguments = {program, "--state", (folder / "state").string(), "--offline",
                       "--no-self-update", "--capture", capture.string()};
  request.extraEnvironment = {"DISPLAY=" + display.name(), "HOME=" + (folder / "home").string(),
                              "XDG_CONFIG_HOME=" + (folder / "home" / "config").string(),
                              "XDG_DATA_HOME=" + (folder / "home" / "data").string()};
  request.inheritStandardHandles = false;
  oravel::platform::Process launcher = oravel::platform::Process::start(request);

  // The capture of the second frame says the window is up; a second more lets it settle.
  const auto deadline = Clock::now() + std::chrono::seconds(60);
  while (!std::filesystem::exists(capture) && Clock::now() < deadline && !launcher.poll())
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  if (!std::filesystem::exists(capture)) {
    launcher.kill();
    launcher.wait(std::chrono::seconds(10));
    state.SkipWithError("the window did not open");
    return;
  }
  std::this_thread::sleep_for(std::chrono::seconds(1));

  double windowShare = 0, serverShare = 0;
  for (auto _ : state) {
    const auto windowStart = processorTime(launcher.id());
    const auto serverStart = processorTime(display.processId());
    const auto start = Clock::now();
    std::this_thread::sleep_for(span);
    const std::chrono::duration<double> wall = Clock::now() - start;
    windowShare = (processorTime(launcher.id()) - windowStart) / wall * 100;
    serverShare = (processorTime(display.processId()) - serverStart) / wall * 100;
    state.SetIterationTime(wall.count());
  }
  state.counters["window_cpu_percent"] = windowShare;
  state.counters["x_server_cpu_percent"] = serverShare;

  ::kill(launcher.id(), SIGTERM);  // SDL turns it into a quit
  if (!launcher.wait(std::chrono::seconds(30))) {
    launcher.kill();
    launcher.wait(std::chrono::seconds(10));
  }
}
BENCHMARK(idleWindow)
    ->Name("idle window")
    ->ArgName("seconds")
    ->Arg(10)
    ->Arg(1)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
