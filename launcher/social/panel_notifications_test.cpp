// The panel's desktop notifications against a scripted service and a recording notification
// service: a friend request notifies unless the player is not to be disturbed, choosing a
// notification opens the panel on its chat or on the invitations, and the last one is withdrawn
// when the panel ends.
#include <gtest/gtest.h>

#include <cstdlib>

#include "engine/updates/client.h"
#include "launcher/online/test_user_config.h"
#include "launcher/social/panel_test_service.h"
#include "launcher/social/social_panel.h"
#include "tests/support/session_bus.h"
#include "tests/support/temp_folder.h"

namespace qrn::social {
namespace {

using nlohmann::json;
using testing::HeadlessFrames;
using testing::PanelTestService;
using testing::tickUntil;

// The constructor points DBUS_SESSION_BUS_ADDRESS at the test session bus, so the panel's notifier
// talks to the recorder; the destructor removes the variable again.
class PanelNotifications : public ::testing::Test {
 protected:
  PanelNotifications() { ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1); }
  ~PanelNotifications() override { ::unsetenv("DBUS_SESSION_BUS_ADDRESS"); }

  // Stores a session, then ticks until the panel connects; inGame is handed to every tick as the
  // game state.
  std::unique_ptr<SocialPanel> signedInPanel(bool inGame = false) {
    PanelTestService::storeSession(state.path());
    auto panel = std::make_unique<SocialPanel>(state.path(), nullptr, nullptr, true, service.baseUrl(), true,
                                               SocialTextures{}, false);
    EXPECT_TRUE(tickUntil(*panel, [&] { return panel->connected(); }, std::chrono::seconds(20), inGame));
    return panel;
  }

  // Ticks until the recorder holds `count` notifications, or a second when none is expected.
  std::vector<json> notifications(SocialPanel& panel, std::size_t count, bool inGame = false) {
    // With count 0 the predicate is never true, so it always waits the full second and gives any
    // unwanted notification time to arrive.
    tickUntil(panel, [&] { return count > 0 && recorder.calls().size() >= count; },
              std::chrono::seconds(count > 0 ? 20 : 1), inGame);
    return recorder.calls();
  }

  static json incoming(const std::string& id, const std::string& name) { return {{"id", id}, {"username", name}}; }

