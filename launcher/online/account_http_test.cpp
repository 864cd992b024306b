// The account transport against a small in-test server: what is sent, and how each kind of
// answer or failure comes back.
#include "launcher/online/account_http.h"

#include <httplib.h>

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "tests/support/failure.h"

namespace qrn::online {
namespace {

using nlohmann::json;
using oravel::testing::failureOf;

// A real HTTP server on a free loopback port, one per test, so the transport runs over actual
// sockets. Tests add routes through routes(), and their handlers record each request with
// remember().
class Server {
 public:
  Server() {
    // The port is bound first so url() knows it. The wait loop keeps a test from sending before
    // the listener is running.
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~Server() {
    // stop() must come before join(): listen_after_bind returns only once the server is stopped,
    // so joining first would hang.
    server_.stop();
    thread_.join();
  }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  httplib::Server& routes() { return server_; }

  // The last request the server received.
  httplib::Request last() {
    // Handlers run on the server's threads while the test reads on its own, hence the lock on both
    // sides. The request is returned by value, so the test keeps it after later requests.
    std::lock_guard lock(mutex_);
    return last_;
  }
  void remember(const httplib::Request& request) {
    std::lock_guard lock(mutex_);
    last_ = request;
  }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  httplib::Request last_;
};

class AccountHttp : public ::testing::Test {
 protected:
  Server server;

