// The launcher window run as a player would, on a private X server: a fixed number of frames, a
// capture and the diagnostics report, against the reference service or offline; the longer runs
// without a frame limit, read from the display.
#include <algorithm>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <thread>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <stb_image.h>
#include <stb_image_write.h>

#include "engine/updates/client.h"
#include "launcher/online/client.h"
#include "platform/process.h"
#include "tests/support/build_paths.h"
#include "tests/support/hostile_server.h"
#include "tests/support/program.h"
#include "tests/support/sample_files.h"
#include "tests/support/temp_folder.h"
#include "tests/support/test_service.h"
#include "tests/support/xdg_open_stand_in.h"
#include "tests/window/virtual_display.h"
#include "tests/window/x_window.h"

namespace oravel::testing {
namespace {

struct Rgb {
  int red, green, blue;
};

struct Image {
  int width = 0, height = 0;
  std::vector<unsigned char> pixels;  // RGBA
  Rgb at(float x, float y) const {
    const std::size_t offset = (static_cast<std::size_t>(std::lround(y)) * width + std::lround(x)) * 4;
    return {pixels[offset], pixels[offset + 1], pixels[offset + 2]};
  }
};

Image readPng(const std::filesystem::path& path) {
  Image image;
  int channels = 0;
  std::unique_ptr<stbi_uc, void (*)(void*)> data(
      stbi_load(path.c_str(), &image.width, &image.height, &channels, 4), stbi_image_free);
  if (!data) throw std::runtime_error("unreadable capture " + path.string());
  image.pixels.assign(data.get(), data.get() + static_cast<std::size_t>(image.width) * image.height * 4);
  return image;
}

bool near(Rgb colour, Rgb expected) {
  return std::abs(colour.red - expected.red) <= 3 && std::abs(colour.green - expected.green) <= 3 &&
         std::abs(colour.blue - expected.blue) <= 3;
}

constexpr Rgb quarrionAccent{0xEE, 0xC6, 0x89};
constexpr Rgb veyportAccent{0x8A, 0xE0, 0xC9};
constexpr Rgb raised{22, 29, 40};  // a disabled button
constexpr Rgb trackLine{56, 68, 83};
constexpr Rgb errorText{251, 163, 146};

// Where the design puts things, for a display of width x height at scale s.
struct Layout {
  float width, height, s;
  Layout(float width, float height)
      : width(width), height(height), s(std::clamp(std::min(width / 1280, height / 760), 0.78f, 1.6f)) {}
  // A point of the primary button left of its centred label.
  float buttonX() const { return width - 28 * s - 193 * s - 24 * s + 10 * s; }
  float buttonY() const { return height - 146 * s + 30 * s + 24 * s; }
  // A point at the start of the progress track, and one at its far end.
  float trackY() const { return height - 48.5f * s; }
  float trackStart() const { return 284 * s + 2 * s; }
  float trackEnd() const { return width - 51 * s - 3 * s; }
};

// True when the status panel's detail line shows text in the error colour.
bool detailLineHasErrorText(const Image& capture, const Layout& layout) {
  for (float y = layout.height - 146 * layout.s + 54 * layout.s; y < layout.height - 146 * layout.s + 70 * layout.s; ++y)
    for (float x = 284 * layout.s; x < 700 * layout.s; ++x)
      if (near(capture.at(x, y), errorText)) return true;
  return false;
}

// Sets an environment variable of this process for the life of a test.
class ScopedVariable {
 public:
  ScopedVariable(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) saved_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedVariable() {
    if (saved_) ::setenv(name_, saved_->c_str(), 1);
    else ::unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> saved_;
};

struct WindowRun {
  nlohmann::json report;
  Image capture;
  ProgramResult result;
};

class LauncherWindow : public ::testing::Test {
 protected:
  // Runs the launcher window for `frames` frames; `service` null means offline.
  WindowRun runWindow(const TestService* service, int frames, std::vector<std::string> extra = {}, int width = 1280,
                int height = 760) {
    const std::filesystem::path png = folder / "out" / "capture.png";
    const std::filesystem::path json = folder / "out" / "report.json";
    std::filesystem::remove_all(folder / "out");
    std::vector<std::string> arguments{QUARRION_LAUNCHER_PATH, "--state", (folder / "state").string(),
                                       "--no-self-update",    "--frames", std::to_string(frames),
                                       "--capture",           png.string(), "--diagnostics", json.string(),
                                       "--width",             std::to_string(width), "--height",
                                       std::to_string(height)};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    std::vector<std::string> environment{"DISPLAY=" + display.name(), "HOME=" + (folder / "home").string(),
                                         "XDG_DATA_HOME=" + (folder / "home" / "data").string(),
                                         "XDG_CONFIG_HOME=" + (folder / "home" / "config").string()};
    if (service) {
      for (const auto& [option, base] : {std::pair{"--url", "/quarrion-desktop"}, {"--veyport-url", "/veyport-desktop"},
                                         {"--launcher-url", "/launcher"}, {"--account-url", "/quarrion-api/v1"}}) {
        arguments.push_back(option);
        arguments.push_back(service->url(base));
      }
      const std::vector<std::string> trust = service->trustEnvironment();
      environment.insert(environment.end(), trust.begin(), trust.end());
    } else {
      arguments.push_back("--offline");
    }
    WindowRun run;
    run.result = runProgram(arguments, environment, std::chrono::seconds(120));
    if (run.result.exitCode != 0) {
      ADD_FAILURE() << "launcher failed: " << run.result.err;
      return run;
    }
    run.report = nlohmann::json::parse(readFile(json));
    run.capture = readPng(png);
    keepForReview(png);
    return run;
  }

  // ORAVEL_WINDOW_CAPTURES=<folder> keeps every capture, named after its test, for a person to look at.
  void keepForReview(const std::filesystem::path& png) {
    const char* keep = std::getenv("ORAVEL_WINDOW_CAPTURES");
    if (!keep || !*keep) return;
    std::filesystem::create_directories(keep);
    const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::filesystem::copy_file(png, std::filesystem::path(keep) / (name + "-" + std::to_string(++kept) + ".png"),
                               std::filesystem::copy_options::overwrite_existing);
  }

  // The launcher's own maintenance modes prepare what the window then shows.
  ProgramResult launcherMode(const TestService& service, std::vector<std::string> mode) {
    std::vector<std::string> arguments{QUARRION_LAUNCHER_PATH, "--state", (folder / "state").string(),
                                       "--url", service.url("/quarrion-desktop"), "--veyport-url",
                                       service.url("/veyport-desktop"), "--launcher-url", service.url("/launcher"),
                                       "--account-url", service.url("/quarrion-api/v1")};
    arguments.insert(arguments.end(), mode.begin(), mode.end());
    return runProgram(arguments, service.trustEnvironment(), std::chrono::seconds(120));
  }

