// Signing out while the account service fails: the stored session and the panel's account go at
// once, whatever the logout request meets (an error answer, a cut connection, a service that
// drips its answer), and the service still hears of it when it can.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "launcher/online/test_user_config.h"
#include "launcher/social/panel_test_service.h"
#include "launcher/social/social_panel.h"
#include "tests/support/temp_folder.h"

namespace qrn::social {
namespace {

using nlohmann::json;
using testing::HeadlessFrames;
using testing::PanelTestService;
namespace fs = std::filesystem;

// The three ways the logout request fails: an error status, a body that never arrives, and a body
// sent one byte at a time with no end.
enum class Farewell { answers500, cutsTheConnection, drips };

// An account service that signs the panel in and answers its logout as told.
class LogoutService {
 public:
  // The /me, /social and presence routes answer so that the panel signs in; only the logout route
  // changes with farewell.
  explicit LogoutService(Farewell farewell) {
    server_.Get("/quarrion-api/v1/me", [](const httplib::Request&, httplib::Response& response) {
      response.set_content(PanelTestService::me("a1a1a1a1a1a1a1a1a1a1a1a1", "alice").dump(), "application/json");
    });
    server_.Get("/quarrion-api/v1/social", [](const httplib::Request&, httplib::Response& response) {
      response.set_content(PanelTestService::social({}).dump(), "application/json");
    });
    server_.Post("/quarrion-api/v1/social/presence", [](const httplib::Request&, httplib::Response& response) {
      response.set_content("{}", "application/json");
    });
    server_.Post("/quarrion-api/v1/accounts/logout", [this, farewell](const httplib::Request& request,
                                                                      httplib::Response& response) {
      // Records the request's Authorization header and counts logouts, so the test can check both
      // which session was ended and that it was reported once.
      logoutToken_ = request.get_header_value("Authorization");
      ++logouts_;
      switch (farewell) {
        case Farewell::answers500:
          response.status = 500;
          response.set_content(R"({"error": "internal", "message": "Erreur interne"})", "application/json");
          return;
        case Farewell::cutsTheConnection:  // headers promise a body that never comes
          // A 64-byte body is announced, but the provider returns false at once, so the connection
          // closes before any body byte.
          response.set_content_provider(64, "application/json", [](std::size_t, std::size_t, httplib::DataSink&) {
            return false;
          });
          return;
        case Farewell::drips:  // one byte every 200 ms until the test ends
          // Each call sleeps 200 ms and writes one space, so the answer never completes. Once
          // stopping_ is set, the provider returns false and the stream ends.
          response.set_chunked_content_provider("application/json", [this](std::size_t, httplib::DataSink& sink) {
            if (stopping_) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            return sink.write(" ", 1);
          });
          return;
      }
    });
    // Binding to any free port on loopback avoids clashes between runs; the wait below keeps the
    // panel from sending before the server listens.
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // stopping_ is set first so a dripping provider returns instead of writing forever, which lets
  // stop and join finish.
  ~LogoutService() {
    stopping_ = true;
    server_.stop();
    thread_.join();
  }
  std::string baseUrl() const { return "http://127.0.0.1:" + std::to_string(port_) + "/quarrion-api/v1"; }
  int logouts() const { return logouts_; }
  std::string logoutToken() const {
    std::lock_guard lock(mutex_);
    return logoutToken_;
  }
  void stopDripping() { stopping_ = true; }

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> logouts_{0};
  mutable std::mutex mutex_;
  std::string logoutToken_;
};

TEST(SignOut, TheSessionAndThePanelsAccountGoAtOnceWhateverTheServiceDoes) {
  online::testing::TestUserConfig config;
  const std::pair<Farewell, const char*> cases[] = {{Farewell::answers500, "500"},
                                                    {Farewell::cutsTheConnection, "cut connection"},
                                                    {Farewell::drips, "drip"}};
  // Each case gets its own state folder, service and panel, so nothing carries over from one
  // farewell to the next.
  for (const auto& [farewell, name] : cases) {
    SCOPED_TRACE(name);
    oravel::testing::TempFolder state{"sign-out"};
    const fs::path session = state / "online" / "session.json";
    LogoutService service(farewell);
    // A stored session lets the panel come up signed in.
    PanelTestService::storeSession(state.path());
    HeadlessFrames frames;
    bool open = true;
    auto panel = std::make_unique<SocialPanel>(state.path(), nullptr, nullptr, true, service.baseUrl(), true,
                                               SocialTextures{}, false);
    ASSERT_TRUE(frames.settle(*panel, open, [](const json& r) { return r["connected"] == true; }));
    ASSERT_TRUE(frames.click(*panel, open, "account-menu"));
    ASSERT_TRUE(frames.settle(*panel, open, [](const json& r) {
      return r["targets"].contains("sign-out") && r["targets"]["sign-out"]["enabled"] == true;
    }));

    // The session file and the connected state are checked straight after the click, and within a
    // second. Sign-out therefore does not wait for the logout answer, which here fails, breaks or
    // never ends.
    const auto clicked = std::chrono::steady_clock::now();
    ASSERT_TRUE(frames.click(*panel, open, "sign-out"));
    EXPECT_FALSE(fs::exists(session));
    EXPECT_EQ(panel->report()["connected"], false);
    EXPECT_LT(std::chrono::steady_clock::now() - clicked, std::chrono::seconds(1));

    // The service hears of it with the session that ended; whatever it answers, the device stays
    // signed out and no session comes back.
    ASSERT_TRUE(testing::tickUntil(*panel, [&] { return service.logouts() == 1; }, std::chrono::seconds(10)));
    // The header carries the token of the session that ended: "Bearer " followed by 32 't'
    // characters.
    EXPECT_EQ(service.logoutToken(), "Bearer " + std::string(32, 't'));
    // For one more second the panel ticks and draws every 20 ms, so a late answer, a retry or a
    // restored session would have time to show.
    const auto quiet = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (std::chrono::steady_clock::now() < quiet) {
      panel->tick(false);
      frames.frame(*panel, open);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_FALSE(fs::exists(session));
    const json report = panel->report();
    EXPECT_EQ(report["connected"], false);
    EXPECT_EQ(report["error"], "");
    EXPECT_EQ(report["toast"], "Vous êtes déconnecté.");
    EXPECT_EQ(service.logouts(), 1);  // told once, never again

    // Ends the drip so the logout connection can close; destroying the panel must then take under
    // five seconds rather than hang on the request.
    service.stopDripping();
    const auto closing = std::chrono::steady_clock::now();
    panel.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - closing, std::chrono::seconds(5));
  }
}

}  // namespace
}  // namespace qrn::social
