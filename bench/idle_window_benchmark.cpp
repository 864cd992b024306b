// Processor time of an idle launcher window on a private X server (where vertical sync paces
// nothing), nobody touching it, in three cases: offline with nothing installed; signed in to the
// reference service on loopback, Quarrion installed, an account with a friend and a conversation,
// with the panel closed; and the same with the panel open on that conversation. Each case settles
// for a while, then the window's time (all its threads, from /proc) is measured. Target: at most
// 1 % of one core per case over a 30 s measure; the program prints a table and fails past it.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "launcher/online/client.h"
#include "platform/process.h"
#include "tests/support/build_paths.h"
#include "tests/support/program.h"
#include "tests/support/session_bus.h"
#include "tests/support/temp_folder.h"
#include "tests/support/test_service.h"
#include "tests/window/virtual_display.h"

namespace {

using Clock = std::chrono::steady_clock;
using nlohmann::json;
namespace fs = std::filesystem;

constexpr double targetPercent = 1.0;
// The target holds for a measure this long; shorter ones (the test run's) only show the figures.
constexpr auto targetSpan = std::chrono::seconds(30);
constexpr auto stepLimit = std::chrono::seconds(90);
const std::string password = "mot de passe de banc d'essai";

enum class Case { offline, signedInPanelClosed, signedInChatOpen };

const char* caseName(Case which) {
  switch (which) {
    case Case::offline: return "offline";
    case Case::signedInPanelClosed: return "signed in, panel closed";
    case Case::signedInChatOpen: return "signed in, chat open";
  }
  return "";
}

struct Measure {
  Case which;
  std::chrono::seconds span;
  double window = 0, xServer = 0, service = -1;  // percent of one core; -1: no service
  std::string error;
};
std::vector<Measure> measures;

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

std::string readFile(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), {});
}

// ORAVEL_BENCHMARK_LAUNCHER measures another build (an older one, to compare) on the same terms.
std::string launcherProgram() {
  const char* other = std::getenv("ORAVEL_BENCHMARK_LAUNCHER");
  return other && *other ? other : QUARRION_LAUNCHER_PATH;
}

// The account side of the signed-in cases: the reference service with Quarrion published, alice
// (who may play) and her friend bob with a few messages between them, and a state folder where
// Quarrion is installed and alice's session is stored, as the window finds them after a sign-in.
class SignedInWorld {
 public:
  SignedInWorld(const fs::path& folder, const std::string& program) : folder_(folder) {
    service_.publish(fs::path(SAMPLE_RELEASES_DIR) / "quarrion", "/quarrion-desktop");
    std::vector<std::string> install{program, "--state", (folder_ / "state").string(), "--allow-local-http",
                                     "--install", "--no-self-update"};
    const std::vector<std::string> urls = serviceOptions();
    install.insert(install.end(), urls.begin(), urls.end());
    const auto installed = oravel::testing::runProgram(install, {}, std::chrono::seconds(120));
    if (installed.exitCode != 0) throw std::runtime_error("installation: " + installed.err);

    service_.controlPost("/_test/accounts", {{"username", "alice"}, {"password", password}, {"emailVerified", true}});
    bobId_ = service_.controlPost("/_test/accounts", {{"username", "bob"}, {"password", password}, {"emailVerified", true}})
                 .at("id");
    service_.controlPost("/_test/playtest", {{"username", "alice"}, {"status", "allowed"}, {"revision", std::string(64, 'a')}});
    act("bob", {{"action", "befriend"}, {"username", "alice"}});
    act("bob", {{"action", "message"}, {"username", "alice"}, {"text", "Salut ! Tu joues ce soir ?"}});
    act("alice", {{"action", "message"}, {"username", "bob"}, {"text", "Oui, vers 21 h."}});
    act("bob", {{"action", "message"}, {"username", "alice"}, {"text", "Parfait, à tout à l’heure."}});
    act("alice", {{"action", "message"}, {"username", "bob"}, {"text", "À tout à l’heure !"}});
    signIn();
  }

  // The launcher's service options.
  std::vector<std::string> serviceOptions() const {
    std::vector<std::string> options{"--allow-local-http"};
    for (const auto& [option, base] : {std::pair{"--url", "/quarrion-desktop"}, {"--veyport-url", "/veyport-desktop"},
                                       {"--launcher-url", "/launcher"}, {"--account-url", "/quarrion-api/v1"}}) {
      options.push_back(option);
      options.push_back(service_.url(base));
    }
    return options;
  }
  const std::string& bobId() const { return bobId_; }
  int serviceProcess() const { return service_.processId(); }

 private:
  void act(const std::string& name, json action) const {
    action["as"] = name;
    service_.controlPost("/_test/social/act", action);
  }

