// The "Paramètres" dialog driven as a player would, with the mouse and keyboard of a private X
// server (xdotool): the preferences it writes, a move and a repair started from it.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <stb_image.h>

#include "platform/process.h"
#include "tests/support/build_paths.h"
#include "tests/support/program.h"
#include "tests/support/sample_files.h"
#include "tests/support/temp_folder.h"
#include "tests/support/test_service.h"
#include "tests/window/virtual_display.h"
#include "tests/window/x_window.h"

namespace oravel::testing {
namespace {

using Clock = std::chrono::steady_clock;

// A pixel position inside the launcher window, used both for xdotool moves relative to the window
// and for the report's rectangles.
struct Point {
  int x, y;
};

// Waits up to `seconds` for a condition, checking every 100 ms.
template <typename Condition>
bool eventually(Condition condition, int seconds = 60) {
  // The condition is checked once more after the deadline, so one that turned true during the last
  // sleep still counts.
  const auto deadline = Clock::now() + std::chrono::seconds(seconds);
  while (Clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return condition();
}

// Each test gets its own virtual display and temporary folder. The launcher either runs for a
// fixed number of frames, to read where the controls are, or stays open to be clicked and is then
// closed to read its final report.
class SettingsDialog : public ::testing::Test {
 protected:
  std::vector<std::string> environment() const {
    // Home, data and config all live below the test folder, so the launcher touches nothing of the
    // real user's files.
    return {"DISPLAY=" + display.name(), "HOME=" + home().string(), "XDG_DATA_HOME=" + (home() / "data").string(),
            "XDG_CONFIG_HOME=" + (home() / "config").string()};
  }
  std::filesystem::path home() const { return folder / "home"; }
  std::filesystem::path state() const { return folder / "state"; }
  std::filesystem::path report() const { return folder / "out" / "report.json"; }
  std::filesystem::path capture() const { return folder / "out" / "capture.png"; }

  std::vector<std::string> arguments(const TestService* service, std::vector<std::string> extra) const {
    // Every run opens on the settings panel and writes a capture and a diagnostics report into
    // out/. The poll interval is set to an hour.
    std::vector<std::string> arguments{QUARRION_LAUNCHER_PATH, "--state", state().string(), "--no-self-update",
                                       "--panel", "settings", "--poll-seconds", "3600", "--capture",
                                       capture().string(), "--diagnostics", report().string()};
    // With a service, each of the four URL options points at its own path on the test service.
    // Without one, the launcher runs offline.
    if (service) {
      for (const auto& [option, base] : {std::pair{"--url", "/quarrion-desktop"}, {"--veyport-url", "/veyport-desktop"},
                                         {"--launcher-url", "/launcher"}, {"--account-url", "/quarrion-api/v1"}}) {
        arguments.push_back(option);
        arguments.push_back(service->url(base));
      }
    } else {
      arguments.push_back("--offline");
    }
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    return arguments;
  }

  std::vector<std::string> environmentFor(const TestService* service) const {
    std::vector<std::string> result = environment();
    if (service) {
      // The service's trust environment is appended only when a service is given.
      const std::vector<std::string> trust = service->trustEnvironment();
      result.insert(result.end(), trust.begin(), trust.end());
    }
    return result;
  }

  // A few frames with the dialog open: its report says where each control is.
  nlohmann::json settingsReport(const TestService* service) {
    // Clearing out/ first makes sure the report parsed below comes from this run and not from an
    // earlier one.
    std::filesystem::remove_all(folder / "out");
    const ProgramResult run =
        runProgram(arguments(service, {"--frames", "8"}), environmentFor(service), std::chrono::seconds(120));
    if (run.exitCode != 0) throw std::runtime_error("launcher failed: " + run.err);
    return nlohmann::json::parse(readFile(report()));
  }

  // The window without a frame limit, to be driven with xdotool and closed with SIGTERM.
  void startWindow(const TestService* service, std::vector<std::string> extraEnvironment = {}) {
    std::filesystem::remove_all(folder / "out");
    platform::ProcessStart request;
    request.executable = QUARRION_LAUNCHER_PATH;
    request.arguments = arguments(service, {});
    request.extraEnvironment = environmentFor(service);
    request.extraEnvironment.insert(request.extraEnvironment.end(), extraEnvironment.begin(), extraEnvironment.end());
    // The window's output is not inherited, and it is stopped only by closeWindow.
    request.inheritStandardHandles = false;
    window = platform::Process::start(request);
    // Waits for a visible window of this process with that title, then for its first capture,
    // before any input is sent.
    windowId = findVisibleWindow(display, "Oravel Games", window);
    ASSERT_FALSE(windowId.empty()) << "no launcher window";
    ASSERT_TRUE(eventually([&] { return std::filesystem::exists(capture()); }));
    // Without a window manager the window gets the keyboard focus only when asked; the interface
    // follows the mouse only in the focused window.
    ASSERT_TRUE(focusWindow(display, windowId));
    // Puts the pointer inside the window so the interface has seen it before the first click.
    xdotool({"mousemove", "--window", windowId, "1", "1", "sleep", "0.5"});
  }

  nlohmann::json closeWindow() {
    ::kill(window.id(), SIGTERM);
    // SIGTERM must end the launcher with exit code 0 within 60 s. The report read afterwards is
    // the one it left on the way out.
    const std::optional<platform::ProcessExit> exit = window.wait(std::chrono::seconds(60));
    EXPECT_TRUE(exit && exit->code == 0);
    return nlohmann::json::parse(readFile(report()));
  }

  ProgramResult xdotool(std::vector<std::string> command) const {
    // Runs with the same DISPLAY as the launcher, so the commands reach the private X server.
    command.insert(command.begin(), "/usr/bin/xdotool");
    return runProgram(command, environment(), std::chrono::seconds(30));
  }

  void click(Point point) const {
    // The pauses give the interface frames to see the pointer over the control before the press,
    // and to handle the press after it.
    xdotool({"mousemove", "--window", windowId, std::to_string(point.x), std::to_string(point.y), "sleep", "0.3",
             "click", "1", "sleep", "0.3"});
  }

  // Takes the centre of the control's rectangle from the report, cut down to whole pixels: x 100
  // and width 51 give 125.5, hence 125.
  static Point centre(const nlohmann::json& report, const char* control) {
    const nlohmann::json& rectangle = report["settings"]["controls"][control];
    return {static_cast<int>(rectangle["x"].get<double>() + rectangle["width"].get<double>() / 2),
            static_cast<int>(rectangle["y"].get<double>() + rectangle["height"].get<double>() / 2)};
  }

  void installFlagship(const TestService& service) {
    service.publish(std::filesystem::path(SAMPLE_RELEASES_DIR) / "quarrion", "/quarrion-desktop");
    std::vector<std::string> install{QUARRION_LAUNCHER_PATH,         "--state",
                                     state().string(),               "--url",
                                     service.url("/quarrion-desktop"), "--veyport-url",
                                     service.url("/veyport-desktop"), "--launcher-url",
                                     service.url("/launcher"),        "--account-url",
                                     service.url("/quarrion-api/v1"), "--install",
                                     "--no-self-update"};
    // The install gets only the service's trust environment, with no DISPLAY or test home.
    const ProgramResult result = runProgram(install, service.trustEnvironment(), std::chrono::seconds(120));
    ASSERT_EQ(result.exitCode, 0) << result.err;
  }

  nlohmann::json preferences() const {
    return nlohmann::json::parse(readFile(state() / "launcher" / "preferences.json"));
  }

  VirtualDisplay display;
  TempFolder folder{"settings-window"};
  platform::Process window;
  std::string windowId;
};

// Loads both images as RGB (3 channels forced) and compares one pixel. The second load overwrites
// width, so both images must share a size. If either file fails to load, they count as not
// differing. At (10, 2) with width 800, the offset is (2*800+10)*3 = 4830.
bool differs(const std::filesystem::path& first, const std::filesystem::path& second, Point at) {
  int width = 0, height = 0, channels = 0;
  std::unique_ptr<stbi_uc, void (*)(void*)> a(stbi_load(first.c_str(), &width, &height, &channels, 3), stbi_image_free);
  std::unique_ptr<stbi_uc, void (*)(void*)> b(stbi_load(second.c_str(), &width, &height, &channels, 3),
                                              stbi_image_free);
  if (!a || !b) return false;
  const std::size_t offset = (static_cast<std::size_t>(at.y) * width + at.x) * 3;
  return a.get()[offset] != b.get()[offset] || a.get()[offset + 1] != b.get()[offset + 1] ||
         a.get()[offset + 2] != b.get()[offset + 2];
}

TEST_F(SettingsDialog, OpensWithTheRulesOfTheGameShown) {
  // Offline with nothing installed.
  nlohmann::json shown = settingsReport(nullptr);
  // Offline with nothing installed, the buttons that need a network or an installation are
  // disabled. The folder move stays disabled until its field has text.
  ASSERT_EQ(shown["settings"]["open"], true);
  const nlohmann::json controls = shown["settings"]["controls"];
  EXPECT_EQ(controls["Changer de dossier"]["enabled"], false) << "empty folder field";
  EXPECT_EQ(controls["Réparer"]["enabled"], false) << "offline";
  EXPECT_EQ(controls["Désinstaller"]["enabled"], false) << "nothing installed";
  EXPECT_EQ(controls["Vérifier les mises à jour"]["enabled"], false) << "offline";
  EXPECT_EQ(controls["Créer le raccourci bureau"]["enabled"], true);
  EXPECT_TRUE(controls.contains("editor") && controls.contains("shareStatistics"));
  EXPECT_TRUE(controls.contains("Consulter ou modifier l’accord Quarrion"));

  // The capture shows the popup over the page: its close button is not there without it.
  const std::filesystem::path withDialog = folder / "with-dialog.png";
  // Keeps the capture taken with the dialog open, since the next run writes to the same capture
  // path.
  std::filesystem::copy_file(capture(), withDialog);
  // Without "--panel settings" no dialog opens, so the pixel under "Fermer" must show the page
  // instead.
  const ProgramResult plain = runProgram(
      {QUARRION_LAUNCHER_PATH, "--state", state().string(), "--no-self-update", "--offline", "--frames", "8",
       "--capture", capture().string(), "--diagnostics", report().string()},
      environment(), std::chrono::seconds(120));
  ASSERT_EQ(plain.exitCode, 0) << plain.err;
  EXPECT_EQ(nlohmann::json::parse(readFile(report()))["settings"]["open"], false);
  EXPECT_TRUE(differs(withDialog, capture(), centre(shown, "Fermer")));

  // Game 1: no preferences and no agreement button.
  std::filesystem::remove_all(folder / "out");
  // The other game's settings leave out the editor box and the agreement button.
  ASSERT_EQ(runProgram(arguments(nullptr, {"--frames", "8", "--game", "veyport"}), environment(),
                       std::chrono::seconds(120))
                .exitCode,
            0);
  shown = nlohmann::json::parse(readFile(report()));
  EXPECT_FALSE(shown["settings"]["controls"].contains("editor"));
  EXPECT_FALSE(shown["settings"]["controls"].contains("Consulter ou modifier l’accord Quarrion"));
}

// The dialog's text grows with the window like the rest of the interface.
TEST_F(SettingsDialog, TextFollowsTheInterfaceScale) {
  const nlohmann::json normal = settingsReport(nullptr)["settings"]["controls"];
  std::filesystem::remove_all(folder / "out");
  // At 2560 by 1520, each listed control's font size must be 1.6 times the default run's, within
  // 0.01.
  ASSERT_EQ(runProgram(arguments(nullptr, {"--frames", "8", "--width", "2560", "--height", "1520"}), environment(),
                       std::chrono::seconds(120))
                .exitCode,
            0);
  const nlohmann::json large = nlohmann::json::parse(readFile(report()))["settings"]["controls"];
  for (const char* control : {"Réparer", "Créer le raccourci bureau", "dossier"}) {
    ASSERT_TRUE(normal.contains(control) && large.contains(control)) << control;
    EXPECT_NEAR(large[control]["fontSize"].get<double>(), 1.6 * normal[control]["fontSize"].get<double>(), 0.01)
        << control;
  }
}

TEST_F(SettingsDialog, WorkshopBoxWritesBothPreferencesAndAFailedSaveRevertsIt) {
  const nlohmann::json layout = settingsReport(nullptr);
  // Running for a fixed number of frames writes no preferences file.
  EXPECT_FALSE(std::filesystem::exists(state() / "launcher" / "preferences.json"));

  // The defaults are editor off and statistics sharing on.
  EXPECT_EQ(layout["settings"]["controls"]["editor"]["checked"], false);
  EXPECT_EQ(layout["settings"]["controls"]["shareStatistics"]["checked"], true);

  // The first start without a frame limit records the desktop shortcut; the first change then
  // writes both choices beside it.
  startWindow(nullptr);
  click(centre(layout, "editor"));
  // The file must hold the shortcut flag together with both choices, not only the one that was
  // clicked.
  const nlohmann::json expected = {{"desktopShortcutCreated", true}, {"editor", true}, {"shareStatistics", true}};
  EXPECT_TRUE(eventually([&] {
    return std::filesystem::exists(state() / "launcher" / "preferences.json") && preferences() == expected;
  }));
  nlohmann::json report = closeWindow();
  EXPECT_EQ(preferences(), expected);
  EXPECT_EQ(report["settings"]["message"], "");
  EXPECT_EQ(report["settings"]["controls"]["editor"]["checked"], true);

  // The preferences can no longer be written: the message tells why and the box stays as it was.
  const std::filesystem::path launcherFolder = state() / "launcher";
  // Permission bits do not bind root, so for root a folder placed where the save's temporary file
  // would go makes the write fail.
  if (::geteuid() == 0) {
    writeFile(launcherFolder / "preferences.json.tmp" / "in-the-way", "");  // permissions do not stop root
  } else {
    // With read and execute only, no new file can be created in the launcher folder.
    std::filesystem::permissions(launcherFolder, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
  }
  // A failed save leaves nothing on disk to wait for: on a loaded machine a click that did not land
  // is tried again in a fresh window.
  for (int attempt = 0; attempt < 3; ++attempt) {
    // Each attempt starts a fresh window and closes it. The loop stops at the first report that
    // carries a message, or after three tries.
    startWindow(nullptr);
    click(centre(layout, "shareStatistics"));
    std::this_thread::sleep_for(std::chrono::seconds(1));
    report = closeWindow();
    if (!report["settings"]["message"].get<std::string>().empty()) break;
  }
  // Write access is restored before the checks, so the folder is writable again whatever they
  // find.
  std::filesystem::permissions(launcherFolder, std::filesystem::perms::owner_all);
  EXPECT_NE(report["settings"]["message"].get<std::string>().find("preferences.json"), std::string::npos)
      << report["settings"]["message"];
  // The failed save must leave the box checked and the file unchanged.
  EXPECT_EQ(report["settings"]["controls"]["shareStatistics"]["checked"], true) << "the box shows the old state";
  EXPECT_EQ(preferences(), expected);
}

TEST_F(SettingsDialog, MoveStartedFromTheDialogGoesBelowTheHomeFolder) {
  TestService service;
  // A published, installed Quarrion gives the move something to carry.
  installFlagship(service);
  const nlohmann::json layout = settingsReport(nullptr);

  // Offline: nothing else runs, so the move button answers at once.
  startWindow(nullptr);
  click(centre(layout, "dossier"));
  // Typed with 40 ms between keys. The tilde must become the home folder, and the end of the test
  // checks that no folder named "~" appeared.
  xdotool({"type", "--delay", "40", "~/Jeux/Quarrion"});
  click(centre(layout, "Changer de dossier"));
  const std::filesystem::path target = home() / "Jeux" / "Quarrion";
  // Once current.json shows up below the target, the move has placed the installation there.
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(target / "current.json"); }));
  // The move ends with the switch of the installation root; give the window a moment to show it.
  std::this_thread::sleep_for(std::chrono::seconds(2));
  const nlohmann::json report = closeWindow();
  // The report must name the new folder, still installed and with no error.
  EXPECT_EQ(report["games"]["Quarrion"]["directory"], target.string());
  EXPECT_EQ(report["games"]["Quarrion"]["installed"], true);
  EXPECT_EQ(report["games"]["Quarrion"]["error"], "");
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::current_path() / "~")) << "never a folder named ~";
}

