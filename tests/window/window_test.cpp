// The launcher window run as a player would, on a private X server: a fixed number of frames, a
// capture and the diagnostics report, against the reference service or offline; the longer runs
// without a frame limit, read from the display.
#include <algorithm>
#include <signal.h>

#include <chrono>
#include <cmath>
#include <thread>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <stb_image.h>
#include <stb_image_write.h>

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
  std::vector<std::string> arguments{QUARRION_LAUNCHER_PATH, "--state", (folder / "state").string(),
                                     "--allow-local-http", "--no-self-update", "--diagnostics", json.string()};
  arguments.insert(arguments.end(), urls.begin(), urls.end());
  platform::ProcessStart request;
  request.executable = QUARRION_LAUNCHER_PATH;
  request.arguments = arguments;
  request.extraEnvironment = {"DISPLAY=" + display.name(), "HOME=" + (folder / "home").string(),
                              "XDG_CONFIG_HOME=" + (folder / "home" / "config").string(),
                              "XDG_DATA_HOME=" + (folder / "home" / "data").string(),
                              "QUARRION_SAMPLE_BEHAVIOUR=exit:3", "QUARRION_SAMPLE_PHASE=playing"};
  request.inheritStandardHandles = false;
  platform::Process launcher = platform::Process::start(request);

  // "Jouer" is enabled once the window knows the account may play: after the service answered "/me".
  const auto accountAsked = [&] {
    for (const auto& entry : service.requests()) {
      if (entry.at("path") == "/quarrion-api/v1/me") return true;
    }
    return false;
  };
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
  platform::ProcessStart request;
  request.executable = QUARRION_LAUNCHER_PATH;
  request.arguments = {QUARRION_LAUNCHER_PATH,
                       "--state", (folder / "state").string(),
                       "--allow-local-http", "--no-self-update",
                       "--diagnostics", json.string(),
                       "--url", dripping.origin() + "/quarrion-desktop",
                       "--veyport-url", dripping.origin() + "/veyport-desktop",
                       "--launcher-url", dripping.origin() + "/launcher",
                       "--account-url", accountUrl};
  request.extraEnvironment = {"DISPLAY=" + display.name(), "HOME=" + (folder / "home").string(),
                              "XDG_CONFIG_HOME=" + (folder / "home" / "config").string(),
                              "XDG_DATA_HOME=" + (folder / "home" / "data").string(),
                              "QUARRION_SAMPLE_BEHAVIOUR=exit0", "QUARRION_SAMPLE_PHASE=playing"};
  request.inheritStandardHandles = false;
  platform::Process launcher = platform::Process::start(request);

  // The check is under way (the dripping server has its request) and the account may play.
  const auto accountAsked = [&] {
    for (const auto& entry : service.requests()) {
      if (entry.at("path") == "/quarrion-api/v1/me") return true;
    }
    return false;
  };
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

}  // namespace
}  // namespace oravel::testing
