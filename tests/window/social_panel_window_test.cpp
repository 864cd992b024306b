// The social panel in the launcher window, played as a player would on a private X server against
// the reference service: the window keeps its diagnostics report current while it runs, the test
// reads the panel's controls from it and clicks them with xdotool.
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/desktop_notification.h"
#include "platform/process.h"
#include "tests/support/build_paths.h"
#include "tests/support/program.h"
#include "tests/support/session_bus.h"
#include "tests/support/temp_folder.h"
#include "tests/support/test_service.h"
#include "tests/support/xdg_open_stand_in.h"
#include "tests/window/social_accounts.h"
#include "tests/window/virtual_display.h"
#include "tests/window/x_window.h"

namespace oravel::testing {
namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;


class SocialPanelWindow : public ::testing::Test {
 protected:
  SocialPanelWindow() { std::filesystem::create_directories(folder / "opener"); }
  ~SocialPanelWindow() override { stop(); }

  std::vector<std::string> environment() const {
    return {"DISPLAY=" + display.name(),
            "HOME=" + (folder / "home").string(),
            "XDG_DATA_HOME=" + (folder / "home" / "data").string(),
            "XDG_CONFIG_HOME=" + (folder / "home" / "config").string(),
            "PATH=" + opener.searchPath(),
            "DBUS_SESSION_BUS_ADDRESS=" + bus.address()};
  }

  std::vector<std::string> arguments(std::vector<std::string> extra) const {
    std::vector<std::string> all{QUARRION_LAUNCHER_PATH, "--state", (folder / "state").string(), "--no-self-update",
                                 "--allow-local-http", "--panel", "social", "--diagnostics", report.string()};
    for (const auto& [option, base] : {std::pair{"--url", "/quarrion-desktop"}, {"--veyport-url", "/veyport-desktop"},
                                       {"--launcher-url", "/launcher"}, {"--account-url", "/quarrion-api/v1"}}) {
      all.push_back(option);
      all.push_back(service.url(base));
    }
    all.insert(all.end(), extra.begin(), extra.end());
    return all;
  }

  // Starts the window without a frame limit and finds it on the display.
  void start(std::vector<std::string> extra = {}) {
    std::filesystem::remove(report);
    platform::ProcessStart request;
    request.executable = QUARRION_LAUNCHER_PATH;
    request.arguments = arguments(std::move(extra));
    request.extraEnvironment = environment();
    request.inheritStandardHandles = false;
    launcher = platform::Process::start(request);
    windowId = findVisibleWindow(display, "Oravel Games", launcher, stepLimit);
    ASSERT_FALSE(windowId.empty()) << "no launcher window";
  }

  // Closes the window (SDL turns SIGTERM into a quit); its exit code.
  int stop() {
    if (windowId.empty() || launcher.poll()) return launcher.poll() ? launcher.poll()->code : -1;
    ::kill(launcher.id(), SIGTERM);
    const std::optional<platform::ProcessExit> end = launcher.wait(stepLimit);
    windowId.clear();
    return end ? end->code : -1;
  }

