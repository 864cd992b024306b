// The chat in the launcher window, played on a private X server against the reference service:
// alice uses the window, bob is played by the test through the service's test control. The window
// keeps its diagnostics report current; the test reads the chat's controls from it, clicks them
// and types with xdotool. Pictures come through a stand-in file chooser or are dropped on the window
// by an XDND source, as a file manager drops them.
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <stb_image_write.h>

#include "launcher/online/base64.h"
#include "launcher/ui/test_pictures.h"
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
#include "tests/window/xdnd_source.h"

namespace oravel::testing {
namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;


class SocialChatWindow : public ::testing::Test {
 protected:
  SocialChatWindow() { std::filesystem::create_directories(folder / "opener"); }
  ~SocialChatWindow() override { stop(); }

  std::vector<std::string> environment() const {
    return {"DISPLAY=" + display.name(),
            "HOME=" + (folder / "home").string(),
            "XDG_DATA_HOME=" + (folder / "home" / "data").string(),
            "XDG_CONFIG_HOME=" + (folder / "home" / "config").string(),
            "PATH=" + (searchPathFirst.empty() ? "" : searchPathFirst.string() + ":") + opener.searchPath(),
            "DBUS_SESSION_BUS_ADDRESS=" + bus.address()};
  }

  void start(const std::vector<std::string>& extra = {}) {
    std::filesystem::remove(report);
    platform::ProcessStart request;
    request.executable = QUARRION_LAUNCHER_PATH;
    request.arguments = {QUARRION_LAUNCHER_PATH, "--state", (folder / "state").string(), "--no-self-update",
                         "--allow-local-http", "--panel", "social", "--diagnostics", report.string()};
    for (const auto& [option, base] : {std::pair{"--url", "/quarrion-desktop"}, {"--veyport-url", "/veyport-desktop"},
                                       {"--launcher-url", "/launcher"}, {"--account-url", "/quarrion-api/v1"}}) {
      request.arguments.push_back(option);
      request.arguments.push_back(service.url(base));
    }
    request.arguments.insert(request.arguments.end(), extra.begin(), extra.end());
    request.extraEnvironment = environment();
    request.inheritStandardHandles = false;
    launcher = platform::Process::start(request);
    windowId = findVisibleWindow(display, "Oravel Games", launcher, stepLimit);
    ASSERT_FALSE(windowId.empty()) << "no launcher window";
  }

  int stop() {
    if (windowId.empty() || launcher.poll()) return launcher.poll() ? launcher.poll()->code : -1;
    ::kill(launcher.id(), SIGTERM);
    const std::optional<platform::ProcessExit> end = launcher.wait(stepLimit);
    windowId.clear();
    return end ? end->code : -1;
  }

  json lastPanel() const {
    const json document = json::parse(readFile(report), nullptr, false);
    return document.is_object() && document.contains("account") ? document["account"] : json();
  }