TEST_F(SettingsDialog, BrowseFillsTheFolderFieldFromTheDesktopsChooser) {
  // A zenity stand-in answers the folder dialog; there is no session bus, hence no portal.
  const std::filesystem::path bin = folder / "bin";
  writeFile(bin / "zenity", "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + (folder / "zenity-arguments").string() +
                                "'\necho /srv/jeux/Quarrion\n");
  std::filesystem::permissions(bin / "zenity", std::filesystem::perms::owner_all);
  const char* path = std::getenv("PATH");
  const nlohmann::json layout = settingsReport(nullptr);
  startWindow(nullptr, {"PATH=" + bin.string() + ":" + (path ? path : "/usr/bin:/bin"), "DBUS_SESSION_BUS_ADDRESS="});
  click(centre(layout, "Parcourir…"));
  EXPECT_TRUE(eventually([&] { return std::filesystem::exists(folder / "zenity-arguments"); }));
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const nlohmann::json report = closeWindow();
  // The chosen folder fills the field, and that alone enables the move button.
  EXPECT_EQ(report["settings"]["folder"], "/srv/jeux/Quarrion");
  EXPECT_EQ(report["settings"]["controls"]["Changer de dossier"]["enabled"], true);
  // The dialog belongs to the launcher's window: modal to it, attached to its X id.
  EXPECT_EQ(readFile(folder / "zenity-arguments"), "--file-selection\n--title=Nouveau dossier d’installation\n--modal\n"
                                                   "--attach=" + windowId + "\n--directory\n");
}

