// The panel's views driven through their controls (found in the panel's report) in headless Dear
// ImGui frames, against the small scripted service: sign-in prompt, invitations, friend actions
// with their confirmation, presence, notifications choice and sign-out.
#include "launcher/social/social_panel.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "launcher/online/test_user_config.h"
#include "launcher/social/panel_test_service.h"
#include "tests/support/temp_folder.h"
#include "tests/support/xdg_open_stand_in.h"

namespace qrn::social {
namespace {

using nlohmann::json;
using testing::HeadlessFrames;
using testing::PanelTestService;

class PanelViews : public ::testing::Test {
 protected:
  PanelViews() {
    std::filesystem::create_directories(state / "opener");
    opener = std::make_unique<oravel::testing::XdgOpenStandIn>(state / "opener");
    // getenv returns null when PATH is unset; savedPath then stays empty.
    if (const char* path = std::getenv("PATH")) savedPath = path;
    ::setenv("PATH", opener->searchPath().c_str(), 1);
  }
  ~PanelViews() override { ::setenv("PATH", savedPath.c_str(), 1); }

  // A signed-in panel comes from a session stored in the state folder before construction, so the
  // panel finds it when it starts; the panel talks to this fixture's service through its base URL.
  std::unique_ptr<SocialPanel> makePanel(bool signedIn) {
    if (signedIn) PanelTestService::storeSession(state.path());
    return std::make_unique<SocialPanel>(state.path(), nullptr, nullptr, true, service.baseUrl(), true,
                                         SocialTextures{}, false);
  }

  // Ticks and draws until done() holds (at most 20 s).
  bool settle(SocialPanel& panel, const std::function<bool(const json&)>& done) {
    // The fixture's single open flag goes to every frame, the same one that click and frames use,
    // so a window closed by the panel stays closed for later frames.
    return frames.settle(panel, open, done);
  }

  // True only when the report lists the control and its enabled flag equals the wanted one: a
  // drawn but disabled control fails the default check, and shown(r, x, false) asserts exactly
  // that state.
  static bool shown(const json& report, const std::string& target, bool enabled = true) {
    return report["targets"].contains(target) && report["targets"][target]["enabled"] == enabled;
  }

  // The bodies the service received on a route.
  std::vector<json> bodies(const std::string& method, const std::string& path) const {
    // Kept in the order the service saw the requests, so tests can compare whole sequences or take
    // back() as the latest.
    std::vector<json> found;
    for (const json& request : service.seen(method, path)) found.push_back(request["body"]);
    return found;
  }