  // Alice's session, signed in through the device flow as the launcher's account client does it,
  // under the configuration folder the window will use (the session is protected with its key).
  void signIn() const {
    ::setenv("XDG_CONFIG_HOME", (folder_ / "home" / "config").c_str(), 1);
    qrn::online::Client account(folder_ / "state" / "online" / "session.json", service_.url("/quarrion-api/v1"), true);
    account.browserLogin(false);
    const auto deadline = Clock::now() + stepLimit;
    while (Clock::now() < deadline) {
      for (const qrn::online::Reply& reply : account.take()) {
        if (reply.status != 200) throw std::runtime_error("sign-in: " + reply.key + ": " + reply.message);
        if (reply.key == "device_begin")
          service_.controlPost("/_test/device/approve",
                               {{"userCode", reply.body.at("userCode")}, {"username", "alice"}, {"password", password}});
        if (reply.key == "device_token") return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    throw std::runtime_error("sign-in: no session");
  }

  fs::path folder_;
  oravel::testing::TestService service_{oravel::testing::TestService::Transport::plainHttp};
  std::string bobId_;
};

// The launcher window of one case, closed (SDL turns SIGTERM into a quit) when it goes.
class Window {
 public:
  Window(const oravel::testing::VirtualDisplay& display, const fs::path& folder, std::vector<std::string> arguments,
         std::vector<std::string> environment) {
    oravel::platform::ProcessStart request;
    request.executable = arguments.front();
    request.arguments = std::move(arguments);
    request.extraEnvironment = {"DISPLAY=" + display.name(), "HOME=" + (folder / "home").string(),
                                "XDG_CONFIG_HOME=" + (folder / "home" / "config").string(),
                                "XDG_DATA_HOME=" + (folder / "home" / "data").string()};
    request.extraEnvironment.insert(request.extraEnvironment.end(), environment.begin(), environment.end());
    request.inheritStandardHandles = false;
    process_ = oravel::platform::Process::start(request);
  }
  ~Window() {
    if (process_.poll()) return;
    ::kill(process_.id(), SIGTERM);
    if (!process_.wait(std::chrono::seconds(30))) {
      process_.kill();
      process_.wait(std::chrono::seconds(10));
    }
  }
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  int id() const { return process_.id(); }
  bool ended() { return process_.poll().has_value(); }

 private:
  oravel::platform::Process process_;
};

// Waits until `done` holds (or the window ends, or the step's limit passes); false then.
bool waitUntil(Window& window, const std::function<bool()>& done) {
  const auto deadline = Clock::now() + stepLimit;
  while (Clock::now() < deadline && !window.ended()) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

// The panel's part of the window's live report; null while there is none.
json panelReport(const fs::path& report) {
  const json document = json::parse(readFile(report), nullptr, false);
  return document.is_object() && document.contains("account") ? document["account"] : json();
}

// Opens bob's conversation as a player does: a click on his row where the report places it, made
// again if a loaded machine lost it, until the report shows his chat with its messages.
bool openChat(Window& window, const oravel::testing::VirtualDisplay& display, const fs::path& report,
              const std::string& bobId) {
  const std::string row = "friend:" + bobId;
  const auto chatShown = [&](const json& panel) {
    return panel.is_object() && panel.value("selected", "") == bobId && panel.contains("conversation") &&
           panel["conversation"].value("messages", 0) >= 4;
  };
  for (int attempt = 0; attempt < 5; ++attempt) {
    json panel;
    if (!waitUntil(window, [&] {
          panel = panelReport(report);
          return chatShown(panel) || (panel.is_object() && panel["targets"].contains(row));
        }))
      return false;
    if (chatShown(panel)) return true;
    const json& place = panel["targets"][row];
    const auto clicked = oravel::testing::runProgram(
        {"xdotool", "search", "--sync", "--onlyvisible", "--name", "Oravel Games", "mousemove", "--window", "%1",
         std::to_string(place["x"].get<int>()), std::to_string(place["y"].get<int>()), "sleep", "0.2", "click", "1"},
        {"DISPLAY=" + display.name()}, stepLimit);
    if (clicked.exitCode != 0) throw std::runtime_error("xdotool: " + clicked.err);
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (Clock::now() < deadline) {
      if (chatShown(panelReport(report))) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
  return false;
}

void idleWindow(benchmark::State& state, Case which) {
  const auto settle = std::chrono::seconds(state.range(0));
  const auto span = std::chrono::seconds(state.range(1));
  Measure measure{which, span, 0, 0, -1, {}};
  const auto fail = [&](const std::string& error) {
    measure.error = error;
    measures.push_back(measure);
    state.SkipWithError(error.c_str());
  };

  oravel::testing::VirtualDisplay display(1280, 760);
  const oravel::testing::TempFolder folder("oravel-idle-window");
  const fs::path capture = folder / "capture.png";
  const fs::path report = folder / "report.json";
  const std::string program = launcherProgram();
  std::vector<std::string> arguments{program, "--state", (folder / "state").string(), "--no-self-update", "--capture",
                                     capture.string()};
  std::vector<std::string> environment;

  std::unique_ptr<SignedInWorld> world;
  std::unique_ptr<oravel::testing::SessionBus> bus;
  try {
    if (which == Case::offline) {
      arguments.push_back("--offline");
    } else {
      world = std::make_unique<SignedInWorld>(folder.path(), program);
      bus = std::make_unique<oravel::testing::SessionBus>();
      environment.push_back("DBUS_SESSION_BUS_ADDRESS=" + bus->address());
      const std::vector<std::string> urls = world->serviceOptions();
      arguments.insert(arguments.end(), urls.begin(), urls.end());
      arguments.insert(arguments.end(), {"--diagnostics", report.string()});
      if (which == Case::signedInChatOpen) arguments.insert(arguments.end(), {"--panel", "social"});
    }
  } catch (const std::exception& error) {
    return fail(error.what());
  }

  Window window(display, folder.path(), arguments, environment);
  // The capture of the second frame says the window is up.
  if (!waitUntil(window, [&] { return fs::exists(capture); })) return fail("the window did not open");
  if (world) {
    const bool signedIn = waitUntil(window, [&] {
      const json panel = panelReport(report);
      return panel.is_object() && panel["connected"] == true && panel.contains("friends") && !panel["friends"].empty();
    });
    if (!signedIn) return fail("the window did not show the signed-in account and its friend");
    try {
      if (which == Case::signedInChatOpen && !openChat(window, display, report, world->bobId()))
        return fail("the conversation did not open");
    } catch (const std::exception& error) {
      return fail(error.what());
    }
  }
  std::this_thread::sleep_for(settle);

  for (auto _ : state) {
    const auto windowStart = processorTime(window.id());
    const auto serverStart = processorTime(display.processId());
    const auto serviceStart = world ? processorTime(world->serviceProcess()) : std::chrono::duration<double>{};
    const auto start = Clock::now();
    std::this_thread::sleep_for(span);
    const std::chrono::duration<double> wall = Clock::now() - start;
    if (window.ended()) return fail("the window closed during the measure");
    measure.window = (processorTime(window.id()) - windowStart) / wall * 100;
    measure.xServer = (processorTime(display.processId()) - serverStart) / wall * 100;
    if (world) measure.service = (processorTime(world->serviceProcess()) - serviceStart) / wall * 100;
    state.SetIterationTime(wall.count());
  }
  state.counters["window_cpu_percent"] = measure.window;
  state.counters["x_server_cpu_percent"] = measure.xServer;
  if (world) state.counters["service_cpu_percent"] = measure.service;
  measures.push_back(measure);
}

void registerCase(const char* name, Case which, bool quickRun) {
  benchmark::internal::Benchmark* cases =
      benchmark::RegisterBenchmark(name, [which](benchmark::State& state) { idleWindow(state, which); });
  cases->ArgNames({"settle", "seconds"})->Args({15, 30});
  if (quickRun) cases->Args({1, 1});  // the test run's short look at the offline window
  cases->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
}

// The figures of every case measured, and whether each is within the target.
bool printTable() {
  bool withinTarget = true;
  std::printf("\n%-26s %8s %10s %10s %10s  %s\n", "case", "measure", "window", "X server", "service", "target 1 %");
  for (const Measure& m : measures) {
    if (!m.error.empty()) {
      std::printf("%-26s %7llds  failed: %s\n", caseName(m.which), static_cast<long long>(m.span.count()), m.error.c_str());
      withinTarget = false;
      continue;
    }
    const bool held = m.span < targetSpan || m.window <= targetPercent;
    withinTarget = withinTarget && held;
    char service[16] = "-";
    if (m.service >= 0) std::snprintf(service, sizeof service, "%.2f %%", m.service);
    std::printf("%-26s %7llds %8.2f %% %8.2f %% %10s  %s\n", caseName(m.which), static_cast<long long>(m.span.count()),
                m.window, m.xServer, service, m.span < targetSpan ? "(short measure)" : held ? "held" : "MISSED");
  }
  return withinTarget;
}

}  // namespace

int main(int argc, char** argv) {
  registerCase("idle window offline", Case::offline, true);
  registerCase("idle window signed in, panel closed", Case::signedInPanelClosed, false);
  registerCase("idle window signed in, chat open", Case::signedInChatOpen, false);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return printTable() ? 0 : 1;
}