  static std::filesystem::path sampleRelease(const char* game) {
    return std::filesystem::path(SAMPLE_RELEASES_DIR) / game;
  }

  // Runs the window online until its start-up check is over for both games. Frames are not paced
  // under the virtual display, so a loaded machine may need more of them than the first 60.
  WindowRun runSettled(const TestService& service, std::vector<std::string> extra = {}) {
    WindowRun run;
    for (int frames = 60; frames <= 960; frames *= 2) {
      run = runWindow(&service, frames, extra);
      if (run.result.exitCode != 0 || checked(run.report)) break;
    }
    return run;
  }

  static bool checked(const nlohmann::json& report) {
    for (const auto& [name, game] : report["games"].items()) {
      if (game["available"] == "" && game["unpublished"] == false && game["error"] == "") return false;
    }
    return true;
  }

  std::string launcherWindow(platform::Process& launcher) {
    const std::string found = findVisibleWindow(display, "Oravel Games", launcher);
    if (found.empty()) ADD_FAILURE() << "no launcher window";
    return found;
  }

  void click(const std::string& windowId, float x, float y) {
    const ProgramResult clicked =
        runProgram({"xdotool", "mousemove", "--window", windowId, std::to_string(static_cast<int>(x)),
                    std::to_string(static_cast<int>(y)), "click", "1"},
                   {"DISPLAY=" + display.name()});
    EXPECT_EQ(clicked.exitCode, 0) << clicked.err;
  }

  // Whether the detail line of the status panel shows text in the error colour within a minute,
  // read from the display while the window runs.
  bool detailNoticeShown(platform::Process& launcher, const std::string& windowId, const Layout& layout) {
    Image shown;
    bool noticeShown = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!noticeShown && !launcher.poll() && std::chrono::steady_clock::now() < deadline) {
      WindowPixels pixels = readWindowPixels(display, windowId);
      shown = Image{pixels.width, pixels.height, std::move(pixels.rgba)};
      noticeShown = shown.width == static_cast<int>(layout.width) && shown.height == static_cast<int>(layout.height) &&
                    detailLineHasErrorText(shown, layout);
      if (!noticeShown) std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    keepForReview(shown);
    return noticeShown;
  }

  // The state folder is signed in through the device flow, as the launcher's account client does
  // it, under the configuration folder the window will use (the session is protected with its key),
  // with an account that may play.
  void signInThroughTheDeviceFlow(TestService& service, const std::string& accountUrl) {
    const std::string agreement(64, 'a');
    service.controlPost("/_test/accounts", {{"username", "ada"}, {"password", "mot de passe"}});
    service.controlPost("/_test/playtest", {{"username", "ada"}, {"status", "allowed"}, {"revision", agreement}});
    const ScopedVariable config("XDG_CONFIG_HOME", (folder / "home" / "config").string());
    qrn::online::Client account(folder / "state" / "online" / "session.json", accountUrl, true);
    account.browserLogin(false);
    std::optional<qrn::online::Reply> begun, signedIn;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!signedIn && std::chrono::steady_clock::now() < deadline) {
      for (auto& reply : account.take()) {
        if (reply.key == "device_begin") {
          ASSERT_EQ(reply.status, 200) << reply.message;
          service.controlPost("/_test/device/approve", {{"userCode", reply.body.at("userCode")},
                                                        {"username", "ada"},
                                                        {"password", "mot de passe"}});
          begun = reply;
        }
        if (reply.key == "device_token") signedIn = reply;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_TRUE(signedIn);
    ASSERT_EQ(signedIn->status, 200) << signedIn->message;
  }

  // Closes a window run without a frame limit as a player does (SDL turns SIGTERM into a quit);
  // it must still be open, and end with 0.
  void closeWindow(platform::Process& launcher) {
    ASSERT_FALSE(launcher.poll()) << "the window closed by itself";
    ::kill(launcher.id(), SIGTERM);
    const std::optional<platform::ProcessExit> end = launcher.wait(std::chrono::seconds(60));
    ASSERT_TRUE(end);
    ASSERT_EQ(end->code, 0);
  }

  void keepForReview(const Image& image) {
    const char* keep = std::getenv("ORAVEL_WINDOW_CAPTURES");
    if (!keep || !*keep || image.width == 0) return;
    const std::filesystem::path png = folder / "out" / "shown.png";
    std::filesystem::create_directories(png.parent_path());
    stbi_write_png(png.c_str(), image.width, image.height, 4, image.pixels.data(), image.width * 4);
    keepForReview(png);
  }

  // The environment of a player's session on the private display, with a home of its own.
  std::vector<std::string> playerEnvironment() const {
    return {"DISPLAY=" + display.name(), "HOME=" + (folder / "home").string(),
            "XDG_CONFIG_HOME=" + (folder / "home" / "config").string(),
            "XDG_DATA_HOME=" + (folder / "home" / "data").string()};
  }

  // The service's four addresses, plain http on loopback.
  static std::vector<std::string> serviceArguments(const TestService& service) {
    std::vector<std::string> arguments{"--allow-local-http"};
    for (const auto& [option, base] : {std::pair{"--url", "/quarrion-desktop"}, {"--veyport-url", "/veyport-desktop"},
                                       {"--launcher-url", "/launcher"}, {"--account-url", "/quarrion-api/v1"}}) {
      arguments.push_back(option);
      arguments.push_back(service.url(base));
    }
    return arguments;
  }

  // A window without a frame limit, as a player's: `arguments` after the program's path.
  platform::Process startWindow(std::vector<std::string> arguments, std::vector<std::string> extraEnvironment = {}) {
    platform::ProcessStart request;
    request.executable = QUARRION_LAUNCHER_PATH;
    arguments.insert(arguments.begin(), QUARRION_LAUNCHER_PATH);
    request.arguments = std::move(arguments);
    request.extraEnvironment = playerEnvironment();
    request.extraEnvironment.insert(request.extraEnvironment.end(), extraEnvironment.begin(), extraEnvironment.end());
    request.inheritStandardHandles = false;
    return platform::Process::start(request);
  }

  // Whether the window has asked the service for the account ("/me").
  static bool askedForTheAccount(const TestService& service) {
    for (const auto& entry : service.requests()) {
      if (entry.at("path") == "/quarrion-api/v1/me") return true;
    }
    return false;
  }

  // The visible launcher windows right now.
  std::vector<std::string> visibleLauncherWindows() const {
    const ProgramResult found = runProgram({"xdotool", "search", "--onlyvisible", "--name", "Oravel Games"},
                                           {"DISPLAY=" + display.name()});
    std::vector<std::string> ids;
    std::istringstream lines(found.out);
    for (std::string line; std::getline(lines, line);)
      if (!line.empty()) ids.push_back(line);
    return ids;
  }

  // The launcher window of a process that is not ours to wait for (started by another program).
  std::string waitForLauncherWindow(std::chrono::seconds limit = std::chrono::seconds(60)) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      const std::vector<std::string> ids = visibleLauncherWindows();
      if (!ids.empty()) return ids.front();
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return "";
  }

