// The transport against a loopback server of the test's own, on every system: the same rules
// whichever library carries the bytes.
#include "platform/http_transport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/loopback_server.h"

namespace oravel::platform {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing::LoopbackServer;
using Step = testing::LoopbackServer::Step;

// Builds a whole HTTP/1.1 answer whose Content-Length matches body and which closes the
// connection, so the body ends cleanly; each line in headers must end with CRLF.
std::string answer(const std::string& status, const std::string& headers, const std::string& body) {
  return "HTTP/1.1 " + status + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" + headers +
         "Connection: close\r\n\r\n" + body;
}

struct Received {
  std::vector<std::string> lines;
  std::string body;
  std::int32_t bodyStatus = 0;
  int progressCalls = 0;
};

// The handlers capture received by reference, so it must outlive the exchange; both return true,
// so nothing stops unless a test replaces one.
HttpRequest requestFor(const std::string& url, Received& received) {
  HttpRequest request;
  request.url = url;
  request.userAgent = "QuarrionTest/1";
  request.headerLine = [&received](std::string_view line) {
    received.lines.emplace_back(line);
    return true;
  };
  request.body = [&received](std::int32_t status, std::string_view block) {
    received.bodyStatus = status;
    received.body.append(block);
    return true;
  };
  return request;
}

bool hasLine(const Received& received, const std::string& start) {
  for (const std::string& line : received.lines) {
    // rfind from position 0 matches only at the start, which makes this a prefix test.
    if (line.rfind(start, 0) == 0) return true;
  }
  return false;
}

TEST(HttpTransport, DeliversTheHeadLineByLineAndTheBodyOfAnyStatus) {
  const struct {
    const char* name;
    std::string answer;
    std::int32_t status;
    const char* line;
    std::string body;
  } cases[] = {
      {"whole", answer("200 OK", "", "hello"), 200, "Content-Length: 5", "hello"},
      {"a range", answer("206 Partial Content", "Content-Range: bytes 2-4/10\r\n", "llo"), 206,
       "Content-Range: bytes 2-4/10", "llo"},
      {"a redirect, not followed", answer("302 Found", "Location: /elsewhere\r\n", "moved"), 302,
       "Location: /elsewhere", "moved"},
      {"an error", answer("404 Not Found", "", "{}"), 404, "HTTP/1.1 404", "{}"},
      {"not modified, with the length of what did not change",
       "HTTP/1.1 304 Not Modified\r\nContent-Length: 10\r\nConnection: close\r\n\r\n", 304, "HTTP/1.1 304", ""},
  };
  for (const auto& c : cases) {
    const LoopbackServer server({{c.answer}});
    Received received;
    HttpRequest request = requestFor(server.url(), received);
    // A Range header goes out with every case, to show it is sent whatever status comes back.
    request.headers = {"Range: bytes=2-"};
    const HttpResult result = performHttp(request);
    EXPECT_EQ(result.outcome, HttpOutcome::done) << c.name;
    EXPECT_EQ(result.status, c.status) << c.name;
    EXPECT_TRUE(hasLine(received, "HTTP/1.1 ")) << c.name;
    EXPECT_TRUE(hasLine(received, c.line)) << c.name;
    ASSERT_FALSE(received.lines.empty()) << c.name;
    // The blank line that ends the head comes last, after every header line.
    EXPECT_EQ(received.lines.back(), "\r\n") << c.name;
    EXPECT_EQ(received.body, c.body) << c.name;
    // An empty body, as in the 304 case, need not call the body handler at all, so its status is
    // checked only when bytes came.
    if (!c.body.empty()) {
      EXPECT_EQ(received.bodyStatus, c.status) << c.name;
    }
    ASSERT_EQ(server.requests().size(), 1u) << c.name;  // the redirect was not followed
    const std::string sent = server.requests().front();
    // server.url() with no argument points at /file.
    EXPECT_EQ(sent.rfind("GET /file HTTP/1.1\r\n", 0), 0u) << c.name;
    EXPECT_NE(sent.find("Range: bytes=2-\r\n"), std::string::npos) << c.name;
    EXPECT_NE(sent.find("User-Agent: QuarrionTest/1\r\n"), std::string::npos) << c.name;
  }
}

TEST(HttpTransport, SendsThePayloadOfEveryOtherMethodAtOnce) {
  for (const std::string method : {"POST", "PUT"}) {
    const LoopbackServer server({{answer("200 OK", "", "")}});
    Received received;
    // The é makes the payload non-ASCII; the tail comparison below checks that its UTF-8 bytes
    // arrive exactly as given.
    const std::string payload = "{\"device\":\"é\"}";
    HttpRequest request = requestFor(server.url("/api?x=1"), received);
    request.method = method;
    request.payload = payload;
    request.headers = {"Content-Type: application/json"};
    EXPECT_EQ(performHttp(request).outcome, HttpOutcome::done) << method;
    ASSERT_EQ(server.requests().size(), 1u) << method;
    const std::string sent = server.requests().front();
    EXPECT_EQ(sent.rfind(method + " /api?x=1 HTTP/1.1\r\n", 0), 0u) << method;
    // The empty Expect: header the transport adds must remove that header altogether, not send it
    // blank.
    EXPECT_EQ(sent.find("Expect:"), std::string::npos) << method;
    EXPECT_EQ(sent.substr(sent.size() - payload.size()), payload) << method;
  }
}

TEST(HttpTransport, StopsWhenAHandlerAsksAndWhenTheBodyIsCutShort) {
  {
    const LoopbackServer server({{answer("200 OK", "", std::string(100000, 'x'))}});
    Received received;
    HttpRequest request = requestFor(server.url(), received);
    // A body handler that refuses a block ends the exchange as aborted, not failed.
    request.body = [](std::int32_t, std::string_view) { return false; };
    EXPECT_EQ(performHttp(request).outcome, HttpOutcome::aborted);
  }
  {
    // Content-Length promises 100 bytes but only 10 come before the close: the answer counts as
    // failed, yet the 200 already received is kept.
    const LoopbackServer server({{"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nonly ten.."}});
    Received received;
    const HttpResult result = performHttp(requestFor(server.url(), received));
    EXPECT_EQ(result.outcome, HttpOutcome::failed);
    EXPECT_EQ(result.status, 200);
  }
}

// A server that says nothing, or drips its body, is given up on in time; the progress handler
// hears about once a second meanwhile and can stop the exchange.
TEST(HttpTransport, GivesUpOnASilentOrDrippingServerInTime) {
  std::vector<Step> drip{{"HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n"}};
  // A head, then 60 one-byte steps 200 ms apart: about 5 bytes a second for 12 seconds, well below
  // a rate of 100 a second.
  for (int i = 0; i < 60; ++i) drip.push_back({"x", 200ms});
  const struct {
    const char* name;
    std::vector<Step> answer;
    std::chrono::milliseconds deadline;
    std::uint64_t lowSpeedBytes;
    std::chrono::seconds lowSpeedTime;
  } cases[] = {
      {"silent, within the deadline", {{"", 30s}}, 1500ms, 0, 0s},
      {"silent, below the rate", {{"", 30s}}, 0ms, 1, 1s},
      {"dripping, below the rate", drip, 0ms, 100, 1s},
      {"dripping, past the deadline", drip, 1500ms, 0, 0s},
  };
  for (const auto& c : cases) {
    const LoopbackServer server(c.answer);
    Received received;
    HttpRequest request = requestFor(server.url(), received);
    request.deadline = c.deadline;
    request.lowSpeedBytes = c.lowSpeedBytes;
    request.lowSpeedTime = c.lowSpeedTime;
    const auto start = Clock::now();
    EXPECT_EQ(performHttp(request).outcome, HttpOutcome::failed) << c.name;
    // 6 s is well short of the 30 s silence and the 12 s drip, so passing shows a limit ended the
    // exchange, not the server.
    EXPECT_LT(Clock::now() - start, 6s) << c.name;
  }

  const LoopbackServer silent({{"", 30s}});
  Received received;
  HttpRequest request = requestFor(silent.url(), received);
  // The first call returns true and the second false, so exactly two calls show the progress
  // handler runs while nothing moves and that its false stops the exchange.
  request.progress = [&received](const HttpProgress&) { return ++received.progressCalls < 2; };
  const auto start = Clock::now();
  EXPECT_EQ(performHttp(request).outcome, HttpOutcome::aborted);
  EXPECT_LT(Clock::now() - start, 6s);
  EXPECT_EQ(received.progressCalls, 2);
}

TEST(HttpTransport, AcceptsOnlyAbsoluteHttpAddressesWithAHost) {
  for (const char* url : {"http://127.0.0.1:8080/a?b=c", "https://example.com", "http://localhost/"}) {
    EXPECT_TRUE(httpAddress(url)) << url;
  }
  for (const char* url : {"", "not a url", "ftp://example.com/file", "file:///etc/passwd", "http://", "/relative",
                          "http://:80/"}) {
    EXPECT_FALSE(httpAddress(url)) << url;
    HttpRequest request;
    request.url = url;
    // Each refused address must also come back from performHttp as badAddress, not as a failed
    // connection.
    EXPECT_EQ(performHttp(request).outcome, HttpOutcome::badAddress) << url;
  }
}

}  // namespace
}  // namespace oravel::platform
