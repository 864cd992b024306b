// The fault mode: every kind of fault switched per path while the service runs, and the request log.
#include <chrono>

#include <gtest/gtest.h>

#include "tests/service/curl_client.h"
#include "tests/service/service_test_data.h"

namespace oravel::testing {
namespace {

using Transport = TestService::Transport;
using nlohmann::json;

// Every range in the tests below is worked on these 10 bytes. For example, "bytes=4-" gives
// "456789" with "bytes 4-9/10".
const std::string content = "0123456789";

// Each test gets a fresh service for the given transport, holding one stored object. `path` is
// that object's URL path.
class FaultMode : public ::testing::TestWithParam<Transport> {
 protected:
  TestService service{GetParam()};
  // This relies on declaration order: `service` exists before the object is stored, and `name` is
  // set before `path` uses it.
  std::string name = putObject(service, "/quarrion-desktop", content);
  std::string path = "/quarrion-desktop/objects/" + name;
};

// The suffixes "tls" and "plainHttp" name each instantiation.
INSTANTIATE_TEST_SUITE_P(Transports, FaultMode, ::testing::Values(Transport::tls, Transport::plainHttp),
                         [](const auto& info) { return info.param == Transport::tls ? "tls" : "plainHttp"; });

TEST_P(FaultMode, AppliesEachKindToItsPathOnly) {
  struct Case {
    const char* what;
    json fault;  // without "path"
    std::string range;
    int curlExit;
    int status;
    std::string body;  // checked for 200 and 206
    std::string contentRange;
    std::string location;
  };
  // Each case gives the fault, an optional Range header, and the expected curl exit, status, body,
  // Content-Range and Location. For instance, a cut at 3 bytes leaves body "012" and curl exit 18.
  const Case cases[] = {
      {"302 with a Location", {{"kind", "status"}, {"status", 302}, {"location", "https://elsewhere.invalid/x"}},
       "", 0, 302, "", "", "https://elsewhere.invalid/x"},
      {"404", {{"kind", "status"}, {"status", 404}}, "bytes=4-", 0, 404, "", "", ""},
      {"500", {{"kind", "status"}, {"status", 500}}, "", 0, 500, "", "", ""},
      {"range ignored", {{"kind", "ignoreRange"}}, "bytes=4-", 0, 200, content, "", ""},
      {"Content-Range off by one", {{"kind", "wrongContentRange"}}, "bytes=4-", 0, 206, "456789", "bytes 5-9/10", ""},
      {"Content-Range with a wrong total", {{"kind", "wrongContentRange"}, {"contentRange", "bytes 4-9/11"}},
       "bytes=4-", 0, 206, "456789", "bytes 4-9/11", ""},
      {"206 to a request without a range", {{"kind", "wrongContentRange"}}, "", 0, 206, content, "bytes 0-9/10", ""},
      {"body cut short", {{"kind", "cut"}, {"bytes", 3}}, "", 18, 200, "012", "", ""},
      {"ranged body cut short", {{"kind", "cut"}, {"bytes", 2}}, "bytes=4-", 18, 206, "45", "bytes 4-9/10", ""},
      {"more bytes than the object", {{"kind", "extra"}, {"bytes", 5}}, "", 0, 200, content + "xxxxx", "", ""},
      {"short stall", {{"kind", "stall"}, {"ms", 50}}, "bytes=8-", 0, 206, "89", "bytes 8-9/10", ""},
      {"throttled body", {{"kind", "throttle"}, {"bytesPerSecond", 100}}, "bytes=6-", 0, 206, "6789", "bytes 6-9/10", ""},
  };
  // A second object under the same base checks that a fault stays on its own path.
  const std::string otherName = putObject(service, "/quarrion-desktop", "other");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    json fault = c.fault;
    fault["path"] = path;
    service.setFault(fault);
    std::vector<std::string> options;
    // A Range header is sent only when the case has one.
    if (!c.range.empty()) options = {"--header", "Range: " + c.range};
    const auto answer = curl(service, path, options);
    EXPECT_EQ(answer.exitCode, c.curlExit);
    EXPECT_EQ(answer.status, c.status);
    // Only answers with status 200 or 206 have their body compared.
    if (c.status == 200 || c.status == 206) {
      EXPECT_EQ(answer.body, c.body);
    }
    EXPECT_EQ(answer.header("content-range"), c.contentRange);
    EXPECT_EQ(answer.header("location"), c.location);
    // Another path of the same base is untouched.
    EXPECT_EQ(curl(service, "/quarrion-desktop/objects/" + otherName).body, "other");
  }
  service.clearFaults();
  // Once the faults are cleared, a ranged request gets the normal 206 answer with the tail of the
  // content.
  const auto healthy = curl(service, path, {"--header", "Range: bytes=4-"});
  EXPECT_EQ(healthy.status, 206);
  EXPECT_EQ(healthy.body, "456789");
}

TEST_P(FaultMode, StallsAnswerLateAndFaultsCanBeLimitedToSomeRequests) {
  // A 3000 ms stall, against curl's 1 s limit. That limit comes after curl()'s own 30 s, and curl
  // takes the later option.
  service.setFault(json::array({{{"path", path}, {"kind", "stall"}, {"ms", 3000}}}));
  EXPECT_EQ(curl(service, path, {"--max-time", "1"}).exitCode, 28);  // curl's timeout

  // A download cut once, then resumed from where it stopped.
  service.setFault({{"path", path}, {"kind", "cut"}, {"bytes", 4}, {"times", 1}});
  const auto first = curl(service, path);
  EXPECT_EQ(first.exitCode, 18);
  EXPECT_EQ(first.body, "0123");
  const auto resumed = curl(service, path, {"--header", "Range: bytes=4-"});
  EXPECT_EQ(resumed.status, 206);
  // The first 4 bytes plus the resumed "456789" rebuild the content.
  EXPECT_EQ(first.body + resumed.body, content);
}

TEST_P(FaultMode, AThrottledBodyComesNoFasterThanItsRate) {
  service.setFault({{"path", path}, {"kind", "throttle"}, {"bytesPerSecond", 10}});
  const auto started = std::chrono::steady_clock::now();
  const auto answer = curl(service, path);
  EXPECT_EQ(answer.body, content);
  // Ten bytes at 10 bytes per second take about one second. 900 ms leaves some slack.
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(900)) << "10 bytes at 10 bytes/s";
}