  // The panel's part of the live report, once `done` holds for it.
  json waitFor(const std::string& what, const std::function<bool(const json&)>& done) {
    json panel;
    const auto deadline = Clock::now() + stepLimit;
    while (Clock::now() < deadline && !launcher.poll()) {
      const json document = json::parse(readFile(report), nullptr, false);
      if (document.is_object() && document.contains("account")) {
        panel = document["account"];
        if (done(panel)) return panel;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ADD_FAILURE() << "the panel never showed " << what << "; last report: " << panel.dump();
    return panel;
  }

  static bool enabled(const json& panel, const std::string& target) {
    return panel["targets"].contains(target) && panel["targets"][target]["enabled"] == true &&
           panel["targets"][target]["visible"] == true;
  }

  // Clicks a control where the last report placed it (button 1 left, 3 right), once it is shown
  // and enabled, until `until` holds for the report: a click the toolkit did not see on a loaded
  // machine is made again.
  void click(const std::string& target, const std::function<bool(const json&)>& until, int button = 1) {
    for (int attempt = 0; attempt < 5; ++attempt) {
      const json panel = waitFor("the control " + target, [&](const json& p) { return until(p) || enabled(p, target); });
      if (until(panel)) return;
      if (!enabled(panel, target)) break;
      const json& place = panel["targets"][target];
      const ProgramResult clicked = runProgram(
          {"xdotool", "mousemove", "--window", windowId, std::to_string(place["x"].get<int>()),
           std::to_string(place["y"].get<int>()), "sleep", "0.2", "click", std::to_string(button)},
          {"DISPLAY=" + display.name()}, stepLimit);
      ASSERT_EQ(clicked.exitCode, 0) << clicked.err;
      const auto deadline = Clock::now() + std::chrono::seconds(10);
      while (Clock::now() < deadline) {
        const json document = json::parse(readFile(report), nullptr, false);
        if (document.is_object() && document.contains("account") && until(document["account"])) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
    }
    ADD_FAILURE() << "clicking " << target << " had no effect";
  }

  static bool has(const json& panel, const std::string& target) { return panel["targets"].contains(target); }

  std::string createAccount(const std::string& name) const {
    return service.controlPost("/_test/accounts", {{"username", name}, {"password", password}, {"emailVerified", true}})
        .at("id");
  }

  // Acts as another player through the service's test control.
  json actAs(const std::string& name, json action) const {
    action["as"] = name;
    return service.controlPost("/_test/social/act", action);
  }

  // Signs the window in as `name` through the browser page's approval.
  void signInAs(const std::string& name) {
    click("login", [](const json& p) { return !p["signInCode"].get<std::string>().empty(); });
    const json panel = waitFor("a sign-in code", [](const json& p) { return !p["signInCode"].get<std::string>().empty(); });
    service.controlPost("/_test/device/approve",
                        {{"userCode", panel["signInCode"]}, {"username", name}, {"password", password}});
    waitFor("the signed-in panel", [](const json& p) { return p["connected"] == true && p["targets"].contains("presence"); });
  }

  static const json* friendNamed(const json& panel, const std::string& name) {
    for (const json& entry : panel["friends"])
      if (entry["username"] == name) return &entry;
    return nullptr;
  }

  static std::string readFile(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), {});
  }

  VirtualDisplay display{1600, 1000};
  TempFolder folder{"social-panel-window"};
  TestService service{TestService::Transport::plainHttp};
  SessionBus bus;
  NotificationRecorder recorder{bus};
  XdgOpenStandIn opener{folder / "opener"};
  std::filesystem::path report = folder / "out" / "report.json";
  platform::Process launcher;
  std::string windowId;
};

TEST_F(SocialPanelWindow, SignsInThroughTheBrowserAndShowsTheSignedInPanelAtBothSizes) {
  service.controlPost("/_test/accounts", {{"username", "alice"}, {"password", password}, {"emailVerified", true}});
  start();
  json panel = waitFor("the sign-in prompt", [](const json& p) { return enabled(p, "login") && enabled(p, "register"); });
  EXPECT_FALSE(panel["connected"]);

  click("login", [](const json& p) { return !p["signInCode"].get<std::string>().empty(); });
  panel = waitFor("a sign-in code", [](const json& p) { return !p["signInCode"].get<std::string>().empty(); });
  EXPECT_TRUE(enabled(panel, "copy-code"));
  EXPECT_TRUE(enabled(panel, "reopen-browser"));
  EXPECT_TRUE(enabled(panel, "cancel-login"));
  const auto openerDeadline = Clock::now() + stepLimit;
  while (!opener.ran() && Clock::now() < openerDeadline) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ASSERT_TRUE(opener.ran()) << "the sign-in page was not handed to the browser";
  ASSERT_EQ(opener.arguments().size(), 1u);
  EXPECT_EQ(opener.arguments()[0].rfind(service.origin() + "/", 0), 0u) << opener.arguments()[0];

  service.controlPost("/_test/device/approve",
                      {{"userCode", panel["signInCode"]}, {"username", "alice"}, {"password", password}});
  panel = waitFor("the signed-in panel", [](const json& p) {
    return p["connected"] == true && p["targets"].contains("account-menu") && p["targets"].contains("presence");
  });
  EXPECT_TRUE(panel["targets"].contains("add-friend"));
  EXPECT_TRUE(panel["targets"].contains("friends-tab"));
  EXPECT_TRUE(panel["targets"].contains("invitations-tab"));
  ASSERT_EQ(stop(), 0);

  // The session stays: a window opened later is signed in at once, at both ends of the scale.
  for (const auto& [width, height] : {std::pair{1280, 760}, {920, 620}}) {
    const std::filesystem::path png = folder / "out" / ("panel-" + std::to_string(width) + ".png");
    start({"--capture", png.string(), "--width", std::to_string(width), "--height", std::to_string(height)});
    waitFor("the signed-in panel at " + std::to_string(width), [](const json& p) {
      return p["connected"] == true && p["targets"].contains("account-menu");
    });
    ASSERT_EQ(stop(), 0) << width;
    const json shown = json::parse(readFile(report))["account"];  // written as the window closed
    EXPECT_EQ(shown["connected"], true) << width;
    ASSERT_TRUE(shown["targets"].contains("account-menu")) << width;
    // Every control lies inside the window.
    for (const auto& [name, place] : shown["targets"].items()) {
      if (place["visible"] != true) continue;
      EXPECT_GE(place["x"].get<double>(), 0) << name;
      EXPECT_LE(place["x"].get<double>(), width) << name;
      EXPECT_LE(place["y"].get<double>(), height) << name;
    }
    EXPECT_TRUE(std::filesystem::exists(png));
    if (const char* keep = std::getenv("ORAVEL_WINDOW_CAPTURES"); keep && *keep) {
      std::filesystem::create_directories(keep);
      std::filesystem::copy_file(png, std::filesystem::path(keep) / png.filename(),
                                 std::filesystem::copy_options::overwrite_existing);
    }
  }
}

// A signed-in window left alone draws no frame while nothing it shows changes: the panel's
// periodic polls ("/me", "/social", presence, the open chat's) bring back the same account, friends
// and messages, and the focused chat field's cursor stops blinking a while after the last input.
// The report carries the frames drawn when it is written: once before each idle spell, once after
// the message from bob that ends it.
TEST_F(SocialPanelWindow, AnIdleSignedInWindowDrawsNoFrameWhileNothingChanges) {
  createAccount("alice");
  const std::string bobId = createAccount("bob");
  actAs("bob", {{"action", "befriend"}, {"username", "alice"}});
  start({"--poll-seconds", "3600"});
  signInAs("alice");
  waitFor("bob", [](const json& p) { return friendNamed(p, "bob") != nullptr; });
  const auto frames = [&] {
    const json document = json::parse(readFile(report), nullptr, false);
    return document.is_object() ? document.value("frames", -1) : -1;
  };
  const auto messagesShown = [](const json& p) {
    return p.contains("conversation") ? p["conversation"].value("messages", 0) : 0;
  };
  const auto messageFromBob = [&](const std::string& text) {
    actAs("bob", {{"action", "message"}, {"username", "alice"}, {"text", text}});
  };

  const struct {
    const char* what;
    bool chatOpen;  // bob's chat open, its field focused in the focused window
    std::function<bool(const json&)> messageShown;
  } cases[] = {
      {"the friend list", false, [](const json& p) { return p["unread"] == 1; }},
      {"bob's chat", true, [&](const json& p) { return messagesShown(p) == 3; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.chatOpen) {
      click("friend:" + bobId, [&](const json& p) { return p["selected"] == bobId && messagesShown(p) == 1; });
      ASSERT_TRUE(focusWindow(display, windowId, stepLimit));
      // The cursor blinks for 10 s after the last input, then stays shown. A message then brings
      // the report, and its count of frames, up to date.
      std::this_thread::sleep_for(std::chrono::seconds(13));
      messageFromBob("Tu m'entends ?");
      waitFor("the message in the open chat", [&](const json& p) { return messagesShown(p) == 2; });
    }
    std::this_thread::sleep_for(std::chrono::seconds(3));  // the last change's few frames are drawn
    const int before = frames();
    ASSERT_GT(before, 0);
    // Over 20 s the panel polls the service several times ("/social" every 5 s).
    std::this_thread::sleep_for(std::chrono::seconds(20));
    messageFromBob("Tu es là ?");
    waitFor("bob's message", c.messageShown);
    const int after = frames();
    // The message's own frames (a few, to lay out what appeared), and nothing for the idle spell.
    EXPECT_LE(after - before, 8) << "frames drawn while nothing changed";
  }
  EXPECT_EQ(stop(), 0);
}

TEST_F(SocialPanelWindow, FriendsInvitationsRemovalBlockPresenceAndNotifications) {
  createAccount("alice");
  const std::string bobId = createAccount("bob");
  const std::string chloeId = createAccount("chloe");
  const std::string danId = createAccount("dan");
  start();
  signInAs("alice");

  // A friend who comes online.
  actAs("bob", {{"action", "befriend"}, {"username", "alice"}});
  json panel = waitFor("bob offline", [](const json& p) { return friendNamed(p, "bob") != nullptr; });
  EXPECT_EQ((*friendNamed(panel, "bob"))["presence"], "Hors ligne");
  actAs("bob", {{"action", "presence"}, {"status", "online"}, {"inGame", false}});
  panel = waitFor("bob online", [](const json& p) {
    const json* bob = friendNamed(p, "bob");
    return bob && (*bob)["presence"] == "En ligne";
  });
  EXPECT_TRUE(panel["targets"].contains("friend:" + bobId));

  // The player closes the panel; a message while it is closed: one notification.
  ASSERT_TRUE(focusWindow(display, windowId, stepLimit));
  const ProgramResult escape = runProgram({"xdotool", "key", "Escape"}, {"DISPLAY=" + display.name()}, stepLimit);
  ASSERT_EQ(escape.exitCode, 0) << escape.err;
  waitFor("the panel closed", [](const json& p) { return p["open"] == false; });
  actAs("bob", {{"action", "message"}, {"username", "alice"}, {"text", "Salut !"}});
  const std::vector<json> calls = recorder.waitFor(1);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0]["summary"], "Quarrion");
  EXPECT_EQ(calls[0]["body"], "bob : Salut !");
  EXPECT_EQ(calls[0]["icon"],
            platform::fileUriOf((std::filesystem::path(QUARRION_LAUNCHER_PATH).parent_path() / "oravel.png").string()));
  EXPECT_EQ(calls[0]["actions"], json({"default", "Lire", "read", "Lire"}));
  waitFor("the unread message", [](const json& p) { return p["unread"] == 1; });

