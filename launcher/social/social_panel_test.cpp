// The panel's account connection against a small scripted service: sign-in from a stored session,
// the account button's label, answers refused for their shape, sign-out, answers that arrive after
// a sign-out, message notifications and the offline presence at exit.
#include "launcher/social/social_panel.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "engine/updates/client.h"
#include "launcher/online/test_user_config.h"
#include "launcher/social/panel_test_service.h"
#include "tests/support/session_bus.h"
#include "tests/support/temp_folder.h"

namespace qrn::social {
namespace {

using nlohmann::json;
using testing::PanelTestService;
using testing::tickUntil;

constexpr const char* aliceId = "a1a1a1a1a1a1a1a1a1a1a1a1";

// Each test gets its own user configuration, its own temporary state folder, and a scripted
// service whose answers it sets per route.
class Panel : public ::testing::Test {
 protected:
  online::testing::TestUserConfig config;
  oravel::testing::TempFolder state{"social-panel"};
  PanelTestService service;

  // Writes a session into the state folder so that the panel signs in from it. If connected()
  // never turns true, the check fails without stopping the test, and the panel is still returned.
  std::unique_ptr<SocialPanel> signedInPanel() {
    PanelTestService::storeSession(state.path());
    auto panel = std::make_unique<SocialPanel>(state.path(), nullptr, nullptr, true, service.baseUrl(), true,
                                               SocialTextures{}, false);
    EXPECT_TRUE(tickUntil(*panel, [&] { return panel->connected(); })) << "never signed in";
    return panel;
  }

