// A player signs this device in through the browser: the launcher's account client starts the
// sign-in, the page address goes through the desktop opener (a recording stand-in), headless
// Chromium signs in or creates the account on the service's pages and authorises, refuses or
// mistypes the code, and the launcher's polls end the sign-in accordingly.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "launcher/online/client.h"
#include "launcher/online/playtest.h"
#include "launcher/online/sign_in_page.h"
#include "platform/url_opener.h"
#include "tests/support/temp_folder.h"
#include "tests/support/test_service.h"
#include "tests/support/web_driver.h"
#include "tests/support/xdg_open_stand_in.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using qrn::online::Client;
using qrn::online::PlaytestStatus;
using qrn::online::Reply;
using oravel::testing::TestService;

const std::string password = "mot de passe du test";

class BrowserSignIn : public ::testing::Test {
 protected:
  // One launcher: its own state folder and account client.
  struct Launcher {
    fs::path state;
    std::unique_ptr<Client> client;
    fs::path session() const { return state / "online" / "session.json"; }
  };

  BrowserSignIn() {
    if (const char* path = std::getenv("PATH")) savedPath_ = path;
  }
  ~BrowserSignIn() override { ::setenv("PATH", savedPath_.c_str(), 1); }

  std::string baseUrl() const { return service_.url("/quarrion-api/v1"); }

  Launcher launcher(const std::string& name) {
    Launcher result{temp_ / name, nullptr};
    result.client = std::make_unique<Client>(result.session(), baseUrl(), true);
    return result;
  }

  // The replies of `key` once at least one came, waiting as long as a loaded machine needs.
  static std::vector<Reply> await(Client& client, const std::string& key, std::chrono::seconds timeout = 90s) {
    std::vector<Reply> found;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (found.empty() && std::chrono::steady_clock::now() < deadline) {
      for (auto& reply : client.take()) {
        if (reply.key == key) found.push_back(std::move(reply));
      }
      if (found.empty()) std::this_thread::sleep_for(50ms);
    }
    return found;
  }

  // Starts a sign-in, opens its page as the launcher does and loads in the browser what the
  // opener received. Returns the "device_begin" answer.
  nlohmann::json beginAndOpen(Launcher& launcher, bool createAccount) {
    launcher.client->browserLogin(createAccount);
    const auto begun = await(*launcher.client, "device_begin");
    EXPECT_EQ(begun.size(), 1u);
    if (begun.empty()) return {};
    EXPECT_EQ(begun[0].status, 200) << begun[0].message;
    const auto address = qrn::online::signInPageAddress(begun[0].body, createAccount, baseUrl(), true);
    EXPECT_TRUE(address.has_value());
    if (!address) return {};
    EXPECT_EQ(address->find(begun[0].body.at("userCode").get<std::string>()), std::string::npos)
        << "the code is typed, never carried in the address";

    const fs::path openerFolder = temp_ / ("opener" + std::to_string(++openings_));
    fs::create_directories(openerFolder);
    const oravel::testing::XdgOpenStandIn opener(openerFolder);
    ::setenv("PATH", opener.searchPath().c_str(), 1);
    EXPECT_TRUE(oravel::platform::openUrl(*address));
    ::setenv("PATH", savedPath_.c_str(), 1);
    const auto opened = opener.arguments();
    EXPECT_EQ(opened, std::vector<std::string>{*address});
    if (opened.size() == 1) browser().open(opened[0]);
    return begun[0].body;
  }

  void decide(const std::string& code, const std::string& button, const std::string& heading) {
    browser().waitForHeading("Connexion d’un appareil");
    browser().type("#code", code);
    browser().click(button);
    browser().waitForHeading(heading);
  }

  void signInInBrowser(const std::string& username) {
    browser().type("#username", username);
    browser().type("#password", password);
    browser().click("#submit");
  }

  PlaytestStatus playtest(const Launcher& launcher) {
    return qrn::online::checkPlaytestAccess(launcher.state, baseUrl(), true).status;
  }

  oravel::testing::WebDriver& browser() {
    if (!browser_) browser_ = std::make_unique<oravel::testing::WebDriver>(temp_ / "browser");
    return *browser_;
  }

  std::string savedPath_;
  int openings_ = 0;
  oravel::testing::TempFolder temp_{"oravel-sign-in"};
  TestService service_{TestService::Transport::plainHttp};
  std::unique_ptr<oravel::testing::WebDriver> browser_;  // ended before the service and the folder
};