  // Choosing it on the desktop opens the panel again, on bob's chat.
  recorder.invoke(calls[0]["id"], "default");
  waitFor("bob's chat opened from the notification",
          [&](const json& p) { return p["open"] == true && p["selected"] == bobId && has(p, "message-input"); });

  // With bob's chat open in the focused window, his next message raises none.
  click("friend:" + bobId, [&](const json& p) { return p["selected"] == bobId; });
  ASSERT_TRUE(focusWindow(display, windowId, stepLimit));
  actAs("bob", {{"action", "message"}, {"username", "alice"}, {"text", "Tu es là ?"}});
  // The open chat at its end reads it at once: the message arrives in the chat, not as unread.
  waitFor("the second message in the open chat", [](const json& p) {
    return p.contains("conversation") && p["conversation"]["messages"] == 2;
  });
  std::this_thread::sleep_for(std::chrono::seconds(2));
  EXPECT_EQ(recorder.calls().size(), 1u) << "a notification for the chat being read";

  // Two invitations: one accepted, one refused.
  actAs("chloe", {{"action", "request"}, {"username", "alice"}});
  actAs("dan", {{"action", "request"}, {"username", "alice"}});
  waitFor("two invitations", [](const json& p) { return p["requests"]["incoming"] == 2; });
  const std::vector<json> requests = recorder.waitFor(2);
  ASSERT_GE(requests.size(), 2u);
  EXPECT_NE(requests.back()["body"].get<std::string>().find("en ami."), std::string::npos) << requests.back();
  EXPECT_EQ(requests.back()["actions"], json({"default", "Voir", "open", "Voir"}));
  click("invitations-tab", [&](const json& p) { return has(p, "accept:" + chloeId); });
  click("accept:" + chloeId, [](const json& p) { return friendNamed(p, "chloe") != nullptr; });
  click("reject:" + danId, [](const json& p) { return p["requests"]["incoming"] == 0; });
  panel = waitFor("no invitation left", [](const json& p) { return p["requests"]["incoming"] == 0; });
  EXPECT_EQ(friendNamed(panel, "dan"), nullptr);