  // The panel's part of the live report, once `done` holds for it.
  json waitFor(const std::string& what, const std::function<bool(const json&)>& done) {
    json panel;
    const auto deadline = Clock::now() + stepLimit;
    while (Clock::now() < deadline && !launcher.poll()) {
      const json found = lastPanel();
      if (found.is_object()) {
        panel = found;
        if (done(panel)) return panel;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ADD_FAILURE() << "the panel never showed " << what << "; last report: " << panel.dump();
    return panel;
  }

  // A report read while it was being replaced is null: it shows nothing.
  static bool has(const json& panel, const std::string& target) {
    return panel.is_object() && panel.contains("targets") && panel["targets"].contains(target);
  }
  static bool enabled(const json& panel, const std::string& target) {
    return has(panel, target) && panel["targets"][target]["enabled"] == true &&
           panel["targets"][target]["visible"] == true;
  }
  static json chat(const json& panel) {
    return panel.is_object() ? panel.value("conversation", json::object()) : json::object();
  }

  void xdotool(std::vector<std::string> arguments) const {
    arguments.insert(arguments.begin(), "xdotool");
    const ProgramResult run = runProgram(arguments, {"DISPLAY=" + display.name()}, stepLimit);
    ASSERT_EQ(run.exitCode, 0) << run.err;
  }

  // Clicks a control where the last report placed it (button 1 left), once it is shown and
  // enabled, until `until` holds: a click the toolkit did not see on a loaded machine is made again.
  void click(const std::string& target, const std::function<bool(const json&)>& until) {
    for (int attempt = 0; attempt < 5; ++attempt) {
      const json panel = waitFor("the control " + target, [&](const json& p) { return until(p) || enabled(p, target); });
      if (until(panel)) return;
      if (!enabled(panel, target)) break;
      const json& place = panel["targets"][target];
      xdotool({"mousemove", "--window", windowId, std::to_string(place["x"].get<int>()),
               std::to_string(place["y"].get<int>()), "sleep", "0.2", "click", "1"});
      const auto deadline = Clock::now() + std::chrono::seconds(10);
      while (Clock::now() < deadline) {
        if (const json shown = lastPanel(); shown.is_object() && until(shown)) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
    }
    ADD_FAILURE() << "clicking " << target << " had no effect";
  }

  // Types a message into the chat's input and sends it with "Envoyer" once the draft holds it.
  void sendAsAlice(const std::string& text) {
    ASSERT_TRUE(focusWindow(display, windowId, stepLimit));
    const json panel = waitFor("the input", [](const json& p) { return enabled(p, "message-input"); });
    xdotool({"mousemove", "--window", windowId, std::to_string(place(panel, "message-input", "x")),
             std::to_string(place(panel, "message-input", "y")), "sleep", "0.2", "click", "1", "sleep", "0.3", "type",
             "--delay", "40", text});
    waitFor("the typed draft", [&](const json& p) { return chat(p).value("draftCharacters", 0u) == text.size(); });
    // "Envoyer" rather than Enter: on a loaded machine the toolkit, which reads a key's state once
    // per frame, did not always see the press (Enter is covered by the chat view's own tests).
    click("message-send", [](const json& p) { return chat(p).value("draftCharacters", 1u) == 0; });
  }

  // The status line of a message ("Envoyé", "Lu"), empty when it has none.
  static std::string statusOf(const json& panel, std::int64_t id) {
    const std::string target = "status:" + std::to_string(id);
    return panel["targets"].contains(target) ? panel["targets"][target].value("text", "") : std::string();
  }

  static int place(const json& panel, const std::string& target, const char* axis) {
    return panel["targets"][target][axis].get<int>();
  }

  std::string createAccount(const std::string& name) const {
    return service.controlPost("/_test/accounts", {{"username", name}, {"password", password}, {"emailVerified", true}})
        .at("id");
  }

  json actAs(const std::string& name, json action) const {
    action["as"] = name;
    return service.controlPost("/_test/social/act", action);
  }

  // Bob's view of the chat with alice: waits until `done` holds for it.
  json bobSees(const std::string& what, const std::function<bool(const json&)>& done) const {
    json seen;
    const auto deadline = Clock::now() + stepLimit;
    while (Clock::now() < deadline) {
      seen = actAs("bob", {{"action", "conversation"}, {"username", "alice"}});
      if (done(seen)) return seen;
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    ADD_FAILURE() << "bob never saw " << what << "; last: " << seen.dump() << "; alice's panel: " << lastPanel().dump();
    return seen;
  }

  static bool holdsText(const json& conversation, const std::string& text) {
    for (const json& message : conversation["messages"])
      if (message.value("text", "") == text) return true;
    return false;
  }

  void signInAs(const std::string& name) {
    click("login", [](const json& p) { return !p["signInCode"].get<std::string>().empty(); });
    const json panel = waitFor("a sign-in code", [](const json& p) { return !p["signInCode"].get<std::string>().empty(); });
    service.controlPost("/_test/device/approve",
                        {{"userCode", panel["signInCode"]}, {"username", name}, {"password", password}});
    waitFor("the signed-in panel", [](const json& p) { return p["connected"] == true && p["targets"].contains("presence"); });
  }

  static std::string readFile(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), {});
  }

  VirtualDisplay display{2600, 1600};  // room for the window at the top of its scale
  TempFolder folder{"social-chat-window"};
  TestService service{TestService::Transport::plainHttp};
  SessionBus bus;
  XdgOpenStandIn opener{folder / "opener"};
  std::filesystem::path report = folder / "out" / "report.json";
  platform::Process launcher;
  std::string windowId;
  std::filesystem::path searchPathFirst;  // a folder of stand-ins searched before the others
};

TEST_F(SocialChatWindow, MessagesBothWaysHistoryRetryReadAndTyping) {
  createAccount("alice");
  const std::string bobId = createAccount("bob");
  actAs("bob", {{"action", "befriend"}, {"username", "alice"}});
  // More than one page of history: the chat opens on the newest 50.
  std::vector<std::int64_t> ids;
  for (int index = 1; index <= 60; ++index)
    ids.push_back(actAs("bob", {{"action", "message"}, {"username", "alice"}, {"text", "Message " + std::to_string(index)}})
                      .at("message")
                      .at("id")
                      .get<std::int64_t>());
  start();
  signInAs("alice");
  click("friend:" + bobId, [&](const json& p) { return p["selected"] == bobId; });
  ASSERT_TRUE(focusWindow(display, windowId, stepLimit));
  json panel = waitFor("the newest page", [](const json& p) { return chat(p).value("messages", 0) == 50; });

  // Read: the open chat at its end reports the newest message as read.
  json bob = bobSees("alice's read cursor", [&](const json& c) { return c.value("readCursor", 0) == ids.back(); });

  // Older page: scrolled up to the button, the message on screen stays where it was. The live
  // report lags on a loaded machine: first the view at its end, then browsing, before the top counts.
  waitFor("the newest page at its end", [](const json& p) {
    const json c = chat(p);
    return c.value("following", false) && c.value("scrollMax", 0.0) > 0 && c.value("scrollY", 0.0) == c.value("scrollMax", 0.0);
  });
  const auto browsingAtTop = [](const json& p) {
    return enabled(p, "chat-history") && !chat(p).value("following", true) && chat(p).value("scrollY", 1.0) == 0;
  };
  const std::string area = "messages";
  for (int attempt = 0; attempt < 10 && !browsingAtTop(lastPanel()); ++attempt) {
    xdotool({"mousemove", "--window", windowId, std::to_string(place(lastPanel(), area, "x")),
             std::to_string(place(lastPanel(), area, "y")), "click", "--repeat", "40", "--delay", "20", "4"});
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  const std::string anchor = "message:" + std::to_string(ids[10]);  // the first of the newest page
  panel = waitFor("the top of the page", [&](const json& p) {
    return browsingAtTop(p) && has(p, anchor);
  });
  const double before = panel["targets"][anchor]["y"].get<double>();
  click("chat-history", [](const json& p) { return chat(p).value("messages", 0) == 60; });
  panel = waitFor("the older page laid out", [&](const json& p) {
    return chat(p).value("messages", 0) == 60 && has(p, anchor) && chat(p)["scrollY"].get<double>() > 0;
  });
  EXPECT_NEAR(panel["targets"][anchor]["y"].get<double>(), before, 2.0) << "the visible message moved";

  // Both ways.
  sendAsAlice("Bonjour Bob");
  bob = bobSees("alice's message", [](const json& c) { return holdsText(c, "Bonjour Bob"); });
  const std::int64_t aliceMessage = bob["messages"].back()["id"];
  panel = waitFor("the sent mark", [&](const json& p) {
    return chat(p).value("pending", 1) == 0 && statusOf(p, aliceMessage) == "Envoyé";
  });
  EXPECT_TRUE(chat(panel)["following"]);
  actAs("bob", {{"action", "message"}, {"username", "alice"}, {"text", "Salut Alice"}});
  waitFor("bob's answer", [](const json& p) { return chat(p).value("messages", 0) == 62; });

  // Bob reads alice's message; then he types.
  actAs("bob", {{"action", "read"}, {"username", "alice"}, {"cursor", aliceMessage}});
  actAs("bob", {{"action", "typing"}, {"username", "alice"}, {"typing", true}});
  waitFor("bob typing", [](const json& p) { return has(p, "typing-notice"); });
  // "Lu" belongs to the last message only when it is alice's: bob's answer came after it.
  EXPECT_FALSE(has(lastPanel(), "status:" + std::to_string(aliceMessage)));

  // A send the service refuses stays with its retry, and goes once the service takes it. (A
  // refusal rather than an outage: the client would keep retrying the chat poll on that path.)
  service.setFault({{"path", "/quarrion-api/v1/social/conversations/" + bobId}, {"kind", "status"}, {"status", 400}});
  sendAsAlice("Encore une fois");
  std::string retry;
  panel = waitFor("the failed send", [&](const json& p) {
    for (const auto& [target, entry] : p["targets"].items())
      if (target.rfind("retry:", 0) == 0) retry = target;
    return !retry.empty();
  });
  EXPECT_EQ(chat(panel)["pending"], 1);
  service.clearFaults();
  click(retry, [](const json& p) { return chat(p).value("pending", 1) == 0; });
  bob = bobSees("the retried message once", [](const json& c) { return holdsText(c, "Encore une fois"); });
  int copies = 0;
  for (const json& message : bob["messages"]) copies += message.value("text", "") == "Encore une fois";
  EXPECT_EQ(copies, 1);
  const std::int64_t last = bob["messages"].back()["id"];
  actAs("bob", {{"action", "read"}, {"username", "alice"}, {"cursor", last}});
  waitFor("the read mark", [&](const json& p) {
    return statusOf(p, last) == "Lu";
  });
  EXPECT_EQ(stop(), 0);
}

// A picture file of width × height noisy pixels, as PNG or JPEG.
void writePicture(const std::filesystem::path& file, int width, int height) {
  std::vector<unsigned char> pixels(static_cast<std::size_t>(width) * height * 3);
  for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<unsigned char>(i * 2654435761u >> 13);
  if (file.extension() == ".png")
    ASSERT_TRUE(stbi_write_png(file.c_str(), width, height, 3, pixels.data(), width * 3));
  else
    ASSERT_TRUE(stbi_write_jpg(file.c_str(), width, height, 3, pixels.data(), 85));
}

std::vector<std::string> imagesOf(const json& conversation) {
  std::vector<std::string> images;
  for (const json& message : conversation["messages"])
    if (!message.value("image_id", "").empty()) images.push_back(message["image_id"]);
  return images;
}

bool drawn(const json& panel, const std::string& id) {
  for (const json& texture : panel["images"]["textures"])
    if (texture == id) return true;
  return false;
}

// Input that comes faster than frames: the launcher is stopped while the X server queues clicks
// and keys for it, so that each burst reaches it at once when it goes on. Every click lands where
// it was made and every press of Enter sends its line.
TEST_F(SocialChatWindow, EveryClickAndKeyPressIsSeenWhenInputComesFasterThanFrames) {
  createAccount("alice");
  const std::string bobId = createAccount("bob");
  actAs("bob", {{"action", "befriend"}, {"username", "alice"}});
  start();
  signInAs("alice");
  ASSERT_TRUE(focusWindow(display, windowId, stepLimit));
  const json tabs = waitFor("both tabs", [&](const json& p) {
    return enabled(p, "friends-tab") && enabled(p, "invitations-tab") && has(p, "friend:" + bobId);
  });
  const auto at = [&](const std::string& target) {
    return std::vector<std::string>{"mousemove", "--window", windowId, std::to_string(place(tabs, target, "x")),
                                    std::to_string(place(tabs, target, "y"))};
  };
  // While stopped, the launcher reads nothing: the whole burst waits in its connection.
  const auto burst = [&](const std::vector<std::vector<std::string>>& steps) {
    ASSERT_EQ(::kill(launcher.id(), SIGSTOP), 0);
    for (const auto& step : steps) xdotool(step);
    ASSERT_EQ(::kill(launcher.id(), SIGCONT), 0);
  };
  const std::vector<std::string> clickOnce{"click", "1"};
  const std::vector<std::string> away = at("friend:" + bobId);
  for (int round = 0; round < 3; ++round) {
    // Three clicks, the last on the invitations, then the pointer moves on before a frame is drawn.
    burst({at("invitations-tab"), clickOnce, at("friends-tab"), clickOnce, at("invitations-tab"), clickOnce, away});
    // The friend search belongs to the friends tab alone.
    waitFor("the invitations tab", [](const json& p) { return has(p, "invitations-tab") && !has(p, "friend-search"); });
    burst({at("friends-tab"), clickOnce, away});
    waitFor("the friends tab", [](const json& p) { return has(p, "friend-search"); });
  }

  click("friend:" + bobId, [&](const json& p) { return p["selected"] == bobId; });
  const json panel = waitFor("the input", [](const json& p) { return enabled(p, "message-input"); });
  xdotool({"mousemove", "--window", windowId, std::to_string(place(panel, "message-input", "x")),
           std::to_string(place(panel, "message-input", "y")), "click", "1", "sleep", "0.3", "type", "x"});
  waitFor("the focused input", [](const json& p) { return chat(p).value("draftCharacters", 0u) == 1; });
  xdotool({"key", "BackSpace"});
  waitFor("the empty draft", [](const json& p) { return chat(p).value("draftCharacters", 1u) == 0; });
  burst({{"type", "--delay", "0", "un"}, {"key", "Return"}, {"type", "--delay", "0", "deux"}, {"key", "Return"},
         {"type", "--delay", "0", "trois"}, {"key", "Return"}});
  const json seen = bobSees("the three lines", [](const json& c) {
    return holdsText(c, "un") && holdsText(c, "deux") && holdsText(c, "trois");
  });
  EXPECT_EQ(seen["messages"].size(), 3u) << seen.dump();
  EXPECT_EQ(stop(), 0);
}

TEST_F(SocialChatWindow, ImagesChosenOrDroppedReachBobAsTexturesAndANewAvatarIsSet) {
  createAccount("alice");
  const std::string bobId = createAccount("bob");
  actAs("bob", {{"action", "befriend"}, {"username", "alice"}});
  // The desktop's chooser is a zenity stand-in that answers the path in its answer file (the
  // private bus has no portal).
  const std::filesystem::path bin = folder / "bin";
  std::filesystem::create_directories(bin);
  std::ofstream(bin / "zenity") << "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" << (folder / "zenity-arguments").string()
                                << "'\ncat '" << (folder / "answer").string() << "'\n";
  std::filesystem::permissions(bin / "zenity", std::filesystem::perms::owner_all);
  searchPathFirst = bin;
  writePicture(folder / "chosen.png", 320, 200);
  writePicture(folder / "dropped.jpg", 1600, 900);
  writePicture(folder / "face.png", 96, 96);

  start();
  signInAs("alice");
  click("friend:" + bobId, [&](const json& p) { return p["selected"] == bobId; });

  // Chosen in the file chooser: attached, previewed, sent, seen by bob, drawn from its texture.
  std::ofstream(folder / "answer") << (folder / "chosen.png").string() << "\n";
  click("attach-image", [](const json& p) { return chat(p).value("attachment", false); });
  waitFor("the attachment's preview", [](const json& p) { return chat(p).value("attachmentReady", false); });
  // The dialog belongs to the launcher's window, named by its X id.
  {
    std::ifstream arguments(folder / "zenity-arguments");
    std::vector<std::string> lines;
    for (std::string line; std::getline(arguments, line);) lines.push_back(line);
    EXPECT_NE(std::find(lines.begin(), lines.end(), "--attach=" + windowId), lines.end()) << windowId;
    EXPECT_NE(std::find(lines.begin(), lines.end(), "--modal"), lines.end());
  }
  sendAsAlice("Une image choisie");
  json bob = bobSees("the chosen image", [](const json& c) { return imagesOf(c).size() == 1; });
  const std::string chosen = imagesOf(bob)[0];
  waitFor("the chosen image drawn", [&](const json& p) { return drawn(p, chosen); });

  // Dropped on the window, as a file manager does it.
  const json panel = waitFor("the message area", [](const json& p) { return has(p, "messages"); });
  ASSERT_TRUE(dropFile(display.name(), windowId, place(panel, "messages", "x"), place(panel, "messages", "y"),
                       folder / "dropped.jpg"));
  waitFor("the dropped attachment", [](const json& p) { return chat(p).value("attachmentReady", false); });
  sendAsAlice("Une image lachee sur la fenetre");
  bob = bobSees("the dropped image", [](const json& c) { return imagesOf(c).size() == 2; });
  const std::string dropped = imagesOf(bob)[1];
  waitFor("both images drawn", [&](const json& p) { return drawn(p, chosen) && drawn(p, dropped); });

  // A new avatar through the account menu; bob's friend list shows it.
  std::ofstream(folder / "answer", std::ios::trunc) << (folder / "face.png").string() << "\n";
  click("account-menu", [](const json& p) { return enabled(p, "change-avatar"); });
  click("change-avatar", [](const json& p) { return p["toast"] == "Avatar mis à jour."; });
  const std::string avatar = waitFor("the avatar drawn", [](const json& p) {
    const json id = p["images"]["avatar"];
    return id.is_string() && !id.get<std::string>().empty() && drawn(p, id);
  })["images"]["avatar"];
  const json overview = actAs("bob", {{"action", "overview"}});
  ASSERT_EQ(overview["friends"].size(), 1u);
  EXPECT_EQ(overview["friends"][0]["avatar"], avatar);
  EXPECT_EQ(stop(), 0);
}

// A friend's picture whose data never stops inflating: the chat shows "Image indisponible" with no
// way to fetch it again, at every size of the window, and the window keeps drawing.
TEST_F(SocialChatWindow, APictureBombFromAFriendShowsAsUnavailableWithoutRetry) {
  createAccount("alice");
  const std::string bobId = createAccount("bob");
  actAs("bob", {{"action", "befriend"}, {"username", "alice"}});
  const PngBytes bomb = rgbaPng(64, 64, zeroStream(std::uint64_t{1} << 26, false));
  const std::string image = actAs("bob", {{"action", "upload"},
                                          {"username", "alice"},
                                          {"image", qrn::online::encode64({bomb.begin(), bomb.end()}, false)}})
                                .at("id");
  actAs("bob", {{"action", "message"}, {"username", "alice"}, {"clientId", "c-bomb-1"}, {"text", "Regarde"},
                {"imageId", image}});

  bool signedIn = false;
  for (const auto& [width, height] : {std::pair{920, 620}, {1280, 760}, {2560, 1520}}) {
    SCOPED_TRACE(width);
    start({"--width", std::to_string(width), "--height", std::to_string(height)});
    if (!signedIn) signInAs("alice");
    signedIn = true;
    waitFor("the signed-in panel", [](const json& p) { return p["connected"] == true; });
    click("friend:" + bobId, [&](const json& p) { return p["selected"] == bobId; });
    const json panel = waitFor("the picture refused", [&](const json& p) {
      return p["images"]["refused"] == json::array({image}) && has(p, "messages");
    });
    EXPECT_FALSE(has(panel, "retry-image:" + image));
    EXPECT_FALSE(drawn(panel, image));
    // The window still answers and draws: a screenshot of what it shows, kept for review.
    const WindowPixels pixels = readWindowPixels(display, windowId);
    EXPECT_EQ(pixels.width, width);
    if (const char* keep = std::getenv("ORAVEL_WINDOW_CAPTURES"); keep && *keep) {
      std::filesystem::create_directories(keep);
      const std::filesystem::path png = std::filesystem::path(keep) / ("picture-bomb-" + std::to_string(width) + ".png");
      stbi_write_png(png.c_str(), pixels.width, pixels.height, 4, pixels.rgba.data(), pixels.width * 4);
    }
    EXPECT_EQ(stop(), 0);
  }
}

// A chat of several messages and a picture at each size of the window: the panel is opaque and
// its message text has the scale of the rest of the window. ORAVEL_WINDOW_CAPTURES keeps a
// screenshot of each size for review.
TEST_F(SocialChatWindow, AChatWithAPictureAtEverySize) {
  createAccount("alice");
  const std::string bobId = createAccount("bob");
  actAs("bob", {{"action", "befriend"}, {"username", "alice"}});
  writePicture(folder / "map.png", 160, 120);
  const std::string bytes = readFile(folder / "map.png");
  const std::string image = actAs("bob", {{"action", "upload"},
                                          {"username", "alice"},
                                          {"image", qrn::online::encode64({bytes.begin(), bytes.end()}, false)}})
                                .at("id");
  const char* lines[] = {"Salut ! Tu as vu la nouvelle carte ?",
                         "Elle est immense, on pourrait l’explorer ce soir avec les autres si tu es libre.",
                         "Regarde ce passage au nord :"};
  int sent = 0;
  for (const char* line : lines)
    actAs("bob", {{"action", "message"}, {"username", "alice"}, {"clientId", "c-look-" + std::to_string(++sent)},
                  {"text", line}});
  actAs("bob", {{"action", "message"}, {"username", "alice"}, {"clientId", "c-look-image"}, {"text", "Ici."},
                {"imageId", image}});

  bool signedIn = false;
  double normalFont = 0;
  for (const auto& [width, height] : {std::pair{1280, 760}, {920, 620}, {2560, 1520}}) {
    SCOPED_TRACE(width);
    start({"--width", std::to_string(width), "--height", std::to_string(height)});
    if (!signedIn) signInAs("alice");
    signedIn = true;
    waitFor("the signed-in panel", [](const json& p) { return p["connected"] == true; });
    click("friend:" + bobId, [&](const json& p) { return p["selected"] == bobId; });
    const json panel = waitFor("the picture drawn", [&](const json& p) { return drawn(p, image); });
    EXPECT_EQ(panel["backgroundAlpha"], 1.0);
    double messageFont = 0;
    for (const auto& [name, target] : panel["targets"].items()) {
      if (name.rfind("message:", 0) == 0) messageFont = target["fontSize"].get<double>();
    }
    ASSERT_GT(messageFont, 0);
    if (width == 1280) normalFont = messageFont;
    if (width == 2560) {
      EXPECT_NEAR(messageFont, 1.6 * normalFont, 0.01);
    }
    EXPECT_EQ(messageFont, panel["targets"]["account-menu"]["fontSize"].get<double>());
    const WindowPixels pixels = readWindowPixels(display, windowId);
    EXPECT_EQ(pixels.width, width);
    if (const char* keep = std::getenv("ORAVEL_WINDOW_CAPTURES"); keep && *keep) {
      std::filesystem::create_directories(keep);
      const std::filesystem::path png = std::filesystem::path(keep) / ("chat-" + std::to_string(width) + ".png");
      stbi_write_png(png.c_str(), pixels.width, pixels.height, 4, pixels.rgba.data(), pixels.width * 4);
    }
    // The emoji menu over the chat: every character offered is shown whole on its button, inside the window.
    const auto emojiShown = [](const json& p) {
      for (const auto& [name, target] : p["targets"].items())
        if (name.rfind("emoji:", 0) == 0 && target["visible"] == true) return true;
      return false;
    };
    click("emoji-menu", emojiShown);
    // Once placed (a menu's first frame only measures it), the menu sits above its button, inside
    // the panel's window.
    waitFor("the emoji menu above its button", [](const json& p) {
      if (!has(p, "emoji-menu")) return false;
      const json& opener = p["targets"]["emoji-menu"];
      const json& area = p["window"];
      bool any = false;
      for (const auto& [name, target] : p["targets"].items()) {
        if (name.rfind("emoji:", 0) != 0) continue;
        const double top = target["y"].get<double>() - target["height"].get<double>() / 2;
        const double bottom = target["y"].get<double>() + target["height"].get<double>() / 2;
        const double right = target["x"].get<double>() + target["width"].get<double>() / 2;
        if (bottom >= opener["y"].get<double>() - opener["height"].get<double>() / 2 || top < area["y"].get<double>() ||
            right > area["x"].get<double>() + area["width"].get<double>())
          return false;
        any = true;
      }
      return any;
    });
    if (const char* keep = std::getenv("ORAVEL_WINDOW_CAPTURES"); keep && *keep) {
      std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the frame that shows the menu reaches the screen
      const WindowPixels withMenu = readWindowPixels(display, windowId);
      const std::filesystem::path png = std::filesystem::path(keep) / ("chat-emoji-" + std::to_string(width) + ".png");
      stbi_write_png(png.c_str(), withMenu.width, withMenu.height, 4, withMenu.rgba.data(), withMenu.width * 4);
    }
    EXPECT_EQ(stop(), 0);
  }
}

}  // namespace
}  // namespace oravel::testing