TEST_F(BrowserSignIn, ANewPlayerCreatesTheAccountAuthorisesTheDeviceAndReachesThePlaytest) {
  Launcher player = launcher("player");
  EXPECT_EQ(playtest(player), PlaytestStatus::signInRequired);

  const nlohmann::json begun = beginAndOpen(player, true);
  ASSERT_FALSE(begun.empty());
  browser().waitForHeading("Créer un compte");
  browser().type("#username", "elise");
  browser().type("#email", "elise@example.org");
  browser().type("#password", password);
  browser().click("#submit");
  decide(begun.at("userCode"), "#approve", "Appareil autorisé");

  const auto token = await(*player.client, "device_token");
  ASSERT_EQ(token.size(), 1u);
  ASSERT_EQ(token[0].status, 200) << token[0].message;
  EXPECT_TRUE(fs::exists(player.session()));

  // Not invited yet, then invited and waiting for the agreement, then allowed once it is
  // accepted in the browser; "unavailable" while the service fails.
  EXPECT_EQ(playtest(player), PlaytestStatus::invitationRequired);
  service_.controlPost("/_test/playtest", {{"username", "elise"}, {"status", "agreement_required"}});
  EXPECT_EQ(playtest(player), PlaytestStatus::agreementRequired);
  browser().open(baseUrl() + "/auth/web/?mode=terms");
  browser().waitForHeading("Accord d’utilisation");
  const std::string revision = browser().text("#revision");
  browser().click("#accept");
  browser().find("#message.notice");
  const auto access = qrn::online::checkPlaytestAccess(player.state, baseUrl(), true);
  EXPECT_EQ(access.status, PlaytestStatus::allowed);
  EXPECT_EQ(access.revision, revision);
  service_.setFault({{"path", "/quarrion-api/v1/me"}, {"kind", "status"}, {"status", 404}});
  EXPECT_EQ(playtest(player), PlaytestStatus::unavailable);
  service_.clearFaults();

  // The address is confirmed through the mailed link.
  EXPECT_EQ(qrn::online::checkSession(player.state, baseUrl(), true), 1) << "bound to this device, address unconfirmed";
  std::ifstream outbox(service_.dataFolder() / "outbox.jsonl");
  std::string line;
  ASSERT_TRUE(std::getline(outbox, line));
  const nlohmann::json mail = nlohmann::json::parse(line);
  EXPECT_EQ(mail.at("to"), "elise@example.org");
  browser().open(mail.at("link"));
  browser().click("#confirm");
  browser().waitForHeading("Adresse confirmée");
  EXPECT_EQ(qrn::online::checkSession(player.state, baseUrl(), true), 3);
}

TEST_F(BrowserSignIn, RefusedMistypedExpiredAndCancelledSignInsSaveNothing) {
  service_.controlPost("/_test/accounts", {{"username", "bastien"}, {"password", password}, {"emailVerified", true}});

  // Refused in the page: the poll ends the sign-in with the service's refusal.
  Launcher refused = launcher("refused");
  nlohmann::json begun = beginAndOpen(refused, false);
  ASSERT_FALSE(begun.empty());
  browser().waitForHeading("Connexion");
  signInInBrowser("bastien");
  decide(begun.at("userCode"), "#deny", "Connexion refusée");
  auto replies = await(*refused.client, "device_token");
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0].status, 400);
  EXPECT_EQ(replies[0].code, "access_denied");
  EXPECT_FALSE(fs::exists(refused.session()));
  EXPECT_EQ(playtest(refused), PlaytestStatus::signInRequired);
  EXPECT_EQ(qrn::online::checkSession(refused.state, baseUrl(), true), 0);

  // A wrong code is refused in the page and leaves the sign-in waiting; cancelling it in the
  // launcher then ends it for good, even if the right code is authorised afterwards.
  Launcher cancelled = launcher("cancelled");
  begun = beginAndOpen(cancelled, false);
  ASSERT_FALSE(begun.empty());
  decide("BBBB-BBBB", "#approve", "Connexion d’un appareil");
  EXPECT_NE(browser().text("#message").find("Code inconnu ou expiré"), std::string::npos);
  std::this_thread::sleep_for(4s);  // at least one poll
  for (const auto& reply : cancelled.client->take()) EXPECT_NE(reply.key, "device_token") << reply.message;
  cancelled.client->cancelBrowserLogin();
  decide(begun.at("userCode"), "#approve", "Appareil autorisé");
  std::this_thread::sleep_for(7s);  // two poll intervals
  ASSERT_TRUE(cancelled.client->flush(30000));
  for (const auto& reply : cancelled.client->take()) EXPECT_NE(reply.key, "device_token") << reply.message;
  EXPECT_FALSE(fs::exists(cancelled.session()));

  // Expired (the service's waiting time shortened): the code no longer works in the page and
  // the poll ends the sign-in with "Demande expirée".
  service_.controlPost("/_test/device-lifetime", {{"seconds", 2}});
  Launcher expired = launcher("expired");
  begun = beginAndOpen(expired, false);
  ASSERT_FALSE(begun.empty());
  EXPECT_EQ(begun.at("expiresIn"), 2);
  replies = await(*expired.client, "device_token");
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0].status, 400);
  EXPECT_EQ(replies[0].code, "expired_token");
  EXPECT_EQ(replies[0].message, "Demande expirée. Relancez la connexion.");
  decide(begun.at("userCode"), "#approve", "Connexion d’un appareil");
  EXPECT_NE(browser().text("#message").find("Code inconnu ou expiré"), std::string::npos);
  EXPECT_FALSE(fs::exists(expired.session()));
}

}  // namespace