  // Ticks until the service has answered `count` "/social" requests and the panel took the last.
  void socialAnswers(SocialPanel& panel, std::size_t count) {
    // Seeing the request at the service does not mean the panel has taken the reply. So it ticks
    // once, waits 100 ms for the reply to arrive, then ticks again. A failed ASSERT returns from
    // this helper only, not from the test.
    ASSERT_TRUE(tickUntil(panel, [&] { return service.seen("GET", "/social").size() >= count; }));
    panel.tick(false);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    panel.tick(false);
  }
};

// A panel with no stored session shows the sign-in label. Once signed in, the label is the account
// name while nothing waits, and otherwise counts unread messages and invitations, singular or
// plural.
TEST_F(Panel, LabelFollowsTheAccountItsMessagesAndInvitations) {
  SocialPanel offline(state.path(), nullptr, nullptr, false, service.baseUrl(), true, SocialTextures{}, false);
  EXPECT_EQ(offline.label(), "SE CONNECTER · CRÉER UN COMPTE");
  EXPECT_FALSE(offline.connected());

  const struct {
    std::vector<json> friends;
    std::vector<json> incoming;
    std::string label;
  } cases[] = {
      {{}, {}, "AMIS · alice"},
      {{PanelTestService::friendEntry("f1", "Bob", 1)},
       {{{"id", "u1"}, {"username", "Chloé"}}, {{"id", "u2"}, {"username", "Dan"}}},
       "AMIS · 1 message · 2 invitations"},
      {{PanelTestService::friendEntry("f1", "Bob", 3)}, {}, "AMIS · 3 messages"},
      {{}, {{{"id", "u1"}, {"username", "Chloé"}}}, "AMIS · 1 invitation"},
  };
  auto panel = signedInPanel();
  EXPECT_EQ(panel->playtestStatus(), online::PlaytestStatus::allowed);
  std::size_t answered = service.seen("GET", "/social").size();
  for (const auto& c : cases) {
    // Replaces the standing answer for the route. Each case then waits up to 15 s for a poll to
    // bring the matching label.
    service.answer("GET /quarrion-api/v1/social", {200, PanelTestService::social(c.friends, c.incoming).dump()});
    EXPECT_TRUE(tickUntil(*panel, [&] { return panel->label() == c.label; }, std::chrono::seconds(15)))
        << "expected " << c.label << ", shown " << panel->label();
    answered = service.seen("GET", "/social").size();
  }
  EXPECT_GT(answered, 0u);
}

// A negative unread count makes the whole /social answer invalid. The error is shown, while the
// label and friend list keep the last good answer.
TEST_F(Panel, AMalformedSocialAnswerIsRefusedWholeAndTheLastGoodOneStays) {
  service.answer("GET /quarrion-api/v1/social",
                 {200, PanelTestService::social({PanelTestService::friendEntry("f1", "Bob", 1)}).dump()});
  auto panel = signedInPanel();
  ASSERT_TRUE(tickUntil(*panel, [&] { return panel->label() == "AMIS · 1 message"; }));

  json bad = PanelTestService::social({PanelTestService::friendEntry("f1", "Bob", 1),
                                       PanelTestService::friendEntry("f2", "Chloé", 4)});
  bad["friends"][1]["unread"] = -4;
  const std::size_t before = service.seen("GET", "/social").size();
  service.answer("GET /quarrion-api/v1/social", {200, bad.dump()});
  // Waits until the bad answer has been served and taken. Without this, the old label could pass
  // the check only because the new answer had not arrived yet.
  socialAnswers(*panel, before + 1);
  const json report = panel->report();
  EXPECT_EQ(report["error"], "Réponse serveur invalide");
  EXPECT_EQ(panel->label(), "AMIS · 1 message");
  ASSERT_EQ(report["friends"].size(), 1u);
  EXPECT_EQ(report["friends"][0]["username"], "Bob");
}

TEST_F(Panel, AnAccountAnswerOfTheWrongShapeSignsNobodyIn) {
  // The user id is a number instead of text, which is enough for the account answer to be refused.
  service.answer("GET /quarrion-api/v1/me", {200, json{{"user", {{"id", 42}, {"username", "alice"}}}}.dump()});
  PanelTestService::storeSession(state.path());
  SocialPanel panel(state.path(), nullptr, nullptr, true, service.baseUrl(), true, SocialTextures{}, false);
  ASSERT_TRUE(tickUntil(panel, [&] { return panel.report()["error"] == "Réponse serveur invalide"; }));
  EXPECT_FALSE(panel.connected());
}

TEST_F(Panel, A401OnTheFriendListSignsOutAndClearsEverything) {
  service.answer("GET /quarrion-api/v1/social",
                 {200, PanelTestService::social({PanelTestService::friendEntry("f1", "Bob", 2)},
                                                {{{"id", "u1"}, {"username", "Chloé"}}})
                           .dump()});
  auto panel = signedInPanel();
  ASSERT_TRUE(tickUntil(*panel, [&] { return panel->report()["friends"].size() == 1; }));
  service.answer("GET /quarrion-api/v1/social",
                 {401, json{{"error", "unauthorized"}, {"message", "Session expirée. Reconnectez-vous."}}.dump()});
  // The refresh is refused too, so the 401 cannot be cured by renewing the session. The panel must
  // end up signed out, with its friends, invitations, unread count and playtest status all reset.
  service.answer("POST /quarrion-api/v1/auth/refresh", {401, json{{"error", "session_expired"}}.dump()});
  ASSERT_TRUE(tickUntil(*panel, [&] { return !panel->connected(); }));
  const json report = panel->report();
  EXPECT_EQ(panel->label(), "SE CONNECTER · CRÉER UN COMPTE");
  EXPECT_EQ(panel->playtestStatus(), online::PlaytestStatus::signInRequired);
  EXPECT_TRUE(report["friends"].empty());
  EXPECT_EQ(report["requests"]["incoming"], 0);
  EXPECT_EQ(report["unread"], 0);
}

TEST_F(Panel, AnswersToRequestsOfAnEndedSessionDoNotFillTheNextOne) {
  service.answer("GET /quarrion-api/v1/social",
                 {200, PanelTestService::social({PanelTestService::friendEntry("fa", "Ami d’Alice")}).dump()});
  auto panel = signedInPanel();
  ASSERT_TRUE(tickUntil(*panel, [&] { return panel->report()["friends"].size() == 1; }));

  // The service now knows this device as Bob. The next poll asks "/me" then "/social" together:
  // the account answer ends Alice's session, and the friend list asked for in it is Alice's.
  service.answer("GET /quarrion-api/v1/me", {200, PanelTestService::me("b2b2b2b2b2b2b2b2b2b2b2b2", "bob").dump()});
  // Only the first /social after the switch returns Alice's friends; later polls get Bob's.
  service.answerOnce("GET /quarrion-api/v1/social",
                     {200, PanelTestService::social({PanelTestService::friendEntry("fa", "Ami d’Alice")}).dump()});
  service.answer("GET /quarrion-api/v1/social",
                 {200, PanelTestService::social({PanelTestService::friendEntry("fb", "Ami de Bob")}).dump()});
  bool leaked = false;
  // The predicate runs on every tick. So a single tick that shows Bob's label together with
  // Alice's friend is enough to record the leak.
  const bool settled = tickUntil(*panel, [&] {
    const json report = panel->report();
    const bool bob = panel->label() == "AMIS · bob";
    if (bob && !report["friends"].empty() && report["friends"][0]["id"] == "fa") leaked = true;
    return bob && !report["friends"].empty() && report["friends"][0]["id"] == "fb";
  });
  EXPECT_TRUE(settled) << panel->label();
  EXPECT_FALSE(leaked) << "Alice's friend list was shown to Bob";
}

TEST_F(Panel, OneNotificationPerNewMessagesUnlessSilenced) {
  // A private session bus records notification calls. The environment variable points the panel's
  // notifier at that bus instead of the login's bus.
  oravel::testing::SessionBus bus;
  oravel::testing::NotificationRecorder recorder(bus);
  ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);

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
  // Bob's chat, which the notification quotes from.
  const json bobsChat = {{"messages",
                          {{{"id", 1}, {"sender", "f1"}, {"text", "Salut"}, {"created", 1.0}},
                           {{"id", 2}, {"sender", "f1"}, {"text", "Tu as vu ma carte ?"}, {"created", 2.0}}}}};
  std::size_t expected = 0;
  // The desktop notification leaves once the panel has Bob's newest message: ticks while waiting.
  const auto notified = [&](SocialPanel& panel, std::size_t count) {
    tickUntil(panel, [&] { return recorder.calls().size() >= count; });
    return recorder.calls();
  };
  for (const auto& c : cases) {
    service.answer("GET /quarrion-api/v1/social/conversations/f1", {200, bobsChat.dump()});
    // Clearing the launcher folder resets the preferences between cases. Only the silenced case
    // writes a file that turns notifications off.
    std::filesystem::remove_all(state.path() / "launcher");
    if (!c.notificationsOn) {
      std::filesystem::create_directories(state.path() / "launcher");
      updates::atomicJson(state.path() / "launcher" / "social-preferences.json", {{"notifications", false}});
    }
    service.answer("GET /quarrion-api/v1/social",
                   {200, PanelTestService::social({PanelTestService::friendEntry("f1", "Bob", 2)}, {}, c.status).dump()});
    const std::size_t before = service.seen("GET", "/social").size();
    auto panel = signedInPanel();
    ASSERT_TRUE(tickUntil(*panel, [&] { return service.seen("GET", "/social").size() > before; }, std::chrono::seconds(20),
                          c.inGame));
    ASSERT_TRUE(tickUntil(*panel, [&] { return panel->label() == "AMIS · 2 messages"; }, std::chrono::seconds(20),
                          c.inGame));
    if (c.notified) {
      ++expected;
      const std::vector<json> calls = notified(*panel, expected);
      ASSERT_EQ(calls.size(), expected) << c.what;
      // With two unread messages, the summary gives the count. The body quotes the newest message
      // (id 2), not the first one.
      EXPECT_EQ(calls.back()["summary"], "Quarrion · 2 nouveaux messages") << c.what;
      EXPECT_EQ(calls.back()["body"], "Bob : Tu as vu ma carte ?") << c.what;
      EXPECT_EQ(calls.back()["actions"], json({"default", "Lire", "read", "Lire"})) << c.what;
      // The same counts again are not news; one more message is.
      service.answer("GET /quarrion-api/v1/social/conversations/f1",
                     {200, json{{"messages", {{{"id", 3}, {"sender", "f1"}, {"text", "Elle est là : https://x.example"},
                                               {"created", 3.0}}}}}.dump()});
      // Going from 2 to 3 unread is one new message. The summary then has no count, and the body
      // quotes message 3.
      service.answer("GET /quarrion-api/v1/social",
                     {200, PanelTestService::social({PanelTestService::friendEntry("f1", "Bob", 3)}).dump()});
      ASSERT_TRUE(tickUntil(*panel, [&] { return panel->label() == "AMIS · 3 messages"; }));
      ++expected;
      const std::vector<json> later = notified(*panel, expected);
      ASSERT_EQ(later.size(), expected) << c.what;
      EXPECT_EQ(later.back()["summary"], "Quarrion") << c.what << ": one message";
      EXPECT_EQ(later.back()["body"], "Bob : Elle est là : https://x.example") << c.what;
    } else {
      // The predicate never holds, so this always waits the full second. It then checks that no
      // notification was added for a silenced case.
      tickUntil(*panel, [] { return false; }, std::chrono::seconds(1), c.inGame);
      EXPECT_EQ(recorder.calls().size(), expected) << c.what;
    }
  }
  ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
}

TEST_F(Panel, TheOfflinePresenceAtExitGoesOutEvenBehindOtherRequests) {
  auto panel = signedInPanel();
  // The account poll fails and waits to be tried again at the head of the queue, with the friend
  // list and a presence update behind it: the offline presence still leaves before the panel is gone.
  ASSERT_TRUE(tickUntil(*panel, [&] { return !service.seen("POST", "/social/presence").empty(); }));
  // From here on every account poll fails. Waiting for at least two more /me requests makes sure a
  // retry is queued ahead of the other requests when the panel is destroyed.
  service.answer("GET /quarrion-api/v1/me", {503, "{}"});
  const std::size_t before = service.seen("GET", "/me").size();
  ASSERT_TRUE(tickUntil(*panel, [&] { return service.seen("GET", "/me").size() >= before + 2; }));
  // Destroying the panel must still send the offline presence before it is gone.
  panel.reset();
  const std::vector<json> presence = service.seen("POST", "/social/presence");
  ASSERT_FALSE(presence.empty());
  EXPECT_EQ(presence.back()["body"]["status"], "offline");
  EXPECT_EQ(presence.back()["body"]["inGame"], false);
  // The offline update carries the same client id as the first presence the panel sent.
  EXPECT_EQ(presence.back()["body"]["clientId"], presence.front()["body"]["clientId"]);
}

// Only a boolean false turns notifications off. A missing file, a value that is not a boolean, or
// text that is not JSON all leave them on.
TEST_F(Panel, NotificationsChoiceIsReadFromItsPreferencesAndBadFilesAreIgnored) {
  const struct {
    const char* content;
    bool expected;
  } cases[] = {
      {nullptr, true},
      {"{\"notifications\": false}", false},
      {"{\"notifications\": true}", true},
      {"{\"notifications\": \"no\"}", true},
      {"not json", true},
  };
  for (const auto& c : cases) {
    std::filesystem::remove_all(state.path() / "launcher");
    if (c.content) {
      std::filesystem::create_directories(state.path() / "launcher");
      std::ofstream(state.path() / "launcher" / "social-preferences.json") << c.content;
    }
    SocialPanel panel(state.path(), nullptr, nullptr, false, service.baseUrl(), true, SocialTextures{}, false);
    EXPECT_EQ(panel.report()["notifications"], c.expected) << (c.content ? c.content : "no file");
  }
}

}  // namespace
}  // namespace qrn::social