  int windowProcess(const std::string& windowId) const {
    const ProgramResult pid = runProgram({"xdotool", "getwindowpid", windowId}, {"DISPLAY=" + display.name()});
    return pid.exitCode == 0 ? std::stoi(pid.out) : -1;
  }

  // Ends a launcher that another program started, and waits until it is gone.
  static void endForeignProcess(int pid) {
    ASSERT_GT(pid, 0);
    ::kill(pid, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    const auto alive = [pid] {
      std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
      std::string line;
      if (!std::getline(stat, line)) return false;
      const auto state = line.find(") ");
      return state != std::string::npos && line[state + 2] != 'Z';
    };
    while (alive() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_FALSE(alive()) << "the launcher did not end";
  }

  // The live diagnostics report of a run without a frame limit; null until it is written.
  nlohmann::json liveReport(const std::filesystem::path& path) const {
    try {
      return nlohmann::json::parse(readFile(path));
    } catch (const std::exception&) {
      return nullptr;
    }
  }

  // Polls the live report until `condition` holds; false after `limit` or once the launcher ended.
  bool reportReaches(platform::Process& launcher, const std::filesystem::path& path,
                     const std::function<bool(const nlohmann::json&)>& condition,
                     std::chrono::seconds limit = std::chrono::seconds(90)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline && !launcher.poll()) {
      const nlohmann::json report = liveReport(path);
      if (!report.is_null() && condition(report)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }

  Image shownImage(const std::string& windowId) const {
    WindowPixels pixels = readWindowPixels(display, windowId);
    return Image{pixels.width, pixels.height, std::move(pixels.rgba)};
  }

  int kept = 0;
  VirtualDisplay display;
  TempFolder folder{"window-test"};
};

TEST_F(LauncherWindow, OfflineWithNothingInstalledCapturesTheWholeWindow) {
  const WindowRun run = runWindow(nullptr, 3);
  ASSERT_EQ(run.result.exitCode, 0);
  EXPECT_EQ(run.capture.width, 1280);
  EXPECT_EQ(run.capture.height, 760);
  EXPECT_EQ(run.report["selected"], "Quarrion");
  for (const char* game : {"Quarrion", "Veyport"}) {
    EXPECT_EQ(run.report["games"][game]["installed"], false) << game;
    EXPECT_EQ(run.report["games"][game]["revision"], "") << game;
    EXPECT_EQ(run.report["games"][game]["pending"], false) << game;
  }
  EXPECT_EQ(run.report["account"]["connected"], false);
  const Layout layout(1280, 760);
  EXPECT_TRUE(near(run.capture.at(layout.buttonX(), layout.buttonY()), raised)) << "offline disables Installer";
}

TEST_F(LauncherWindow, PublishedReleasesCanBeInstalledAndTheSecondGameCanBeUnpublished) {
  TestService service;
  const nlohmann::json quarrion = service.publish(sampleRelease("quarrion"), "/quarrion-desktop");

  // Only the flagship game is published: the second reads as unpublished, its button stays disabled.
  WindowRun run = runSettled(service, {"--game", "veyport"});
  ASSERT_EQ(run.result.exitCode, 0);
  EXPECT_EQ(run.report["selected"], "Veyport");
  EXPECT_EQ(run.report["games"]["Quarrion"]["available"], quarrion["revision"]);
  EXPECT_EQ(run.report["games"]["Veyport"]["unpublished"], true);
  EXPECT_EQ(run.report["games"]["Veyport"]["available"], "");
  EXPECT_EQ(run.report["games"]["Veyport"]["error"], "");
  const Layout layout(1280, 760);
  EXPECT_TRUE(near(run.capture.at(layout.buttonX(), layout.buttonY()), raised));

  // Both published, nothing installed: "Installer" is offered in each game's accent.
  const nlohmann::json veyport = service.publish(sampleRelease("veyport"), "/veyport-desktop");
  run = runSettled(service, {"--game", "veyport"});
  ASSERT_EQ(run.result.exitCode, 0);
  EXPECT_EQ(run.report["games"]["Veyport"]["unpublished"], false);
  EXPECT_EQ(run.report["games"]["Veyport"]["available"], veyport["revision"]);
  EXPECT_EQ(run.report["games"]["Veyport"]["installed"], false);
  EXPECT_TRUE(near(run.capture.at(layout.buttonX(), layout.buttonY()), veyportAccent));
}

TEST_F(LauncherWindow, InstalledGameThenAnUpdate) {
  TestService service;
  const nlohmann::json first = service.publish(sampleRelease("quarrion"), "/quarrion-desktop");
  service.publish(sampleRelease("veyport"), "/veyport-desktop");
  const ProgramResult install = launcherMode(service, {"--install", "--no-self-update"});
  ASSERT_EQ(install.exitCode, 0) << install.err;

  // Offline, the installed game is still known from disk.
  WindowRun run = runWindow(nullptr, 3);
  ASSERT_EQ(run.result.exitCode, 0);
  EXPECT_EQ(run.report["games"]["Quarrion"]["installed"], true);
  EXPECT_EQ(run.report["games"]["Quarrion"]["revision"], first["revision"]);
  EXPECT_EQ(run.report["games"]["Quarrion"]["pending"], false);

  // Online and current: nobody is signed in, so "Se connecter" is the enabled action.
  run = runSettled(service);
  ASSERT_EQ(run.result.exitCode, 0);
  EXPECT_EQ(run.report["games"]["Quarrion"]["available"], first["revision"]);
  const Layout layout(1280, 760);
  EXPECT_TRUE(near(run.capture.at(layout.buttonX(), layout.buttonY()), quarrionAccent));

  // A new release makes an update available.
  const std::filesystem::path changed = folder / "quarrion-2";
  std::filesystem::copy(sampleRelease("quarrion"), changed, std::filesystem::copy_options::recursive);
  writeFiles(changed, {{"data/notes.json", "{\"season\": 2}\n"}});
  // The publishing tool takes the release's commit from its git repository.
  for (const std::vector<std::string>& git : {std::vector<std::string>{"git", "init", "-q", changed.string()},
                                              {"git", "-C", changed.string(), "add", "-A"},
                                              {"git", "-C", changed.string(), "-c", "user.name=Oravel",
                                               "-c", "user.email=tests@oravel.invalid", "commit", "-q", "-m", "r2"}})
    ASSERT_EQ(runProgram(git).exitCode, 0) << git[1];
  const nlohmann::json second = service.publish(changed, "/quarrion-desktop");
  ASSERT_NE(second["revision"], first["revision"]);
  run = runSettled(service);
  ASSERT_EQ(run.result.exitCode, 0);
  EXPECT_EQ(run.report["games"]["Quarrion"]["revision"], first["revision"]);
  EXPECT_EQ(run.report["games"]["Quarrion"]["available"], second["revision"]);
  EXPECT_TRUE(near(run.capture.at(layout.buttonX(), layout.buttonY()), quarrionAccent)) << "Mettre à jour";
}

TEST_F(LauncherWindow, PausedDownloadShowsItsProgressAndIsNotResumedByItself) {
  TestService service;
  const nlohmann::json manifest = service.publish(sampleRelease("quarrion"), "/quarrion-desktop");
  // Every object download is cut short, so the install stops with a partial download.
  for (const auto& file : manifest["files"])
    service.setFault({{"path", "/quarrion-desktop/objects/" + file["sha256"].get<std::string>()},
                      {"kind", "cut"},
                      {"bytes", 1}});
  launcherMode(service, {"--install", "--no-self-update"});
  const ProgramResult pause = launcherMode(service, {"--pause-download"});
  ASSERT_EQ(pause.exitCode, 0) << pause.err;
  service.clearFaults();

  const WindowRun run = runSettled(service);
  ASSERT_EQ(run.result.exitCode, 0);
  const nlohmann::json& game = run.report["games"]["Quarrion"];
  EXPECT_EQ(game["pending"], true);
  EXPECT_EQ(game["installed"], false);
  EXPECT_EQ(game["available"], manifest["revision"]);
  const Layout layout(1280, 760);
  EXPECT_TRUE(near(run.capture.at(layout.buttonX(), layout.buttonY()), quarrionAccent)) << "Reprendre";
  EXPECT_TRUE(near(run.capture.at(layout.trackEnd(), layout.trackY()), trackLine)) << "progress track";
}

TEST_F(LauncherWindow, CapturesHaveTheWindowSizeAtBothEndsOfTheScale) {
  for (const auto& [width, height] : {std::pair{920, 620}, {2560, 1520}}) {
    const WindowRun run = runWindow(nullptr, 2, {}, width, height);
    ASSERT_EQ(run.result.exitCode, 0);
    EXPECT_EQ(run.capture.width, width);
    EXPECT_EQ(run.capture.height, height);
    const Layout layout(static_cast<float>(width), static_cast<float>(height));
    EXPECT_TRUE(near(run.capture.at(layout.buttonX(), layout.buttonY()), raised)) << width;
  }
}

TEST_F(LauncherWindow, UnlimitedRunCapturesTheSecondFrameCreatesTheShortcutOnceAndReportsWhenClosed) {
  const std::filesystem::path png = folder / "out" / "capture.png";
  const std::filesystem::path json = folder / "out" / "report.json";
  platform::ProcessStart request;
  request.executable = QUARRION_LAUNCHER_PATH;
  request.arguments = {QUARRION_LAUNCHER_PATH, "--state", (folder / "state").string(), "--offline",
                       "--no-self-update", "--game", "veyport", "--capture", png.string(), "--diagnostics",
                       json.string()};
  request.extraEnvironment = {"DISPLAY=" + display.name(), "HOME=" + (folder / "home").string(),
                              "XDG_CONFIG_HOME=" + (folder / "home" / "config").string(),
                              "XDG_DATA_HOME=" + (folder / "home" / "data").string()};
  request.inheritStandardHandles = false;
  platform::Process launcher = platform::Process::start(request);

  // The window keeps running after its capture; closing it (SDL turns SIGTERM into a quit) still
  // writes the report.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
  while (!std::filesystem::exists(png) && std::chrono::steady_clock::now() < deadline && !launcher.poll())
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ASSERT_TRUE(std::filesystem::exists(png));
  EXPECT_FALSE(launcher.poll()) << "the window closed by itself";
  ::kill(launcher.id(), SIGTERM);
  const std::optional<platform::ProcessExit> exit = launcher.wait(std::chrono::seconds(60));
  ASSERT_TRUE(exit);
  EXPECT_EQ(exit->code, 0);
  EXPECT_EQ(nlohmann::json::parse(readFile(json))["selected"], "Veyport");
  EXPECT_EQ(readPng(png).width, 1280);

  // First start without a frame limit: the desktop shortcut, remembered in the preferences.
  const nlohmann::json preferences = nlohmann::json::parse(readFile(folder / "state" / "launcher" / "preferences.json"));
  EXPECT_EQ(preferences["desktopShortcutCreated"], true);
  EXPECT_TRUE(std::filesystem::exists(folder / "home" / "Desktop" / "Quarrion - Lanceur.desktop"));
}

TEST_F(LauncherWindow, AWebsiteTheBrowserCannotOpenLeavesANoticeOnTheSelectedGame) {
  TestService service;  // online: the website button is enabled
  std::filesystem::create_directories(folder / "opener");
  const XdgOpenStandIn opener(folder / "opener", "exit 3");  // no browser takes the address
  std::vector<std::string> arguments{QUARRION_LAUNCHER_PATH, "--state", (folder / "state").string(),
                                     "--no-self-update", "--game", "veyport"};
  for (const auto& [option, base] : {std::pair{"--url", "/quarrion-desktop"}, {"--veyport-url", "/veyport-desktop"},
                                     {"--launcher-url", "/launcher"}, {"--account-url", "/quarrion-api/v1"}}) {
    arguments.push_back(option);
    arguments.push_back(service.url(base));
  }
  platform::ProcessStart request;
  request.executable = QUARRION_LAUNCHER_PATH;
  request.arguments = arguments;
  request.extraEnvironment = {"DISPLAY=" + display.name(), "HOME=" + (folder / "home").string(),
                              "XDG_CONFIG_HOME=" + (folder / "home" / "config").string(),
                              "XDG_DATA_HOME=" + (folder / "home" / "data").string(), "PATH=" + opener.searchPath()};
  const std::vector<std::string> trust = service.trustEnvironment();
  request.extraEnvironment.insert(request.extraEnvironment.end(), trust.begin(), trust.end());
  request.inheritStandardHandles = false;
  platform::Process launcher = platform::Process::start(request);

  // The player clicks the website button at the foot of the sidebar.
  const Layout layout(1280, 760);
  const std::string windowId = launcherWindow(launcher);
  ASSERT_FALSE(windowId.empty());
  // The window is shown before its first frame, and the toolkit places the pointer only once the
  // window's position is known: click until the opener is run.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!opener.ran() && !launcher.poll() && std::chrono::steady_clock::now() < deadline) {
    click(windowId, 116 * layout.s, layout.height - 33 * layout.s);
    for (int wait = 0; wait < 10 && !opener.ran(); ++wait) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_TRUE(opener.ran()) << "the website was not handed to xdg-open";
  EXPECT_EQ(opener.arguments(), std::vector<std::string>{ORAVEL_WEBSITE_URL});

  // The detail line of the status panel carries the notice, in the error colour.
  EXPECT_TRUE(detailNoticeShown(launcher, windowId, layout)) << "Impossible d’ouvrir le navigateur. is not on the page";
  closeWindow(launcher);
}

TEST_F(LauncherWindow, JouerRunsTheFlagshipGameUnderTheMonitorAndShowsHowItEnded) {
  // The account client accepts a local service only in plain http.
  TestService service{TestService::Transport::plainHttp};
  service.publish(sampleRelease("quarrion"), "/quarrion-desktop");
  service.publish(sampleRelease("veyport"), "/veyport-desktop");
  const std::string accountUrl = service.url("/quarrion-api/v1");
  std::vector<std::string> urls;
  for (const auto& [option, base] : {std::pair{"--url", "/quarrion-desktop"}, {"--veyport-url", "/veyport-desktop"},
                                     {"--launcher-url", "/launcher"}, {"--account-url", "/quarrion-api/v1"}}) {
    urls.push_back(option);
    urls.push_back(service.url(base));
  }
  std::vector<std::string> install{QUARRION_LAUNCHER_PATH, "--state", (folder / "state").string(), "--allow-local-http",
                                   "--install", "--no-self-update"};
  install.insert(install.end(), urls.begin(), urls.end());
  const ProgramResult installed = runProgram(install, {}, std::chrono::seconds(120));
  ASSERT_EQ(installed.exitCode, 0) << installed.err;

  ASSERT_NO_FATAL_FAILURE(signInThroughTheDeviceFlow(service, accountUrl));
  service.clearRequests();

  // The game ends with an error of its own: the monitor keeps a crash report and ends with 3. The
  // window runs without a frame limit, as a player's does: it draws only when something changes
  // while the game runs, and the test reads what it shows from the display.
  const std::filesystem::path json = folder / "out" / "report.json";
  std::vector<std::string> arguments{"--state", (folder / "state").string(), "--allow-local-http",
                                     "--no-self-update", "--diagnostics", json.string()};
  arguments.insert(arguments.end(), urls.begin(), urls.end());
  platform::Process launcher =
      startWindow(arguments, {"QUARRION_SAMPLE_BEHAVIOUR=exit:3", "QUARRION_SAMPLE_PHASE=playing"});

  // "Jouer" is enabled once the window knows the account may play: after the service answered "/me".
  const auto accountAsked = [&] { return askedForTheAccount(service); };
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
  while (!accountAsked() && !launcher.poll() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ASSERT_TRUE(accountAsked()) << "the window never asked for the account";
  const std::string windowId = launcherWindow(launcher);
  ASSERT_FALSE(windowId.empty());
  const Layout layout(1280, 760);
  // The monitor writes the game's output to "game.log" when it starts the game.
  const std::filesystem::path gameLog = folder / "state" / "game.log";
  deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
  while (!std::filesystem::exists(gameLog) && !launcher.poll() && std::chrono::steady_clock::now() < deadline) {
    click(windowId, layout.buttonX(), layout.buttonY());
    for (int wait = 0; wait < 20 && !std::filesystem::exists(gameLog); ++wait)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_TRUE(std::filesystem::exists(gameLog)) << "Jouer never started the game";

  // The crash report the monitor kept reaches the service.
  std::size_t crashes = 0;
  deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
  while (crashes == 0 && !launcher.poll() && std::chrono::steady_clock::now() < deadline) {
    for (const auto& entry : service.requests()) crashes += entry.at("path") == "/quarrion-desktop/telemetry/crash";
    if (crashes == 0) std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  EXPECT_EQ(crashes, 1u);

  // "Le jeu s’est fermé de façon inattendue." on the detail line, in the error colour.
  EXPECT_TRUE(detailNoticeShown(launcher, windowId, layout)) << "the notice of the game's end is not on the page";
  ASSERT_NO_FATAL_FAILURE(closeWindow(launcher));
  const nlohmann::json report = nlohmann::json::parse(readFile(json));
  EXPECT_EQ(report["selected"], "Quarrion");
  EXPECT_EQ(report["games"]["Quarrion"]["installed"], true);
  EXPECT_EQ(report["account"]["connected"], true);
}


// An update server that drips its answers holds the automatic check for up to a minute: "Jouer"
// stays enabled meanwhile, stops the check and starts the game, and the page shows no error for
// the check it stopped.
TEST_F(LauncherWindow, JouerStartsTheGameWhileADrippingServerHoldsTheAutomaticCheck) {
  TestService service{TestService::Transport::plainHttp};
  service.publish(sampleRelease("quarrion"), "/quarrion-desktop");
  const std::string accountUrl = service.url("/quarrion-api/v1");
  const ProgramResult installed =
      runProgram({QUARRION_LAUNCHER_PATH, "--state", (folder / "state").string(), "--allow-local-http", "--install",
                  "--no-self-update", "--url", service.url("/quarrion-desktop"), "--account-url", accountUrl},
                 {}, std::chrono::seconds(120));
  ASSERT_EQ(installed.exitCode, 0) << installed.err;
  ASSERT_NO_FATAL_FAILURE(signInThroughTheDeviceFlow(service, accountUrl));
  service.clearRequests();

  HostileServer dripping({200, std::string(4096, ' '), false, std::chrono::milliseconds(500), 1});
  const std::filesystem::path json = folder / "out" / "report.json";
  platform::Process launcher = startWindow(
      {"--state", (folder / "state").string(), "--allow-local-http", "--no-self-update", "--diagnostics",
       json.string(), "--url", dripping.origin() + "/quarrion-desktop", "--veyport-url",
       dripping.origin() + "/veyport-desktop", "--launcher-url", dripping.origin() + "/launcher", "--account-url",
       accountUrl},
      {"QUARRION_SAMPLE_BEHAVIOUR=exit0", "QUARRION_SAMPLE_PHASE=playing"});

  // The check is under way (the dripping server has its request) and the account may play.
  const auto accountAsked = [&] { return askedForTheAccount(service); };
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
  while ((!accountAsked() || dripping.requests() == 0) && !launcher.poll() &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ASSERT_TRUE(accountAsked()) << "the window never asked for the account";
  ASSERT_GT(dripping.requests(), 0) << "the automatic check never started";
  const std::string windowId = launcherWindow(launcher);
  ASSERT_FALSE(windowId.empty());

  // Well within the minute the check may last, "Jouer" is enabled and starts the game.
  const Layout layout(1280, 760);
  Image shown;
  deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!launcher.poll() && std::chrono::steady_clock::now() < deadline) {
    WindowPixels pixels = readWindowPixels(display, windowId);
    shown = Image{pixels.width, pixels.height, std::move(pixels.rgba)};
    if (shown.width == 1280 && shown.height == 760 && near(shown.at(layout.buttonX(), layout.buttonY()), quarrionAccent))
      break;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  keepForReview(shown);
  ASSERT_EQ(shown.width, 1280);
  EXPECT_TRUE(near(shown.at(layout.buttonX(), layout.buttonY()), quarrionAccent)) << "Jouer is not enabled";
  const std::filesystem::path gameLog = folder / "state" / "game.log";
  const auto firstClick = std::chrono::steady_clock::now();
  deadline = firstClick + std::chrono::seconds(20);
  while (!std::filesystem::exists(gameLog) && !launcher.poll() && std::chrono::steady_clock::now() < deadline) {
    click(windowId, layout.buttonX(), layout.buttonY());
    for (int wait = 0; wait < 10 && !std::filesystem::exists(gameLog); ++wait)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_TRUE(std::filesystem::exists(gameLog)) << "Jouer did not start the game while the check ran";
  EXPECT_LT(std::chrono::steady_clock::now() - firstClick, std::chrono::seconds(20));

  ASSERT_NO_FATAL_FAILURE(closeWindow(launcher));
  const nlohmann::json report = nlohmann::json::parse(readFile(json));
  EXPECT_EQ(report["games"]["Quarrion"]["installed"], true);
  EXPECT_EQ(report["games"]["Quarrion"]["error"], "");
  EXPECT_EQ(report["account"]["connected"], true);

  // At both ends of the scale too, "Jouer" is enabled while the check runs, once the account is
  // known (frames are not paced under the virtual display: more of them until it is).
  for (const auto& [width, height] : {std::pair{920, 620}, {2560, 1520}}) {
    SCOPED_TRACE(width);
    const Layout scaled(static_cast<float>(width), static_cast<float>(height));
    const std::filesystem::path png = folder / "out" / "capture.png";
    Image capture;
    for (int frames = 60; frames <= 960; frames *= 2) {
      const ProgramResult run = runProgram(
          {QUARRION_LAUNCHER_PATH, "--state", (folder / "state").string(), "--allow-local-http", "--no-self-update",
           "--frames", std::to_string(frames), "--capture", png.string(), "--diagnostics", json.string(), "--width",
           std::to_string(width), "--height", std::to_string(height), "--url", dripping.origin() + "/quarrion-desktop",
           "--veyport-url", dripping.origin() + "/veyport-desktop", "--launcher-url", dripping.origin() + "/launcher",
           "--account-url", accountUrl},
          {"DISPLAY=" + display.name(), "HOME=" + (folder / "home").string(),
           "XDG_CONFIG_HOME=" + (folder / "home" / "config").string(),
           "XDG_DATA_HOME=" + (folder / "home" / "data").string()},
          std::chrono::seconds(120));
      ASSERT_EQ(run.exitCode, 0) << run.err;
      capture = readPng(png);
      if (nlohmann::json::parse(readFile(json))["account"]["connected"] == true) break;
    }
    keepForReview(png);
    EXPECT_TRUE(near(capture.at(scaled.buttonX(), scaled.buttonY()), quarrionAccent)) << "Jouer is not enabled";
  }
}

// A new player's first start: the bootstrap in a fresh home against a service that publishes the
// very launcher it carries. One window, no self-update; and the desktop shortcut made then still
// starts the launcher after a later self-update has removed the release it was made from.
TEST_F(LauncherWindow, FirstStartFromTheBootstrapShowsOneWindowAndItsShortcutOutlivesASelfUpdate) {
  TestService service{TestService::Transport::plainHttp};
  const std::vector<std::string> capabilities{"account-launch-v1", "multi-game-v1"};
  const nlohmann::json carried = service.publish(LAUNCHER_RELEASE_PATH, "/launcher", "launcher", capabilities);
  service.publish(sampleRelease("quarrion"), "/quarrion-desktop");
  service.publish(sampleRelease("veyport"), "/veyport-desktop");
  const std::filesystem::path state = folder / "home" / "data" / "Kestrelworks" / "Quarrion";

  std::vector<std::string> bootstrap{BOOTSTRAP_PATH};
  const std::vector<std::string> urls = serviceArguments(service);
  bootstrap.insert(bootstrap.end(), urls.begin(), urls.end());
  // Started as from a file manager: its output goes nowhere, and the launcher it starts keeps none of it.
  platform::ProcessStart start;
  start.executable = BOOTSTRAP_PATH;
  start.arguments = bootstrap;
  start.extraEnvironment = playerEnvironment();
  start.inheritStandardHandles = false;
  platform::Process started = platform::Process::start(start);
  const std::optional<platform::ProcessExit> startedEnd = started.wait(std::chrono::seconds(60));
  ASSERT_TRUE(startedEnd);
  ASSERT_EQ(startedEnd->code, 0);

  const std::string window = waitForLauncherWindow();
  ASSERT_FALSE(window.empty()) << "no launcher window";
  // For ten seconds the same window stays up: none is destroyed and none replaces it.
  const auto watchEnd = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < watchEnd) {
    ASSERT_EQ(visibleLauncherWindows(), std::vector<std::string>{window});
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  // The start-up check has asked for the launcher's release and found it installed.
  bool launcherChecked = false;
  for (const auto& request : service.requests()) {
    const std::string path = request.at("path");
    launcherChecked |= path == "/launcher/current/launcher-" + std::string(qrn::updates::platform) + ".json";
    EXPECT_FALSE(path.starts_with("/launcher/objects/")) << "self-update download: " << path;
  }
  EXPECT_TRUE(launcherChecked);
  std::vector<std::string> releases;
  for (const auto& entry : std::filesystem::directory_iterator(state / "launcher" / "releases"))
    releases.push_back(entry.path().filename().string());
  EXPECT_EQ(releases, std::vector<std::string>{carried.at("revision").get<std::string>()});

  // The first start made the desktop shortcut; it names the launcher kept in the state tree.
  const std::filesystem::path shortcut = folder / "home" / "Desktop" / "Quarrion - Lanceur.desktop";
  const std::filesystem::path starter = state / "launcher" / "entry" / "quarrion_launcher";
  const std::string entry = readFile(shortcut);
  EXPECT_NE(entry.find("\nExec=" + starter.string() + " --state " + state.string() + "\n"), std::string::npos)
      << entry;
  ASSERT_NO_FATAL_FAILURE(endForeignProcess(windowProcess(window)));

  // A newer launcher is published and installed; the release the shortcut was made from goes.
  const std::filesystem::path newer = folder / "launcher-2";
  std::filesystem::copy(LAUNCHER_RELEASE_PATH, newer, std::filesystem::copy_options::recursive);
  writeFiles(newer, {{"licenses/notes.txt", "second release\n"}});
  const nlohmann::json second = service.publish(newer, "/launcher", "launcher", capabilities);
  std::vector<std::string> update{starter.string(), "--state", state.string(), "--update-launcher"};
  update.insert(update.end(), urls.begin(), urls.end());
  const ProgramResult updated = runProgram(update, playerEnvironment(), std::chrono::seconds(120));
  ASSERT_EQ(updated.exitCode, 0) << updated.err;
  const std::filesystem::path secondRelease = state / "launcher" / "releases" / second.at("revision").get<std::string>();
  ASSERT_TRUE(std::filesystem::exists(secondRelease));
  EXPECT_FALSE(std::filesystem::exists(state / "launcher" / "releases" / carried.at("revision").get<std::string>()))
      << "the first release was not cleaned up";

  // A shortcut left by an older launcher names the release folder that is gone: the next window
  // moves it to the stable program.
  const std::string oldEntry = "[Desktop Entry]\nType=Application\nName=Oravel Games\nExec=" +
                               (state / "launcher" / "releases" / carried.at("revision").get<std::string>() /
                                "quarrion_launcher").string() +
                               " --state " + state.string() + "\n";
  writeFile(shortcut, oldEntry);

  // The shortcut's command, as the desktop runs it, opens the window of the new release.
  platform::ProcessStart request;
  request.executable = starter;
  request.arguments = {starter.string(), "--state", state.string()};
  request.extraEnvironment = playerEnvironment();
  request.inheritStandardHandles = false;
  platform::Process shortcutRun = platform::Process::start(request);
  const std::string reopened = waitForLauncherWindow();
  ASSERT_FALSE(reopened.empty()) << "the shortcut started no window";
  const int pid = windowProcess(reopened);
  EXPECT_EQ(std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe"), secondRelease / "quarrion_launcher");
  const auto rewritten = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (readFile(shortcut) == oldEntry && std::chrono::steady_clock::now() < rewritten)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_NE(readFile(shortcut).find("\nExec=" + starter.string() + " --state " + state.string() + "\n"),
            std::string::npos);
  ASSERT_NO_FATAL_FAILURE(endForeignProcess(pid));
  EXPECT_TRUE(shortcutRun.wait(std::chrono::seconds(30)));
}

// A second start while the window is open brings that window to the front, then refuses itself
// as before; the bootstrap does the same.
TEST_F(LauncherWindow, ASecondStartRaisesTheOpenWindow) {
  const std::vector<std::string> common{"--state", (folder / "state").string(), "--offline", "--no-self-update"};
  platform::Process first = startWindow(common);
  const std::string window = launcherWindow(first);
  ASSERT_FALSE(window.empty());
  const auto above = [&](const std::string& upper, const std::string& lower) {
    const std::vector<std::string> order = stackingOrder(display);
    const auto top = std::find(order.begin(), order.end(), upper), bottom = std::find(order.begin(), order.end(), lower);
    return top != order.end() && bottom != order.end() && top > bottom;
  };
  const auto raisedAbove = [&](const std::string& cover) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!above(window, cover) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return above(window, cover);
  };

  {
    const CoveringWindow cover(display);
    ASSERT_TRUE(above(cover.id(), window));
    std::vector<std::string> second{QUARRION_LAUNCHER_PATH};
    second.insert(second.end(), common.begin(), common.end());
    const ProgramResult refused = runProgram(second, playerEnvironment());
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_EQ(refused.err, "Un autre lanceur est déjà ouvert.\n");
    EXPECT_TRUE(raisedAbove(cover.id())) << "the open window was not raised";
  }
  {
    // A maintenance mode changes nothing on screen.
    const CoveringWindow cover(display);
    std::vector<std::string> status{QUARRION_LAUNCHER_PATH, "--download-status"};
    status.insert(status.end(), common.begin(), common.end());
    EXPECT_EQ(runProgram(status, playerEnvironment()).exitCode, 1);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    EXPECT_TRUE(above(cover.id(), window));
  }
  {
    const CoveringWindow cover(display);
    ASSERT_TRUE(above(cover.id(), window));
    // Without a display of its own, so that its message goes to standard error only.
    std::vector<std::string> environment = playerEnvironment();
    environment.push_back("DISPLAY=");
    const ProgramResult refused =
        runProgram({BOOTSTRAP_PATH, "--state", (folder / "state").string(), "--offline"}, environment);
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_EQ(refused.err, "Un autre lanceur est déjà ouvert.\n");
    EXPECT_TRUE(raisedAbove(cover.id())) << "the bootstrap did not raise the window";
  }
  struct stat socketFile {};
  ASSERT_EQ(::lstat((folder / "state" / "launcher.socket").c_str(), &socketFile), 0);
  EXPECT_EQ(socketFile.st_mode & 0777, 0600u);
  closeWindow(first);
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(folder / "state" / "launcher.socket")));
}

// An object the service refuses: the reason stays on the page through the periodic checks, until
// the player presses the button again.
TEST_F(LauncherWindow, AFailedDownloadStaysOnThePageUntilThePlayerTriesAgain) {
  TestService service{TestService::Transport::plainHttp};
  const nlohmann::json manifest = service.publish(sampleRelease("quarrion"), "/quarrion-desktop");
  service.publish(sampleRelease("veyport"), "/veyport-desktop");
  for (const auto& file : manifest["files"])
    service.setFault({{"path", "/quarrion-desktop/objects/" + file["sha256"].get<std::string>()},
                      {"kind", "status"},
                      {"status", 503}});
  const std::filesystem::path json = folder / "out" / "report.json";
  std::vector<std::string> arguments{"--state", (folder / "state").string(), "--no-self-update", "--poll-seconds",
                                     "2", "--diagnostics", json.string()};
  const std::vector<std::string> urls = serviceArguments(service);
  arguments.insert(arguments.end(), urls.begin(), urls.end());
  platform::Process launcher = startWindow(arguments);
  const std::string window = launcherWindow(launcher);
  ASSERT_FALSE(window.empty());
  const Layout layout(1280, 760);
  const auto quarrion = [](const nlohmann::json& report) { return report["games"]["Quarrion"]; };

  // "Installer", pressed as a player does, until the install has run and failed.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  nlohmann::json report;
  while (std::chrono::steady_clock::now() < deadline && !launcher.poll()) {
    report = liveReport(json);
    if (!report.is_null() && quarrion(report)["failure"] != "") break;
    if (!report.is_null() && quarrion(report)["available"] != "") click(window, layout.buttonX(), layout.buttonY());
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  ASSERT_FALSE(report.is_null());
  ASSERT_EQ(quarrion(report)["failure"], "Téléchargement refusé (HTTP 503).");

  // Twelve seconds and several successful checks later, the reason is still on the page.
  service.clearRequests();
  std::this_thread::sleep_for(std::chrono::seconds(12));
  std::size_t checks = 0;
  for (const auto& request : service.requests())
    checks += request.at("path") == "/quarrion-desktop/current/" + std::string(qrn::updates::platform) + ".json";
  EXPECT_GE(checks, 3u);
  report = liveReport(json);
  EXPECT_EQ(quarrion(report)["failure"], "Téléchargement refusé (HTTP 503).");
  EXPECT_EQ(quarrion(report)["error"], "") << "the checks succeeded";
  EXPECT_TRUE(detailNoticeShown(launcher, window, layout)) << "the reason is not on the page";

  // The service answers again; the player presses "Reprendre" (again while an automatic check
  // greys it out): the reason goes, the game installs.
  service.clearFaults();
  // A click taken starts the download at once, and a second one would pause it: each click is
  // given a few seconds to clear the reason before the next.
  const auto retryDeadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < retryDeadline && !launcher.poll()) {
    click(window, layout.buttonX(), layout.buttonY());
    if (reportReaches(launcher, json, [&](const nlohmann::json& r) { return quarrion(r)["failure"] == ""; },
                      std::chrono::seconds(5))) {
      break;
    }
  }
  EXPECT_TRUE(reportReaches(launcher, json, [&](const nlohmann::json& r) {
    return quarrion(r)["installed"] == true && quarrion(r)["failure"] == "";
  })) << liveReport(json).dump();
  closeWindow(launcher);
}

// A slowed download: the page tells the speed and the time remaining beside the byte counts, at
// each end of the scale.
TEST_F(LauncherWindow, ASlowDownloadShowsItsSpeedAndTimeRemaining) {
  TestService service{TestService::Transport::plainHttp};
  const nlohmann::json manifest = service.publish(sampleRelease("quarrion"), "/quarrion-desktop");
  service.publish(sampleRelease("veyport"), "/veyport-desktop");
  const auto objectFaults = [&](const nlohmann::json& fault) {
    service.clearFaults();
    for (const auto& file : manifest["files"]) {
      nlohmann::json one = fault;
      one["path"] = "/quarrion-desktop/objects/" + file["sha256"].get<std::string>();
      service.setFault(one);
    }
  };
  for (const auto& [width, height] : {std::pair{1280, 760}, {920, 620}, {2560, 1520}}) {
    SCOPED_TRACE(width);
    // An unfinished download, not paused: the window resumes it by itself at its start.
    objectFaults({{"kind", "cut"}, {"bytes", 1}});
    ASSERT_EQ(launcherMode(service, {"--install", "--no-self-update", "--allow-local-http"}).exitCode, 1);
    objectFaults({{"kind", "throttle"}, {"bytesPerSecond", 24 * 1024}});
    const std::filesystem::path json = folder / "out" / "report.json";
    std::filesystem::remove_all(folder / "out");
    std::vector<std::string> arguments{"--state", (folder / "state").string(), "--no-self-update", "--diagnostics",
                                       json.string(), "--width", std::to_string(width), "--height",
                                       std::to_string(height)};
    const std::vector<std::string> urls = serviceArguments(service);
    arguments.insert(arguments.end(), urls.begin(), urls.end());
    platform::Process launcher = startWindow(arguments);
    const std::string window = launcherWindow(launcher);
    ASSERT_FALSE(window.empty());
    ASSERT_TRUE(reportReaches(launcher, json, [](const nlohmann::json& r) {
      return r["games"]["Quarrion"]["bytesPerSecond"].get<double>() > 0 && !r["games"]["Quarrion"]["secondsLeft"].is_null();
    })) << liveReport(json).dump();
    // Near the service's pace.
    EXPECT_LT(liveReport(json)["games"]["Quarrion"]["bytesPerSecond"].get<double>(), 64 * 1024.0);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const Image shown = shownImage(window);
    EXPECT_EQ(shown.width, width);
    keepForReview(shown);
    closeWindow(launcher);
  }
}

// The account service cannot be reached while a session is stored: the window shows a signed-in
// account without reach (the panel's connection notice), never "Se connecter" nor the sign-in prompt.
TEST_F(LauncherWindow, AStoredSessionDuringAnOutageIsShownSignedInWithoutReach) {
  TestService service{TestService::Transport::plainHttp};
  ASSERT_NO_FATAL_FAILURE(signInThroughTheDeviceFlow(service, service.url("/quarrion-api/v1")));
  const std::vector<std::string> urls = serviceArguments(service);
  service.stop();

  const std::filesystem::path json = folder / "out" / "report.json";
  std::vector<std::string> arguments{"--state", (folder / "state").string(), "--no-self-update", "--diagnostics",
                                     json.string()};
  arguments.insert(arguments.end(), urls.begin(), urls.end());
  platform::Process launcher = startWindow(arguments);
  const std::string window = launcherWindow(launcher);
  ASSERT_FALSE(window.empty());
  const std::string notice = "Connexion interrompue. Vos discussions et vos brouillons restent disponibles.";
  ASSERT_TRUE(reportReaches(launcher, json, [&](const nlohmann::json& r) { return r["account"]["notice"] == notice; }))
      << liveReport(json).dump();
  nlohmann::json report = liveReport(json);
  EXPECT_EQ(report["account"]["connected"], true);
  EXPECT_EQ(report["account"]["label"], "AMIS");

  // The account button opens the panel of the account, with the notice and no sign-in prompt.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline && !launcher.poll()) {
    report = liveReport(json);
    if (report["account"]["targets"].contains("retry-connection")) break;
    click(window, 1280 - 24 - 68, 34);
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
  }
  EXPECT_TRUE(report["account"]["targets"].contains("retry-connection")) << report["account"].dump();
  for (const char* control : {"login", "register"})
    EXPECT_FALSE(report["account"]["targets"].contains(control)) << control;
  EXPECT_EQ(report["account"]["label"], "AMIS");
  EXPECT_EQ(report["account"]["signInCode"], "");
  Image shown = shownImage(window);
  keepForReview(shown);
  closeWindow(launcher);
}

}  // namespace
}  // namespace oravel::testing