TEST_P(FaultMode, AppliesToManifestsAndTelemetryToo) {
  // Faults also reach manifest and telemetry paths. Here "extra" adds two 'x' bytes after the
  // document.
  putCurrent(service, "/quarrion-desktop", "linux-x64.json", R"({"format":1})");
  service.setFault(json::array({
      {{"path", "/quarrion-desktop/current/linux-x64.json"}, {"kind", "extra"}, {"bytes", 2}},
      {{"path", "/quarrion-desktop/telemetry/event"}, {"kind", "status"}, {"status", 500}},
  }));
  EXPECT_EQ(curl(service, "/quarrion-desktop/current/linux-x64.json").body, R"({"format":1}xx)");
  EXPECT_EQ(curl(service, "/quarrion-desktop/telemetry/event", {"--data", "{}"}).status, 500);
}

TEST_P(FaultMode, LogsEveryRequestWithItsRangeAndUserAgent) {
  // The log keeps each request's method, path, range, user agent and Cache-Control.
  curl(service, path, {"--user-agent", "QuarrionLauncher/1", "--header", "Range: bytes=3-", "--header",
                       "Cache-Control: no-cache"});
  curl(service, "/veyport-desktop/current/linux-x64.json", {"--user-agent", "QuarrionLauncher/1"});
  const json log = service.requests();
  ASSERT_EQ(log.size(), 2u) << log.dump();
  EXPECT_EQ(log[0]["method"], "GET");
  EXPECT_EQ(log[0]["path"], path);
  EXPECT_EQ(log[0]["range"], "bytes=3-");
  EXPECT_EQ(log[0]["userAgent"], "QuarrionLauncher/1");
  EXPECT_EQ(log[0]["cacheControl"], "no-cache");
  EXPECT_EQ(log[1]["path"], "/veyport-desktop/current/linux-x64.json");
  // A request sent without a range is logged with an empty string.
  EXPECT_EQ(log[1]["range"], "");
  service.clearRequests();
  EXPECT_EQ(service.requests(), json::array());
}

TEST_P(FaultMode, RefusesFaultsItCannotApply) {
  // The faults refused here are: one with no path, an unknown kind, status 99, a negative byte
  // count, a stall with no ms, and a throttle of 0 bytes per second.
  for (const json& fault : {json{{"kind", "cut"}, {"bytes", 3}},
                            json{{"path", path}, {"kind", "explode"}},
                            json{{"path", path}, {"kind", "status"}, {"status", 99}},
                            json{{"path", path}, {"kind", "cut"}, {"bytes", -1}},
                            json{{"path", path}, {"kind", "stall"}},
                            json{{"path", path}, {"kind", "throttle"}, {"bytesPerSecond", 0}}}) {
    EXPECT_THROW(service.setFault(fault), std::runtime_error) << fault.dump();
  }
  // After the refusals, the object is served unchanged.
  EXPECT_EQ(curl(service, path).body, content);
}

TEST(FaultModeOff, HasNoControlRoutes) {
  // The second constructor argument, false, turns fault mode off. The control routes then answer
  // 404, both to GET and to a POST made with --data.
  TestService service(TestService::Transport::plainHttp, false);
  for (const char* route : {"/_test/requests", "/_test/faults"}) {
    EXPECT_EQ(curl(service, route).status, 404) << route;
    EXPECT_EQ(curl(service, route, {"--data", R"({"path":"/x","kind":"ignoreRange"})"}).status, 404) << route;
  }
}

}  // namespace
}  // namespace oravel::testing