TEST_F(SettingsDialog, RepairStartedFromTheDialogRestoresAChangedFile) {
  TestService service;
  installFlagship(service);
  // Walks the installed releases for combat.json. If there are several, the last one found is the
  // one damaged.
  std::optional<std::filesystem::path> damaged;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(state() / "releases")) {
    if (entry.is_regular_file() && entry.path().filename() == "combat.json") damaged = entry.path();
  }
  ASSERT_TRUE(damaged);
  const std::string original = readFile(*damaged);
  writeFile(*damaged, "{\"damaged\": true}\n");

  // The layout comes from a run with the service, so the repair button has the position it will
  // have in the window.
  const nlohmann::json layout = settingsReport(&service);
  startWindow(&service);
  // The start-up check keeps the button disabled for a moment: press until the repair has run.
  EXPECT_TRUE(eventually(
      [&] {
        // Checked before clicking, so a click that already repaired the file is not followed by
        // another. The loop keeps pressing for up to 90 s.
        if (readFile(*damaged) == original) return true;
        click(centre(layout, "Réparer"));
        return readFile(*damaged) == original;
      },
      90));
  const nlohmann::json report = closeWindow();
  // After the repair, the game must still count as installed, with no error.
  EXPECT_EQ(report["games"]["Quarrion"]["installed"], true);
  EXPECT_EQ(report["games"]["Quarrion"]["error"], "");
}

}  // namespace
}  // namespace oravel::testing