  void answer(const std::string& path, int status, const std::string& body) {
    // Status and body are captured by value, so each route keeps its own answer after answer()
    // returns.
    const auto handler = [this, status, body](const httplib::Request& request, httplib::Response& response) {
      server.remember(request);
      response.status = status;
      // The redirect points to a real path so that a client following it would get a different
      // answer; the case below expects the 302 itself to fail.
      if (status == 302) response.set_header("Location", "/elsewhere");
      // An empty body sets no content, which is how the 204 and 302 answers arrive without one.
      if (!body.empty()) response.set_content(body, "application/json");
    };
    // The same handler serves GET and POST, so one route answers either kind of test request.
    server.routes().Get(path, handler);
    server.routes().Post(path, handler);
  }
};

TEST_F(AccountHttp, SendsTheHeadersAndTheBodyOnlyForOtherMethodsThanGet) {
  answer("/echo", 200, R"({"ok":true})");
  EXPECT_EQ(http(server.url("/echo"), "POST", "jeton", {{"b", 2}, {"a", "é"}}, nullptr, "v2.preuve"), json({{"ok", true}}));
  auto request = server.last();
  // The keys come out sorted, "a" before "b", and the accented value stays as raw UTF-8 instead of
  // an escape.
  EXPECT_EQ(request.body, R"({"a":"é","b":2})");
  EXPECT_EQ(request.get_header_value("Content-Type"), "application/json");
  EXPECT_EQ(request.get_header_value("Cache-Control"), "no-store");
  EXPECT_EQ(request.get_header_value("Authorization"), "Bearer jeton");
  EXPECT_EQ(request.get_header_value("X-Quarrion-Proof"), "v2.preuve");
  EXPECT_EQ(request.get_header_value("User-Agent"), "Quarrion/2");

  // A GET given a body must drop it and keep the query string. An empty token and an empty proof
  // must leave both headers out.
  http(server.url("/echo?x=1"), "GET", "", {{"ignored", true}}, nullptr, "");
  request = server.last();
  EXPECT_EQ(request.method, "GET");
  EXPECT_EQ(request.body, "");
  EXPECT_EQ(request.get_param_value("x"), "1");
  EXPECT_FALSE(request.has_header("Authorization"));
  EXPECT_FALSE(request.has_header("X-Quarrion-Proof"));
}

TEST_F(AccountHttp, AnswersBecomeErrorsAsTheServiceMeantThem) {
  struct Case {
    int status;
    std::string body;
    std::string message;
    std::string code;
  };
  // The message is the service's "message" when present, else its "error" code. A 4xx with neither
  // gives a generic refusal. A 5xx or redirect without usable JSON gives a generic unavailability
  // with no code.
  const Case cases[] = {
      {401, R"({"error":"session_expired","message":"Session expirée."})", "Session expirée.", "session_expired"},
      {403, R"({"error":"forbidden"})", "forbidden", "forbidden"},
      {400, R"({"detail":1})", "Requête refusée", ""},
      {500, "<html>panne</html>", "Serveur indisponible", ""},
      {302, "", "Serveur indisponible", ""},  // never followed
      {500, R"({"message":"x","deep":)" + std::string(100000, '[') + std::string(100000, ']') + "}",
       "Serveur indisponible", ""},  // nested too deep to be read at all
  };
  for (const auto& c : cases) {
    // Each case gets its own route from its index (the third case is served at "/case2"), so an
    // earlier handler cannot answer for a later case.
    const std::string path = "/case" + std::to_string(&c - cases);
    answer(path, c.status, c.body);
    try {
      http(server.url(path), "GET", "", nullptr, nullptr, "");
      ADD_FAILURE() << c.status << " was accepted";
    } catch (const HttpError& error) {
      EXPECT_EQ(error.status, c.status);
      EXPECT_EQ(error.what(), c.message);
      EXPECT_EQ(error.code, c.code);
    }
  }
  answer("/empty", 204, "");
  EXPECT_EQ(failureOf([&] { http(server.url("/empty"), "GET", "", nullptr, nullptr, ""); }), "Réponse serveur invalide");
  answer("/text", 200, "pas du JSON");
  EXPECT_EQ(failureOf([&] { http(server.url("/text"), "GET", "", nullptr, nullptr, ""); }), "Réponse serveur invalide");
  // Seventeen nested arrays are one level past the limit. Sixteen, checked directly through
  // answerOf, parse into an outer array holding one element.
  answer("/deep", 200, std::string(17, '[') + std::string(17, ']'));
  EXPECT_EQ(failureOf([&] { http(server.url("/deep"), "GET", "", nullptr, nullptr, ""); }), "Réponse serveur invalide");
  EXPECT_EQ(answerOf(200, std::string(16, '[') + std::string(16, ']')).size(), 1u);
}

TEST_F(AccountHttp, TransportFailures) {
  // 8 MiB of spaces plus two brackets is 8388610 bytes, two over the limit, so size alone is what
  // fails.
  answer("/big", 200, "[" + std::string(8388608, ' ') + "]");
  EXPECT_EQ(failureOf([&] { http(server.url("/big"), "GET", "", nullptr, nullptr, ""); }), "Réponse trop volumineuse");
  // Nothing listens on port 1 of the loopback, so the connection is refused.
  EXPECT_EQ(failureOf([&] { http("http://127.0.0.1:1/quarrion-api/v1/me", "GET", "", nullptr, nullptr, ""); }),
            "Connexion interrompue ; nouvelle tentative automatique.");
  EXPECT_EQ(failureOf([&] { http("pas une adresse", "GET", "", nullptr, nullptr, ""); }), "URL invalide");
  // A raw 0xff byte in the path is rejected like a malformed address.
  EXPECT_EQ(failureOf([&] { http(server.url("/\xff"), "GET", "", nullptr, nullptr, ""); }), "URL invalide");
  // Cancellation is checked before sending, so this reports a replaced request even on a route
  // that would otherwise fail for its size.
  EXPECT_EQ(failureOf([&] { http(server.url("/big"), "GET", "", nullptr, [] { return true; }, ""); }),
            "Requête remplacée");
}

TEST_F(AccountHttp, AServerThatDripsBytesCannotHoldARequestForEver) {
  server.routes().Get("/drip", [](const httplib::Request&, httplib::Response& response) {
    // The response has no end: as long as writes succeed, each call sleeps half a second and then
    // writes eight spaces.
    response.set_chunked_content_provider("application/json", [](std::size_t, httplib::DataSink& sink) {
      std::this_thread::sleep_for(std::chrono::milliseconds(500));  // never idle long enough to be cut
      return sink.write("        ", 8);
    });
  });
  // The 14 s floor sits just under the 15 s total and far above the 4 s idle limit. The 30 s
  // ceiling catches a request that is never cut.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(failureOf([&] { http(server.url("/drip"), "GET", "", nullptr, nullptr, ""); }), "Réponse interrompue");
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, std::chrono::seconds(14));  // the total limit, not the idle one, ended it
  EXPECT_LT(took, std::chrono::seconds(30));
}

}  // namespace
}  // namespace qrn::online