  online::testing::TestUserConfig config;
  oravel::testing::TempFolder state{"social-views"};
  std::unique_ptr<oravel::testing::XdgOpenStandIn> opener;
  std::string savedPath;
  PanelTestService service;
  HeadlessFrames frames;
  // Tests start with the window open.
  bool open = true;
};

// The start of a device sign-in: the user code the panel must show and a verification page on the
// service itself, so the opened address can be compared with baseUrl().
json deviceBegin(const PanelTestService& service) {
  return {{"deviceId", "device-1"},
          {"deviceSecret", "secret"},
          {"userCode", "ABCD-EFGH"},
          {"verificationUri", service.baseUrl() + "/device"},
          {"expiresIn", 600},
          {"interval", 3}};
}

// The token poll answers pending on every try, so the code stays on screen until the player
// cancels.
TEST_F(PanelViews, SignInShowsTheCodeOpensThePageAndCancels) {
  service.answer("POST /quarrion-api/v1/auth/device", {200, deviceBegin(service).dump()});
  service.answer("POST /quarrion-api/v1/auth/device/token", {200, json{{"pending", true}}.dump()});
  auto panel = makePanel(false);
  ASSERT_TRUE(settle(*panel, [](const json& r) { return shown(r, "login") && shown(r, "register"); }));
  ASSERT_TRUE(frames.click(*panel, open, "register"));
  // The code appears only after "register" is clicked, not before.
  ASSERT_TRUE(settle(*panel, [](const json& r) { return r["signInCode"] == "ABCD-EFGH"; }));
  const json report = panel->report();
  for (const char* control : {"copy-code", "reopen-browser", "cancel-login"}) EXPECT_TRUE(shown(report, control)) << control;
  EXPECT_FALSE(report["targets"].contains("login"));
  ASSERT_TRUE(settle(*panel, [&](const json&) { return opener->ran(); }));
  // The register button adds mode=register to the verification page.
  EXPECT_EQ(opener->arguments(), std::vector<std::string>{service.baseUrl() + "/device?mode=register"});
  // One start request, not one per frame.
  ASSERT_EQ(bodies("POST", "/auth/device").size(), 1u);

  ASSERT_TRUE(frames.click(*panel, open, "cancel-login"));
  // Cancelling clears the code and brings the sign-in buttons back without connecting.
  ASSERT_TRUE(settle(*panel, [](const json& r) { return r["signInCode"] == "" && shown(r, "login"); }));
  EXPECT_FALSE(panel->connected());
}

// The account window asked for from the top bar: titled for what the player does, and its top edge
// stays put when the code appears and the window grows.
TEST_F(PanelViews, TheSignInWindowKeepsItsTopAndNamesAnAccountCreation) {
  service.answer("POST /quarrion-api/v1/auth/device", {200, deviceBegin(service).dump()});
  service.answer("POST /quarrion-api/v1/auth/device/token", {200, json{{"pending", true}}.dump()});
  auto panel = makePanel(false);
  // Asked for from the top bar before any frame, as the account window.
  panel->showAccountLogin();
  ASSERT_TRUE(settle(*panel, [](const json& r) { return shown(r, "login") && shown(r, "register"); }));
  const json before = panel->report();
  // Before a code exists the title speaks of connecting; after "register" it speaks of creating an
  // account.
  EXPECT_EQ(before["signInTitle"], "Connectez votre compte");
  ASSERT_TRUE(frames.click(*panel, open, "register"));
  ASSERT_TRUE(settle(*panel, [&](const json& r) {
    // Waits for the taller window, not just the code, so the top edge is compared after the window
    // has grown.
    return shown(r, "copy-code") && r["window"]["height"].get<double>() > before["window"]["height"].get<double>();
  }));
  const json after = panel->report();
  EXPECT_EQ(after["signInTitle"], "Créez votre compte");
  // The top edge may shift by at most one pixel.
  EXPECT_NEAR(after["window"]["y"].get<double>(), before["window"]["y"].get<double>(), 1.0) << "the window moved";
}

TEST_F(PanelViews, ARefusedSignInBringsTheButtonsBackWithTheReason) {
  service.answer("POST /quarrion-api/v1/auth/device", {200, deviceBegin(service).dump()});
  // A refusal carries its reason in message, which the panel shows as its error.
  service.answer("POST /quarrion-api/v1/auth/device/token",
                 {400, json{{"error", "access_denied"}, {"message", "Connexion refusée."}}.dump()});
  auto panel = makePanel(false);
  ASSERT_TRUE(settle(*panel, [](const json& r) { return shown(r, "login"); }));
  ASSERT_TRUE(frames.click(*panel, open, "login"));
  // The reason is checked on its own before the buttons return, so a reason that showed only for a
  // moment still counts.
  ASSERT_TRUE(settle(*panel, [](const json& r) { return r["error"] == "Connexion refusée."; }));
  ASSERT_TRUE(settle(*panel, [](const json& r) { return r["signInCode"] == "" && shown(r, "login"); }));
}

TEST_F(PanelViews, InvitationsAreAnsweredOnceWhileTheAnswerIsPending) {
  // No friends and two incoming invitations, from u1 and u2.
  service.answer("GET /quarrion-api/v1/social",
                 {200, PanelTestService::social({}, {{{"id", "u1"}, {"username", "Chloé"}},
                                                     {{"id", "u2"}, {"username", "Dan"}}})
                           .dump()});
  auto panel = makePanel(true);
  ASSERT_TRUE(settle(*panel, [](const json& r) { return r["requests"]["incoming"] == 2 && shown(r, "invitations-tab"); }));
  ASSERT_TRUE(frames.click(*panel, open, "invitations-tab"));
  ASSERT_TRUE(settle(*panel, [](const json& r) { return shown(r, "accept:u1") && shown(r, "reject:u2"); }));
  const json row = panel->report()["targets"];
  // Taken from the same report, so both buttons of row u1 are compared at one frame.
  EXPECT_EQ(row["accept:u1"]["height"], row["reject:u1"]["height"]) << "both buttons of a row share a height";
  EXPECT_EQ(row["accept:u1"]["y"], row["reject:u1"]["y"]);

  // The answer to an invitation stays unanswered until released, so the panel is caught while
  // waiting.
  service.hold("POST /quarrion-api/v1/friends/respond");
  ASSERT_TRUE(frames.click(*panel, open, "accept:u1"));
  // Both buttons of the answered row are disabled, not hidden, while the answer is pending.
  ASSERT_TRUE(settle(*panel, [](const json& r) { return shown(r, "accept:u1", false) && shown(r, "reject:u1", false); }));
  EXPECT_TRUE(shown(panel->report(), "reject:u2")) << "only the answered invitation waits";
  // A disabled control cannot be clicked, so no second answer for u1 can be sent.
  EXPECT_FALSE(frames.click(*panel, open, "accept:u1"));
  service.release("POST /quarrion-api/v1/friends/respond");
  // Once the reply arrives, the toast confirms the friend list changed.
  ASSERT_TRUE(settle(*panel, [](const json& r) { return r["toast"] == "Liste d’amis mise à jour."; }));
  ASSERT_TRUE(frames.click(*panel, open, "reject:u2"));
  ASSERT_TRUE(settle(*panel, [&](const json&) { return bodies("POST", "/friends/respond").size() == 2; }));
  // One body per invitation, in click order: u1 accepted, u2 refused.
  EXPECT_EQ(bodies("POST", "/friends/respond"),
            (std::vector<json>{{{"userId", "u1"}, {"accept", true}}, {{"userId", "u2"}, {"accept", false}}}));
}

TEST_F(PanelViews, RemovingOrBlockingAFriendNeedsItsConfirmation) {
  service.answer("GET /quarrion-api/v1/social",
                 {200, PanelTestService::social({PanelTestService::friendEntry("f1", "Bob"),
                                                 PanelTestService::friendEntry("f2", "Chloé", 0, false)})
                           .dump()});
  auto panel = makePanel(true);
  ASSERT_TRUE(settle(*panel, [](const json& r) { return shown(r, "friend:f1") && shown(r, "friend:f2"); }));

  // The first case cancels a removal and the second confirms it on the same friend; the third
  // confirms blocking the other friend.
  const struct {
    const char* menu;
    const char* path;
    bool confirmed;
  } cases[] = {
      {"remove-friend:f1", "/social/remove-friend", false},
      {"remove-friend:f1", "/social/remove-friend", true},
      {"block-friend:f2", "/social/block", true},
  };
  for (const auto& c : cases) {
    // The row follows from the menu name: names starting with 'r' (remove) act on f1, the block
    // case on f2.
    const std::string row = std::string("friend:") + (c.menu[0] == 'r' ? "f1" : "f2");
    // Counted before each case so it checks exactly one new body, or none when cancelled.
    const std::size_t before = bodies("POST", c.path).size();
    // Opens the row's menu, picks the action, then answers the confirmation dialog.
    ASSERT_TRUE(frames.click(*panel, open, row, 1)) << c.menu;
    ASSERT_TRUE(settle(*panel, [&](const json& r) { return shown(r, c.menu); })) << c.menu;
    ASSERT_TRUE(frames.click(*panel, open, c.menu));
    ASSERT_TRUE(settle(*panel, [](const json& r) { return shown(r, "confirm-friend-action"); })) << c.menu;
    ASSERT_TRUE(frames.click(*panel, open, c.confirmed ? "confirm-friend-action" : "cancel-friend-action"));
    if (c.confirmed) {
      ASSERT_TRUE(settle(*panel, [&](const json&) { return bodies("POST", c.path).size() == before + 1; })) << c.menu;
      // Only the friend's id is sent.
      EXPECT_EQ(bodies("POST", c.path).back(), (json{{"friendId", c.menu[0] == 'r' ? "f1" : "f2"}})) << c.menu;
      ASSERT_TRUE(settle(*panel, [](const json& r) { return r["toast"] == "Liste d’amis mise à jour."; }));
    } else {
      // Five frames give a cancelled action time to be sent wrongly before the checks.
      frames.frames(*panel, open, 5);
      EXPECT_FALSE(panel->report()["targets"].contains("confirm-friend-action")) << "the dialog stays open";
      EXPECT_EQ(bodies("POST", c.path).size(), before) << "cancelled, yet sent";
    }
  }
}

TEST_F(PanelViews, PresenceNotificationsChoiceAndSignOut) {
  auto panel = makePanel(true);
  ASSERT_TRUE(settle(*panel, [](const json& r) { return shown(r, "presence") && shown(r, "account-menu"); }));

  ASSERT_TRUE(frames.click(*panel, open, "presence"));
  // The presence control opens a list of statuses.
  ASSERT_TRUE(settle(*panel, [](const json& r) { return shown(r, "presence:busy"); }));
  ASSERT_TRUE(frames.click(*panel, open, "presence:busy"));
  ASSERT_TRUE(settle(*panel, [&](const json&) {
    const std::vector<json> sent = bodies("POST", "/social/presence");
    return !sent.empty() && sent.back()["status"] == "busy";
  }));
  // The presence body also carries setStatus true, and the panel's own status follows.
  EXPECT_EQ(bodies("POST", "/social/presence").back()["setStatus"], true);
  EXPECT_EQ(panel->report()["status"], "busy");

  ASSERT_TRUE(frames.click(*panel, open, "account-menu"));
  ASSERT_TRUE(settle(*panel, [](const json& r) { return shown(r, "notifications"); }));
  ASSERT_TRUE(frames.click(*panel, open, "notifications"));
  // Read without settling: the choice is in the report and on disk right after the click.
  EXPECT_EQ(panel->report()["notifications"], false);
  // Saved under the state folder's launcher directory as a file holding only this choice.
  std::ifstream preferences(state / "launcher" / "social-preferences.json");
  EXPECT_EQ(json::parse(preferences), (json{{"notifications", false}}));

  ASSERT_TRUE(frames.click(*panel, open, "account-menu"));
  ASSERT_TRUE(settle(*panel, [](const json& r) { return shown(r, "sign-out"); }));
  ASSERT_TRUE(frames.click(*panel, open, "sign-out"));
  // Signing out returns to the sign-in prompt with a toast and the signed-out label.
  ASSERT_TRUE(settle(*panel, [](const json& r) { return r["connected"] == false && shown(r, "login"); }));
  EXPECT_EQ(panel->report()["toast"], "Vous êtes déconnecté.");
  EXPECT_EQ(panel->label(), "SE CONNECTER · CRÉER UN COMPTE");
  // The service is told after the device has signed out, by the account client's worker.
  ASSERT_TRUE(settle(*panel, [&](const json&) { return !service.seen("POST", "/accounts/logout").empty(); }));
  // Five more frames show the logout request is sent once, not repeated.
  frames.frames(*panel, open, 5);
  EXPECT_EQ(service.seen("POST", "/accounts/logout").size(), 1u);
}

}  // namespace
// A stored session while the account service cannot be reached: the panel is the signed-in one,
// empty, with its connection notice; the sign-in prompt is not offered.
TEST_F(PanelViews, AStoredSessionDuringAnOutageIsSignedInWithoutReach) {
  // The base URL of a service that is destroyed when the block ends, so nothing answers there.
  std::string unreachable;
  {
    const PanelTestService gone;
    unreachable = gone.baseUrl();
  }
  PanelTestService::storeSession(state.path());
  // Built on this unreachable address rather than through makePanel.
  SocialPanel panel(state.path(), nullptr, nullptr, true, unreachable, true, SocialTextures{}, false);
  ASSERT_TRUE(settle(panel, [](const json& r) {
    return r["notice"] == "Connexion interrompue. Vos discussions et vos brouillons restent disponibles.";
  }));
  const json report = panel.report();
  EXPECT_EQ(report["connected"], true);
  EXPECT_EQ(report["label"], "AMIS");
  EXPECT_TRUE(panel.connected());
  EXPECT_EQ(panel.label(), "AMIS");
  // The playtest status is unavailable here, while a refused session gives signInRequired.
  EXPECT_EQ(panel.playtestStatus(), online::PlaytestStatus::unavailable);
  for (const char* control : {"login", "register"}) EXPECT_FALSE(report["targets"].contains(control)) << control;
  // The outage shows as a notice, not as an error.
  EXPECT_EQ(report["error"], "");
}

// The same session once the service answers for it: the account is shown as usual.
TEST_F(PanelViews, AStoredSessionTheServiceRefusesIsSignedOut) {
  // Both the profile and the refresh are refused, so the stored session cannot be kept.
  service.answer("GET /quarrion-api/v1/me", {401, json{{"error", "unauthorized"}}.dump()});
  service.answer("POST /quarrion-api/v1/auth/refresh", {401, json{{"error", "session_expired"}}.dump()});
  auto panel = makePanel(true);
  ASSERT_TRUE(settle(*panel, [](const json& r) { return shown(r, "login") && r["connected"] == false; }));
  EXPECT_EQ(panel->label(), "SE CONNECTER · CRÉER UN COMPTE");
  EXPECT_EQ(panel->playtestStatus(), online::PlaytestStatus::signInRequired);
}

}  // namespace qrn::social