  // With the invitations in front of the player, in the focused window, a new one notifies nothing.
  ASSERT_TRUE(focusWindow(display, windowId, stepLimit));
  const std::size_t notified = recorder.calls().size();
  const std::string erinId = createAccount("erin");
  actAs("erin", {{"action", "request"}, {"username", "alice"}});
  waitFor("erin's invitation", [&](const json& p) { return has(p, "reject:" + erinId); });
  std::this_thread::sleep_for(std::chrono::seconds(2));
  EXPECT_EQ(recorder.calls().size(), notified) << "a notification for the invitations being read";
  click("reject:" + erinId, [](const json& p) { return p["requests"]["incoming"] == 0; });
  click("friends-tab", [](const json& p) { return has(p, "friend-search"); });

  // Presence: the player goes away, and friends see it.
  click("presence", [](const json& p) { return has(p, "presence:away"); });
  click("presence:away", [](const json& p) { return p["status"] == "away"; });
  const auto deadline = Clock::now() + stepLimit;
  std::string seenByBob;
  while (Clock::now() < deadline && seenByBob != "away") {
    const json overview = actAs("bob", {{"action", "overview"}});
    for (const json& entry : overview["friends"])
      if (entry["username"] == "alice") seenByBob = entry.value("status", "");
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
  EXPECT_EQ(seenByBob, "away");

  // Removing chloe and blocking bob, each confirmed.
  click("friend:" + chloeId, [&](const json& p) { return has(p, "remove-friend:" + chloeId); }, 3);
  click("remove-friend:" + chloeId, [](const json& p) { return has(p, "confirm-friend-action"); });
  click("confirm-friend-action", [](const json& p) { return friendNamed(p, "chloe") == nullptr; });
  click("friend:" + bobId, [&](const json& p) { return has(p, "block-friend:" + bobId); }, 3);
  click("block-friend:" + bobId, [](const json& p) { return has(p, "confirm-friend-action"); });
  click("confirm-friend-action", [](const json& p) { return friendNamed(p, "bob") == nullptr; });
  panel = waitFor("bob blocked", [](const json& p) { return friendNamed(p, "bob") == nullptr; });
  EXPECT_TRUE(panel["friends"].empty());
  EXPECT_EQ(stop(), 0);
  // The window's last notification leaves the desktop with it.
  const std::vector<json> closed = recorder.waitForClosed(1);
  ASSERT_EQ(closed.size(), 1u);
  EXPECT_EQ(closed[0]["id"], recorder.calls().back()["id"]);
}

}  // namespace
}  // namespace oravel::testing