  online::testing::TestUserConfig config;
  oravel::testing::TempFolder state{"panel-notifications"};
  PanelTestService service;
  oravel::testing::SessionBus bus;
  oravel::testing::NotificationRecorder recorder{bus};
};

// Only "available" is notified; the other three cases must leave the count unchanged. expected
// accumulates because the recorder is shared by all cases.
TEST_F(PanelNotifications, ANewFriendRequestNotifiesUnlessThePlayerIsNotToBeDisturbed) {
  const struct {
    const char* what;
    bool notificationsOn;
    const char* status;
    bool inGame;
    bool notified;
  } cases[] = {
      {"available", true, "online", false, true},
      {"notifications off", false, "online", false, false},
      {"busy", true, "busy", false, false},
      {"in game", true, "online", true, false},
  };
  std::size_t expected = 0;
  for (const auto& c : cases) {
    // Removing the launcher folder resets the preferences between cases; the "notifications off"
    // case writes them back with notifications false.
    std::filesystem::remove_all(state.path() / "launcher");
    if (!c.notificationsOn) {
      std::filesystem::create_directories(state.path() / "launcher");
      updates::atomicJson(state.path() / "launcher" / "social-preferences.json", {{"notifications", false}});
    }
    service.answer("GET /quarrion-api/v1/social",
                   {200, PanelTestService::social({}, {incoming("u1", "Chloé")}, c.status).dump()});
    auto panel = signedInPanel(c.inGame);
    // Waiting until the request is seen first means a missing notification cannot just mean no
    // poll has happened yet.
    ASSERT_TRUE(tickUntil(*panel, [&] { return panel->report()["requests"]["incoming"] == 1; },
                          std::chrono::seconds(20), c.inGame));
    if (!c.notified) {
      EXPECT_EQ(notifications(*panel, 0, c.inGame).size(), expected) << c.what;
      continue;
    }
    std::vector<json> calls = notifications(*panel, ++expected);
    ASSERT_EQ(calls.size(), expected) << c.what;
    EXPECT_EQ(calls.back()["summary"], "Quarrion");
    EXPECT_EQ(calls.back()["body"], "Chloé vous demande en ami.");
    EXPECT_EQ(calls.back()["actions"], json({"default", "Voir", "open", "Voir"}));

    // The same request again is not news; a second one is, and only it is named.
    const std::size_t polls = service.seen("GET", "/social").size();
    // Waits for two more polls of /social, so at least one whole poll sees the same request again.
    ASSERT_TRUE(tickUntil(*panel, [&] { return service.seen("GET", "/social").size() > polls + 1; }));
    EXPECT_EQ(notifications(*panel, 0).size(), expected) << c.what;
    // Dan is added beside Chloé: the next notification must name Dan alone.
    service.answer("GET /quarrion-api/v1/social",
                   {200, PanelTestService::social({}, {incoming("u1", "Chloé"), incoming("u2", "Dan")}).dump()});
    calls = notifications(*panel, ++expected);
    ASSERT_EQ(calls.size(), expected) << c.what;
    EXPECT_EQ(calls.back()["body"], "Dan vous demande en ami.");
  }
}

// élodie has one unread message, so the panel fetches her chat for the preview; Bob has none and
// stays silent.
TEST_F(PanelNotifications, ChoosingANotificationOpensThePanelOnItsChatOrOnTheInvitations) {
  service.answer("GET /quarrion-api/v1/social",
                 {200, PanelTestService::social({PanelTestService::friendEntry("f1", "élodie", 1),
                                                 PanelTestService::friendEntry("f2", "Bob")})
                           .dump()});
  service.answer("GET /quarrion-api/v1/social/conversations/f1",
                 {200, json{{"messages", {{{"id", 7}, {"sender", "f1"}, {"text", "Tu as vu ma carte ?"}, {"created", 1.0}}}}}
                           .dump()});
  auto panel = signedInPanel();
  HeadlessFrames frames;
  bool open = false;
  // One frame with the panel closed, so the notification arrives while the panel is hidden.
  frames.frame(*panel, open);
  std::vector<json> calls = notifications(*panel, 1);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0]["body"], "élodie : Tu as vu ma carte ?");
  EXPECT_EQ(calls[0]["actions"], json({"default", "Lire", "read", "Lire"}));
  EXPECT_FALSE(open);

  // Choosing "default" must open the panel on f1's chat, not on the invitations.
  recorder.invoke(calls[0]["id"], "default");
  ASSERT_TRUE(frames.settle(*panel, open, [](const json& r) { return r["open"] == true && r["selected"] == "f1"; }));
  EXPECT_TRUE(open) << "the window's panel flag follows";
  EXPECT_FALSE(panel->report()["invitationsTab"].get<bool>());

  // A friend request, chosen with its button while the panel shows the chat.
  service.answer("GET /quarrion-api/v1/social",
                 {200, PanelTestService::social({PanelTestService::friendEntry("f1", "élodie"),
                                                 PanelTestService::friendEntry("f2", "Bob")},
                                                {incoming("u3", "Dan")})
                           .dump()});
  calls = notifications(*panel, 2);
  ASSERT_EQ(calls.size(), 2u);
  // The friend-request notification replaces the message one instead of adding a second.
  EXPECT_EQ(calls[1]["replaces"], calls[0]["id"]);
  recorder.invoke(calls[1]["id"], "open");
  ASSERT_TRUE(frames.settle(*panel, open, [](const json& r) { return r["invitationsTab"] == true; }));
  EXPECT_TRUE(panel->report()["targets"].contains("accept:u3"));

  // Once the panel is gone, nothing of it stays on the desktop.
  panel.reset();
  // Destroying the panel withdraws exactly one notification, the last one shown.
  const std::vector<json> closed = recorder.waitForClosed(1);
  ASSERT_EQ(closed.size(), 1u);
  EXPECT_EQ(closed[0]["id"], calls[1]["id"]);
}

// The chat answer is not an object, so no message can be quoted. Then /me and the refresh both
// answer 401, so the panel signs out before the notification is chosen.
TEST_F(PanelNotifications, AChoiceLeftAfterASignOutOpensNothing) {
  service.answer("GET /quarrion-api/v1/social",
                 {200, PanelTestService::social({PanelTestService::friendEntry("f1", "élodie", 1)}).dump()});
  // A chat answer of the wrong shape: the notification still leaves, with the count.
  service.answer("GET /quarrion-api/v1/social/conversations/f1", {200, "[1, 2]"});
  auto panel = signedInPanel();
  HeadlessFrames frames;
  bool open = false;
  const std::vector<json> calls = notifications(*panel, 1);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0]["body"], "élodie : 1 nouveau message") << "no chat to quote from: the count";
  service.answer("GET /quarrion-api/v1/me", {401, json{{"error", "unauthorized"}, {"message", "Session expirée."}}.dump()});
  service.answer("POST /quarrion-api/v1/auth/refresh", {401, json{{"error", "session_expired"}}.dump()});
  ASSERT_TRUE(tickUntil(*panel, [&] { return !panel->connected(); }));
  recorder.invoke(calls[0]["id"], "default");
  // A full second of ticks gives the choice time to reach the interface thread, which must open
  // nothing and select nobody.
  tickUntil(*panel, [] { return false; }, std::chrono::seconds(1));
  frames.frame(*panel, open);
  EXPECT_FALSE(open);
  EXPECT_EQ(panel->report()["selected"], "");
}

}  // namespace
}  // namespace qrn::social
